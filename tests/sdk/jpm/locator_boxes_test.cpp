// The locator and data-reference boxes: their written forms, short forms, and entry lists.
#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/data_stream.h"
#include "sdk/jpm/dtbl_box.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/ppcl_box.h"

namespace sbtest {
namespace {

// Builds ohdr, ppcl and dtbl boxes in memory and compares their data with expected bytes, opens
// boxes from byte arrays and reads them back, and exercises URL records under failing allocations.
// A box written here follows one order of calls: set its fields, write its contents, then, where
// it points at another box, update its locators. The target needs its write window before that
// update, because the locator is worked out from the window.
JPM_Box *New(JpmEnv &env, const char (&type)[5]) {
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc(type)), 0);
    return box;
}

TEST(Ohdr, NewObjectHeaderWithCodestream) {
    JpmEnv env;
    JPM_Box *ohdr = New(env, "ohdr"), *jp2c = New(env, "jp2c");
    uint32_t n = 0;
    ASSERT_EQ(
        JPM_Box_Write_Data(jp2c, env.context, nullptr, 0, 22, &n, std::vector<uint8_t>(22).data()),
        0);
    // The window gives the place of the data, while a locator covers the whole box, so the 8-byte
    // header is added in: offset 4008 - 8 = 4000 and length 22 + 8 = 30.
    ASSERT_EQ(JPM_Box_Set_Write_Window(jp2c, env.context, nullptr, 4008, 22), 0);
    ASSERT_EQ(JPM_Ohdr_Set_Type(ohdr, env.context, nullptr, 1), 0);
    ASSERT_EQ(JPM_Ohdr_Set_Codestream(ohdr, env.context, nullptr, jp2c), 0);
    ASSERT_EQ(JPM_Box_Write_Contents(ohdr, env.context, nullptr), 0);
    ASSERT_EQ(JPM_Box_Update_Locators(ohdr, env.context, nullptr), 0);
    std::vector<uint8_t> want = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Append(want, Locator(4000, 30, 0));
    EXPECT_EQ(DataOf(env, ohdr), want);
    JPM_Box *held = nullptr;
    EXPECT_EQ(JPM_Ohdr_Get_Codestream(ohdr, env.context, nullptr, &held), 0);
    EXPECT_EQ(held, jp2c);
    JPM_Box_Release(&jp2c, env.context);
    JPM_Box_Release(&ohdr, env.context);
}

TEST(Ohdr, WithoutCodestreamInItsTwoForms) {
    JpmEnv env;
    // The full form keeps 14 zero bytes for the locator; the 10-byte form stays 10 bytes.
    for (size_t size : {24u, 10u}) {
        // The 24 bytes are 10 fixed ones plus a 14-byte locator. Byte 1 set to 1 says there is no
        // codestream, and byte 5 is the low byte of the big-endian first offset, which is why 7 is
        // read back below.
        std::vector<uint8_t> data(size, 0);
        data[0] = 2;
        data[1] = 1;
        data[5] = 7;
        if (size == 24) data[12] = 0x55;  // stale bytes where the locator would be
        env.Source() = Box("ohdr", data);
        JPM_Box *ohdr = nullptr;
        ASSERT_EQ(JPM_Box_Open(&ohdr, env.context, nullptr, 0, 0), 0);
        ASSERT_EQ(JPM_Ohdr_Resolve(ohdr, nullptr, env.context, env.read), 0);
        EXPECT_EQ(ohdr->ref_slot_count, 0u) << "nothing is resolved without a codestream";
        uint32_t v = 0;
        ASSERT_EQ(JPM_Ohdr_Get_Offset1(ohdr, env.context, env.read, &v), 0);
        EXPECT_EQ(v, 7u);
        ASSERT_EQ(JPM_Box_Update_Locators(ohdr, env.context, env.read), 0);
        std::vector<uint8_t> want = data;
        // Updating the locators clears the stale byte even though there is no codestream to point
        // at.
        if (size == 24) want[12] = 0;
        uint32_t length = 0, got = 0;
        // The length is asked for rather than taken from size, so a 10-byte box that grew to 24
        // bytes would fail the comparison.
        ASSERT_EQ(JPM_Box_Get_Data_Length(ohdr, env.context, env.read, &length), 0);
        std::vector<uint8_t> now(length);
        ASSERT_EQ(JPM_Box_Read_Data(ohdr, env.context, env.read, 0, length, &got, now.data()), 0);
        EXPECT_EQ(now, want);
        JPM_Box_Release(&ohdr, env.context);
    }
}

TEST(Ppcl, WrittenForm) {
    JpmEnv env;
    JPM_Box *ppcl = New(env, "ppcl"), *pcol = New(env, "pcol");
    // The header is added in as for ohdr: 69 - 8 = 61 and 27 + 8 = 35. The value 3 follows the
    // locator as four bytes.
    ASSERT_EQ(JPM_Box_Set_Write_Window(pcol, env.context, nullptr, 69, 27), 0);
    ASSERT_EQ(JPM_Ppcl_Set_Value(ppcl, env.context, nullptr, 3), 0);
    ASSERT_EQ(JPM_Ppcl_Set_Target(ppcl, env.context, nullptr, pcol), 0);
    ASSERT_EQ(JPM_Box_Write_Contents(ppcl, env.context, nullptr), 0);
    ASSERT_EQ(JPM_Box_Update_Locators(ppcl, env.context, nullptr), 0);
    std::vector<uint8_t> want = Locator(61, 35, 0);
    Put32(want, 3);
    EXPECT_EQ(DataOf(env, ppcl), want);
    JPM_Box_Release(&ppcl, env.context);
    JPM_Box_Release(&pcol, env.context);
}

TEST(Dtbl, WrittenAndReadForms) {
    JpmEnv env;
    JPM_Box *dtbl = New(env, "dtbl");
    JPM_Url_Record *url = nullptr;
    JPM_Data_Stream *stream = nullptr;
    ASSERT_EQ(JPM_Url_Create(&url, env.context, "a.jpm"), 0);
    ASSERT_EQ(JPM_Stream_Create(&stream, env.context, url), 0);
    ASSERT_EQ(JPM_Dtbl_Add_Location(dtbl, env.context, nullptr, stream), 0);
    uint16_t index = 0;
    // Reference indexes start at 1, because a locator with index 0 names a place in its own file.
    JPM_Stream_Get_Reference_Index(stream, &index);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(JPM_Box_Write_Contents(dtbl, env.context, nullptr), 0);
    // A 16-bit entry count, then one url box of 0x12 = 18 bytes: 8 of header, 4 of version and
    // flags, and 6 for the text with its closing zero.
    std::vector<uint8_t> want = {0, 1, 0, 0, 0,   0x12, 'u', 'r', 'l', ' ',
                                 0, 0, 0, 0, 'a', '.',  'j', 'p', 'm', 0};
    EXPECT_EQ(DataOf(env, dtbl), want);
    JPM_Dtbl_Entry_List *table = nullptr;
    EXPECT_EQ(JPM_Stream_Get_Reference_Table(stream, env.context, nullptr, &table),
              JPM_ERR_NO_STREAM);
    JPM_Stream_Free(&stream, env.context);
    JPM_Box_Release(&dtbl, env.context);

    // An entry with XLBox 26 holds a 6-byte text, version and flags from its FullBox word.
    std::vector<uint8_t> data = {0, 1};
    // XLBox counts the whole entry: 16 bytes of long header, 4 of version and flags and 6 of text
    // make 26. The word 0x01000005 splits into version 1 and flags 5.
    Append(data, LongBox("url ", {0x01, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0}, 0, 26));
    env.Source() = Box("dtbl", data);
    ASSERT_EQ(JPM_Box_Open(&dtbl, env.context, nullptr, 0, 0), 0);
    ASSERT_EQ(JPM_Dtbl_Get_Contents_Checked(dtbl, env.context, env.read, &table), 0);
    ASSERT_EQ(JPM_Dtbl_Get_Entry_Count(table), 1);
    JPM_Data_Stream *entry = nullptr;
    JPM_Dtbl_Get_Entry(table, 1, &entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(JPM_Stream_Get_Location_Name(entry), "abcde");
    EXPECT_EQ(JPM_Url_Get_Flags(entry->location), 5u);
    EXPECT_EQ(entry->location->version, 1);
    JPM_Dtbl_Get_Entry(table, 2, &entry);
    EXPECT_NE(entry, nullptr) << "an index past the count leaves the out value";
    JPM_Box_Release(&dtbl, env.context);
}

TEST(Dtbl, EntryListHoldsAtMostWhatAU16Counts) {
    JpmEnv env;
    JPM_Dtbl_Entry_List *list = nullptr;
    ASSERT_EQ(JPM_Dtbl_Create_Entries(&list, 0, env.context), 0);
    // One dummy address fills every slot, so reaching the limit needs no real streams.
    JPM_Data_Stream dummy{};
    for (uint32_t i = 0; i < JPM_DTBL_MAX_ENTRIES; ++i)
        ASSERT_EQ(JPM_Dtbl_Grow_Entries(list, env.context, &dummy), 0);
    EXPECT_EQ(JPM_Dtbl_Grow_Entries(list, env.context, &dummy), JPM_ERR_BAD_INDEX);
    EXPECT_EQ(JPM_Dtbl_Get_Entry_Count(list), JPM_DTBL_MAX_ENTRIES);
    list->count = 0;  // the entries are not the list's to free here
    JPM_Dtbl_Free_Entries(&list, env.context);
}

TEST(DataStreams, UrlRecords) {
    JpmEnv env;
    JPM_Url_Record *url = nullptr;
    ASSERT_EQ(JPM_Url_Create(&url, env.context, nullptr), 0);
    EXPECT_EQ(JPM_Url_Get_Name_Length(url), 0u);
    ASSERT_EQ(JPM_Url_Set_Name(url, env.context, "dir/page.jpm"), 0);
    EXPECT_EQ(JPM_Url_Get_Name_Length(url), 12u);
    // The top byte is the version and the low 24 bits are the flags, so 0x02ABCDEF gives 2 and
    // 0xABCDEF.
    ASSERT_EQ(JPM_Url_Set_Version_Flags(url, env.context, 0x02ABCDEF), 0);
    EXPECT_EQ(url->version, 2);
    EXPECT_EQ(JPM_Url_Get_Flags(url), 0xABCDEFu);
    ASSERT_EQ(JPM_Url_Free(&url, env.context), 0);
    EXPECT_EQ(url, nullptr);
    for (uint64_t n = 1;; ++n) {
        // The allocation to fail is numbered from the start of counting, so n is added to those
        // already made: n = 1 fails the first one inside the call, n = 2 the second. Once n
        // exceeds what the call needs, nothing fails and the loop ends.
        env.alloc.FailAt(env.alloc.allocations() + n);
        const int rc = JPM_Url_Create(&url, env.context, "x");
        if (env.alloc.failures() == 0) {
            EXPECT_EQ(rc, 0);
            JPM_Url_Free(&url, env.context);
            break;
        }
        // Without the reset the failure count would stay above 0 and the loop could not see a run
        // without failures.
        env.alloc.ResetCounters();
        EXPECT_EQ(rc, JPM_ERR_NO_MEMORY);
        EXPECT_EQ(url, nullptr);
    }
}

}  // namespace
}  // namespace sbtest
