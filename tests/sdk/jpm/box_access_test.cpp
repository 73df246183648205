// Box headers, locators and field access: the byte-exact forms that the file layer writes.
#include "sdk/jpm/box_access.h"

#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/data_stream.h"

namespace sbtest {
namespace {

// Checks the exact bytes and return codes of box headers, locators, field access, child lookup and
// data copying on small boxes. A box is either built in memory with NewBox and the write calls, or
// opened at offset 0 from bytes placed in env.Source(); what is written lands in env.Output().
// Headers and locators take their position and length from the write window, so that is set first.
JPM_Box *NewBox(JpmEnv &env, const char (&type)[5]) {
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc(type)), 0);
    return box;
}

// There is no bounds check: at + n must not pass the end of v.
std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + n));
}

TEST(BoxHeader, WrittenForms) {
    JpmEnv env;
    JPM_Box *box = NewBox(env, "free");
    uint32_t n = 0;
    ASSERT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, 3, &n, "abc"), 0);
    // The window names where the data start, not the box. With data at 108 the 8 header bytes fill
    // 100 to 107, and LBox is 8 + 3 = 11.
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, nullptr, 108, 3), 0);
    ASSERT_EQ(JPM_Box_Write_Header(box, env.context, nullptr, env.write), 0);
    EXPECT_EQ(Slice(env.Output(), 100, 8), Box("free", {}, 11));
    JPM_Box_Release(&box, env.context);

    // Empty: LBox 8. With data but length 0: runs to the end, LBox 0.
    box = NewBox(env, "free");
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, nullptr, 8, 0), 0);
    ASSERT_EQ(JPM_Box_Write_Header(box, env.context, nullptr, env.write), 0);
    EXPECT_EQ(Slice(env.Output(), 0, 8), Box("free", {}, 8));
    // Only this flag separates the two cases: the window is unchanged, yet LBox goes from 8 to 0.
    // The second header overwrites the first at offset 0.
    box->empty = 0;
    ASSERT_EQ(JPM_Box_Write_Header(box, env.context, nullptr, env.write), 0);
    EXPECT_EQ(Slice(env.Output(), 0, 8), Box("free", {}, 0));

    // No room for the header below the position.
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, nullptr, 6, 0), 0);
    // Data at 6 would put the start of an 8-byte header at -2, so both the header and the locator
    // are refused.
    EXPECT_EQ(JPM_Box_Write_Header(box, env.context, nullptr, env.write), JPM_ERR_HEADER_SPACE);
    uint8_t locator[JPM_LOCATOR_SIZE];
    EXPECT_EQ(JPM_Box_Make_Locator(box, env.context, nullptr, locator), JPM_ERR_HEADER_SPACE);
    JPM_Box_Release(&box, env.context);

    // A superbox whose children were all removed is just its header.
    box = NewBox(env, "page");
    JPM_Box *child = nullptr;
    ASSERT_EQ(JPM_Box_Add_Child(box, env.context, nullptr, nullptr, 0, JPM_Fourcc("free"), &child),
              0);
    ASSERT_EQ(JPM_Box_Remove_Child(box, env.context, nullptr, 0), 0);
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, nullptr, 8, 0), 0);
    ASSERT_EQ(JPM_Box_Write_Header(box, env.context, nullptr, env.write), 0);
    EXPECT_EQ(Slice(env.Output(), 0, 8), Box("page", {}, 8));
    JPM_Box_Release(&box, env.context);
}

TEST(BoxHeader, LocatorOfABoxInThisAndInAnotherFile) {
    JpmEnv env;
    JPM_Box *box = NewBox(env, "free");
    uint32_t n = 0;
    std::vector<uint8_t> data(22, 1);
    ASSERT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, 22, &n, data.data()), 0);
    // Data at 4008 put the box at 4000, or 0x0FA0, and its length is 8 + 22 = 30, or 0x1E. The
    // locator holds them big-endian as eight bytes of offset and four of length, then two bytes of
    // file index, 0 for this file.
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, nullptr, 4008, 22), 0);
    uint8_t locator[JPM_LOCATOR_SIZE];
    ASSERT_EQ(JPM_Box_Make_Locator(box, env.context, nullptr, locator), 0);
    EXPECT_EQ(std::vector<uint8_t>(locator, locator + JPM_LOCATOR_SIZE),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x0F, 0xA0, 0, 0, 0, 0x1E, 0, 0}));

    JPM_Data_Stream *stream = nullptr;
    ASSERT_EQ(JPM_Stream_Create(&stream, env.context, nullptr), 0);
    ASSERT_EQ(JPM_Box_Set_Write_Window(box, env.context, stream, 4008, 22), 0);
    // A box in another stream cannot be located until that stream has a reference index; once it
    // is 3, the locator ends in 3.
    EXPECT_EQ(JPM_Box_Make_Locator(box, env.context, nullptr, locator), JPM_ERR_INTERNAL);
    JPM_Stream_Set_Reference_Index(stream, 3);
    ASSERT_EQ(JPM_Box_Make_Locator(box, env.context, nullptr, locator), 0);
    EXPECT_EQ(locator[13], 3);
    JPM_Box_Release(&box, env.context);
    JPM_Stream_Free(&stream, env.context);
}

TEST(BoxFields, SixtyFourBitFieldsAreThirtyTwoBit) {
    JpmEnv env;
    struct Row {
        std::vector<uint8_t> bytes;
        int rc;
        uint32_t value;
    };
    // The field takes eight bytes but the result is 32 bits wide, so a high word other than 0 is
    // an error: the second row is 4294967301, not 5. The last row has only six bytes, too few for
    // the field.
    const Row rows[] = {
        {{0, 0, 0, 2, 0, 0, 0, 5}, JPM_ERR_VALUE_TOO_LARGE, 0},
        {{0, 0, 0, 1, 0, 0, 0, 5}, JPM_ERR_VALUE_TOO_LARGE, 0},  // never cut to the low word
        {{0, 0, 0, 0, 0, 0, 0, 5}, 0, 5},
        {{0, 0, 0, 0, 0, 0}, JPM_ERR_READ_FAILED, 0},
    };
    for (const Row &row : rows) {
        env.Source() = Box("free", row.bytes);
        JPM_Box *box = nullptr;
        ASSERT_EQ(JPM_Box_Open(&box, env.context, nullptr, 0, 0), 0);
        uint32_t value = 0;
        EXPECT_EQ(JPM_Box_Read_UInt64(box, env.context, env.read, 0, &value), row.rc);
        EXPECT_EQ(value, row.value);
        JPM_Box_Release(&box, env.context);
    }
    JPM_Box *box = NewBox(env, "free");
    ASSERT_EQ(JPM_Box_Write_UInt64(box, env.context, nullptr, 0, 4000), 0);
    // The 16-bit value follows the eight bytes of the first field, so the box data grow to 10
    // bytes.
    ASSERT_EQ(JPM_Box_Write_UInt16(box, env.context, nullptr, 8, 0x1234), 0);
    uint8_t b[10];
    uint32_t n = 0;
    ASSERT_EQ(JPM_Box_Read_Data(box, env.context, nullptr, 0, 10, &n, b), 0);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 10),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x0F, 0xA0, 0x12, 0x34}));
    JPM_Box_Release(&box, env.context);
}

TEST(BoxFields, FindChildAndBaseColourValues) {
    JpmEnv env;
    const std::vector<uint8_t> iptc = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                       0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};
    std::vector<uint8_t> plain(16, 7);
    std::vector<uint8_t> data;
    // List order gives the child indexes 0 to 5, so the two uuid boxes sit at 2 and 5.
    for (const auto &kid :
         {Box("phdr", std::vector<uint8_t>(4)), Box("lbl ", {'a'}), Box("uuid", plain),
          Box("xml ", {'x'}), Box("lbl ", {'b'}), Box("uuid", iptc)})
        Append(data, kid);
    env.Source() = Box("page", data);
    JPM_Box *page = nullptr;
    ASSERT_EQ(JPM_Box_Open(&page, env.context, nullptr, 0, 0), 0);
    uint32_t index = 99;
    // The number before the type is a zero-based occurrence, not a child index: uuid number 1 is
    // the second one, at index 5.
    EXPECT_EQ(JPM_Box_Find_Child(page, env.context, env.read, 1, JPM_Fourcc("uuid"), &index), 0);
    EXPECT_EQ(index, 5u);
    // This selector also compares the 16 bytes inside the uuid box. The plain one at index 2 is
    // passed over, so occurrence 0 is index 5 and there is no occurrence 1.
    EXPECT_EQ(JPM_Box_Find_Child(page, env.context, env.read, 0, JPM_FIND_IPTC_UUID, &index), 0);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(JPM_Box_Find_Child(page, env.context, env.read, 1, JPM_FIND_IPTC_UUID, &index),
              JPM_ERR_BAD_INDEX);
    JPM_Box *phdr = nullptr;
    ASSERT_EQ(JPM_Box_Get_Child(page, env.context, env.read, 0, &phdr), 0);
    // The phdr holds plain data rather than child boxes, so searching it is an error of its own,
    // not a bad index.
    EXPECT_EQ(JPM_Box_Find_Child(phdr, env.context, env.read, 0, JPM_Fourcc("lbl "), &index),
              JPM_ERR_INTERNAL);
    JPM_Box_Release(&page, env.context);

    // The data are a two-byte count of 3, a depth byte of 8, then the values 1, 2 and 3 in two
    // bytes each. Value 2 starts at 3 + 2 * 2 = 7 and reads 3; index 3 equals the count and is
    // refused.
    env.Source() = Box("bcvl", {0, 3, 8, 0, 1, 0, 2, 0, 3});
    JPM_Box *bcvl = nullptr;
    ASSERT_EQ(JPM_Box_Open(&bcvl, env.context, nullptr, 0, 0), 0);
    uint16_t value = 0;
    EXPECT_EQ(JPM_Bcvl_Get_Value(bcvl, env.context, env.read, 2, &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(JPM_Bcvl_Get_Value(bcvl, env.context, env.read, 3, &value), JPM_ERR_BAD_INDEX);
    uint8_t depth = 0;
    EXPECT_EQ(JPM_Box_Read_UInt8_At2(bcvl, env.context, env.read, &depth), 0);
    EXPECT_EQ(depth, 8);
    JPM_Box_Release(&bcvl, env.context);
}

TEST(BoxData, MeasureAndCopyARunToEndBox) {
    JpmEnv env;
    // The last argument is the LBox to write. With 0 the header gives no length, so measuring has
    // to find the 2500 bytes by reading to the end of the source.
    env.Source() = Box("jp2c", std::vector<uint8_t>(2500, 0x5A), 0);
    JPM_Box *box = nullptr;
    ASSERT_EQ(JPM_Box_Open(&box, env.context, nullptr, 0, 0), 0);
    EXPECT_EQ(JPM_Box_Measure_Data(box, env.context, env.read), 0);
    uint32_t held = 0;
    JPM_Box_Get_Held_Size(box, &held);
    EXPECT_EQ(held, 2500u);
    EXPECT_EQ(JPM_Box_Copy_Data_Out(box, env.context, env.read, env.write), 0);
    // The data keep their offset of 8, which makes the output 8 + 2500 bytes long.
    EXPECT_EQ(env.Output().size(), 2508u);
    EXPECT_EQ(Slice(env.Output(), 8, 2500), std::vector<uint8_t>(2500, 0x5A));
    JPM_Box_Release(&box, env.context);

    // A box of known length whose data stop short.
    env.Source() = Box("jp2c", std::vector<uint8_t>(100, 1), 300);
    ASSERT_EQ(JPM_Box_Open(&box, env.context, nullptr, 0, 0), 0);
    // LBox 300 promises 292 data bytes but only 100 follow. Measuring reports the failed read
    // instead of settling for the shorter length.
    EXPECT_EQ(JPM_Box_Measure_Data(box, env.context, env.read), JPM_ERR_READ_FAILED);
    JPM_Box_Release(&box, env.context);
}

TEST(BoxBuilding, AddChildLeavesNothingOnFailure) {
    // Each round fails a later allocation inside the add call, and the loop ends with the first
    // round in which none failed. Every failure point is covered without knowing how many there
    // are.
    for (uint64_t n = 1;; ++n) {
        JpmEnv env;
        JPM_Box *page = NewBox(env, "page");
        // Armed after the page exists, so that the count starts at the allocations of the add
        // call.
        env.alloc.FailAt(env.alloc.allocations() + n);
        // A non-null marker that is never dereferenced: finding null afterwards proves that the
        // failing call cleared the output itself.
        JPM_Box *child = reinterpret_cast<JPM_Box *>(uintptr_t(16));
        int rc =
            JPM_Box_Add_Child(page, env.context, nullptr, nullptr, 0, JPM_Fourcc("free"), &child);
        const bool failed = env.alloc.failures() != 0;
        if (failed) {
            EXPECT_EQ(rc, JPM_ERR_NO_MEMORY);
            EXPECT_EQ(child, nullptr);
            EXPECT_EQ(page->child_count, 0u);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(page->children[0], child);
        }
        JPM_Box_Release(&page, env.context);
        if (!failed) break;
    }
}

}  // namespace
}  // namespace sbtest
