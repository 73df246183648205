// The mhdr and ftyp boxes: variable-length coder sets, parse rules, write-back, the page
// collection reference, validation and the document properties they answer.
#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/ftyp_box.h"
#include "sdk/jpm/mhdr_box.h"

namespace sbtest {
namespace {

// A box over env's source, which holds the one box at offset 0; released by the caller.
JPM_Box *Opened(JpmEnv &env, const std::vector<uint8_t> &box_bytes) {
    // The bytes must stay in the source while the box lives: opening does not fetch the data,
    // later calls do through env.read. The failed-read test depends on this, since it arms its
    // fault after the box is opened.
    env.Source() = box_bytes;
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_Box_Open(&box, env.context, nullptr, 0, 0), 0);
    return box;
}

// A box made in memory with nothing behind it, which is why tests can pass nullptr as the read
// callback; the caller releases it. The array reference accepts exactly four characters plus the
// terminator, so a type of another length does not compile.
JPM_Box *New(JpmEnv &env, const char (&type)[5]) {
    JPM_Box *box = nullptr;
    EXPECT_EQ(JPM_Box_Create(&box, env.context, JPM_Fourcc(type)), 0);
    return box;
}

TEST(Mhdr, CoderSetsAreWrittenLeastSignificantGroupFirst) {
    struct Row {
        uint32_t value;
        std::vector<uint8_t> bytes;
    };
    // Each byte carries seven bits, lowest group first, with the high bit set while more follow.
    // 0x12345 splits into 0x45, 0x46 and 0x04, which gives C5 C6 04. Four groups hold 28 bits, so
    // 1 << 28 comes out as a single zero byte.
    const Row rows[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
        {1u << 28, {0x00}},  // bits 28 to 31 are not written
        {0x12345, {0xC5, 0xC6, 0x04}},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = New(env, "free");
        // Starting past the end of an empty box checks two things: the three bytes skipped read
        // back as zeros, and the position moves on by just the bytes written, ready for the next
        // field.
        uint32_t at = 3;
        ASSERT_EQ(JPM_Mhdr_Write_VLI(box, env.context, nullptr, &at, row.value), 0);
        EXPECT_EQ(at, 3 + row.bytes.size()) << row.value;
        std::vector<uint8_t> want = {0, 0, 0};
        Append(want, row.bytes);
        EXPECT_EQ(DataOf(env, box), want) << row.value;
        JPM_Box_Release(&box, env.context);
    }
}

// The two coder sets have no stored length, so the parser finds the end of each by its high bits
// and then needs exactly one byte, the IPR byte, to remain. The failing rows break that from both
// sides: one byte too many, or a set that uses up the bytes meant for what follows.
TEST(Mhdr, ParseRulesAndFields) {
    struct Row {
        const char *name;
        std::vector<uint8_t> coders_and_tail;  // from offset 18 on
        int rc;
        uint32_t mask, image;
        uint8_t ipr;
    };
    // In the second row 0x80 0x01 reads as 0 + (1 << 7) = 128, then 0x04 is the image set and 0
    // the IPR byte. In the five-byte row the image set is still found at 0x02, because the ignored
    // fifth byte is stepped over.
    const Row rows[] = {
        {"shortest", {0x10, 0x10, 1}, 0, 0x10, 0x10, 1},
        {"two-byte mask set", {0x80, 0x01, 0x04, 0}, 0, 128, 4, 0},
        // only the first four groups count; the fifth byte is consumed and ignored
        {"five-byte mask set", {0x81, 0x80, 0x80, 0x80, 0x7F, 0x02, 0}, 0, 1, 2, 0},
        {"a byte past the IPR byte", {0, 0, 0, 0}, JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        {"mask set leaves no room", {0x80, 0x80, 0}, JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
        {"image set runs into the IPR byte", {0, 0x80, 0x80}, JPM_ERR_BAD_BOX_LENGTH, 0, 0, 0},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        std::vector<uint8_t> data = MhdrData(100, 30, {});
        data.pop_back();  // the IPR byte comes with the row
        // The page count is big-endian in bytes 0 to 3, so its low byte is data[3]. Byte 4 comes
        // back as fixed_byte, and the odd value 9 shows that parsing keeps it as found. Byte 5 is
        // the self_contained flag.
        data[0] = 0;
        data[3] = 7;  // page count 7
        data[4] = 9;
        data[5] = 0;
        Append(data, row.coders_and_tail);
        JPM_Box *box = Opened(env, Box("mhdr", data));
        JPM_Mhdr_Contents *r = nullptr;
        EXPECT_EQ(JPM_Mhdr_Parse(box, env.context, env.read, &r), row.rc) << row.name;
        if (row.rc == 0) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->page_count, 7u);
            EXPECT_EQ(r->fixed_byte, 9);
            EXPECT_EQ(r->self_contained, 0);
            EXPECT_EQ(r->mask_coders, row.mask) << row.name;
            EXPECT_EQ(r->image_coders, row.image) << row.name;
            EXPECT_EQ(r->ipr, row.ipr) << row.name;
            EXPECT_EQ(r->dirty, 0u);
        } else {
            // A rejected box must not keep a half-filled record, or a later call could take it for
            // a parsed one.
            EXPECT_EQ(box->contents, nullptr) << row.name << ": nothing attached";
        }
        JPM_Box_Release(&box, env.context);
    }
}

TEST(Mhdr, ShorterCoderSetShrinksTheDataAndEqualValuesStayClean) {
    JpmEnv env;
    JPM_Box *box = Opened(env, Box("mhdr", MhdrData(100, 30, {0x80, 0x01, 0x10}, 1)));
    // Both setters are given what the box already holds: image set 0x10 and the fixture's page
    // count of 1.
    ASSERT_EQ(JPM_Mhdr_Set_Image_Coders(box, env.context, env.read, 0x10), 0);
    ASSERT_EQ(JPM_Mhdr_Set_Page_Count(box, env.context, env.read, 1), 0);
    JPM_Mhdr_Contents *r = nullptr;
    // The parse hands out the record attached to the box, not a copy, so the setter and the write
    // below show up in r->dirty without another parse.
    ASSERT_EQ(JPM_Mhdr_Parse(box, env.context, env.read, &r), 0);
    EXPECT_EQ(r->dirty, 0u) << "equal values leave the record clean";
    // The mask set goes from 128, two bytes, to 4, one byte. The image set and IPR byte therefore
    // move down by one and the data must be cut, or a stale last byte would break the length rule
    // on the next parse.
    ASSERT_EQ(JPM_Mhdr_Set_Mask_Coders(box, env.context, env.read, 4), 0);
    EXPECT_EQ(r->dirty, 1u);
    ASSERT_EQ(JPM_Mhdr_Write(box, env.context, env.read), 0);
    EXPECT_EQ(r->dirty, 0u);
    EXPECT_EQ(DataOf(env, box, env.read), MhdrData(100, 30, {0x04, 0x10}, 1))
        << "one byte shorter, the locator bytes untouched";
    JPM_Box_Release(&box, env.context);
}

TEST(Mhdr, NewBoxStartsEmptyAndNeedsItsPageCollection) {
    JpmEnv env;
    JPM_Box *mhdr = New(env, "mhdr"), *pcol = New(env, "pcol");
    uint32_t count = 99;
    ASSERT_EQ(JPM_Mhdr_Get_Page_Count(mhdr, env.context, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(JPM_Mhdr_Check_Reference(mhdr), JPM_ERR_NO_PAGE_COLLECTION);
    EXPECT_EQ(JPM_Mhdr_Update_Locator(mhdr, env.context, nullptr), JPM_ERR_NO_PAGE_COLLECTION);
    // Seeded with a real box so that the nullptr seen afterwards must have been stored by the
    // getter.
    JPM_Box *got = pcol;
    ASSERT_EQ(JPM_Mhdr_Get_Page_Collection(mhdr, env.context, nullptr, &got), 0);
    EXPECT_EQ(got, nullptr);

    ASSERT_EQ(JPM_Mhdr_Set_Page_Collection(mhdr, env.context, nullptr, pcol), 0);
    EXPECT_EQ(JPM_Mhdr_Check_Reference(mhdr), 0);
    ASSERT_EQ(JPM_Mhdr_Get_Page_Collection(mhdr, env.context, nullptr, &got), 0);
    EXPECT_EQ(got, pcol);
    // The order matters: the contents are written first, then the target gets its place, and only
    // then can the locator be filled in. The window gives the data of the pcol, 40 bytes at 508;
    // with the 8-byte header the locator must name the whole box, 48 bytes at 500.
    ASSERT_EQ(JPM_Box_Write_Contents(mhdr, env.context, nullptr), 0);
    ASSERT_EQ(JPM_Box_Set_Write_Window(pcol, env.context, nullptr, 508, 40), 0);
    ASSERT_EQ(JPM_Box_Update_Locators(mhdr, env.context, nullptr), 0);
    std::vector<uint8_t> want = MhdrData(500, 48);
    want[3] = want[4] = want[5] = 0;  // page count and both flags of an empty record
    EXPECT_EQ(DataOf(env, mhdr), want);
    JPM_Box_Release(&pcol, env.context);
    JPM_Box_Release(&mhdr, env.context);
}

TEST(Mhdr, CoderClassProperties) {
    struct Row {
        uint32_t mask, image;
        int p72, p73;
    };
    // In these rows 1 means the set is empty or holds only the expected bit (0x04 for masks, 0x10
    // for images), 2 that bit together with another, and 3 another bit without it. Image set 0x11
    // is 0x10 with 0x01 and gives 2; 0x01 alone gives 3.
    const Row rows[] = {
        {0x04, 0x10, 1, 1},  // T.6 masks, JPEG 2000 images
        {0x0C, 0x00, 2, 1},  // T.6 and the coder of bit 8; no image objects
        {0x20, 0x01, 3, 3},  // only unlisted coders: bit 32 masks, baseline JPEG images
        {0x00, 0x11, 1, 2},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        std::vector<uint8_t> coders;
        // One raw byte is a complete coder set only while the value is below 0x80. A larger row
        // value would have to be split into groups, or the parser would read on into the next
        // field.
        coders.push_back(uint8_t(row.mask));
        coders.push_back(uint8_t(row.image));
        JPM_Box *box = Opened(env, Box("mhdr", MhdrData(0, 0, coders, 1)));
        int v = -1;
        ASSERT_EQ(JPM_Mhdr_Get_Property(box, env.context, env.read, 72, &v), 0);
        EXPECT_EQ(v, row.p72) << row.mask;
        ASSERT_EQ(JPM_Mhdr_Get_Property(box, env.context, env.read, 73, &v), 0);
        EXPECT_EQ(v, row.p73) << row.image;
        ASSERT_EQ(JPM_Mhdr_Get_Property(box, env.context, env.read, 71, &v), 0);
        EXPECT_EQ(v, 1);
        ASSERT_EQ(JPM_Mhdr_Get_Property(box, env.context, env.read, 75, &v), 0);
        EXPECT_EQ(v, 1);
        v = -7;
        ASSERT_EQ(JPM_Mhdr_Get_Property(box, env.context, env.read, 76, &v), 0);
        EXPECT_EQ(v, -7) << "another id leaves the value";
        JPM_Box_Release(&box, env.context);
    }
}

// Builds 8 + 4n bytes for n codes: the brand without its terminator, minor version 0, then the
// list. Codes are appended unpadded, so each must be four characters long.
std::vector<uint8_t> FtypData(const char (&brand)[5], std::vector<std::string> list) {
    std::vector<uint8_t> d(brand, brand + 4);
    Put32(d, 0);
    for (const std::string &code : list) d.insert(d.end(), code.begin(), code.end());
    return d;
}

// A box without data is not an error here: the parse supplies default values, and writing them
// gives 4 bytes of brand, 4 of version and 4 for the single list entry.
TEST(Ftyp, NewBoxReadsAsJpmAndIsWrittenAsTwelveBytes) {
    JpmEnv env;
    JPM_Box *box = New(env, "ftyp");
    JPM_Ftyp_Contents *r = nullptr;
    ASSERT_EQ(JPM_Ftyp_Parse(box, env.context, nullptr, &r), 0);
    EXPECT_EQ(r->brand, JPM_Fourcc("jpm "));
    EXPECT_EQ(r->minor_version, 0u);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(r->list[0], JPM_Fourcc("jpm "));
    ASSERT_EQ(JPM_Ftyp_Write(box, env.context, nullptr), 0);
    EXPECT_EQ(DataOf(env, box), FtypData("jpm ", {"jpm "}));
    JPM_Box_Release(&box, env.context);
}

TEST(Ftyp, ValidationAndBrandMask) {
    struct Row {
        const char *name;
        std::vector<uint8_t> data;
        int rc;
        int mask;
    };
    // Validation accepts jpm either as the brand or in the list. The mask joins the bits of both:
    // jpm is 1 and jp2 is 2, so the first row gives 3. In the fourth row the brand adds 1, the
    // three known codes add 4, 8 and 16, and "xyz " adds nothing, which makes 29.
    const Row rows[] = {
        {"jp2 brand listing jpm", FtypData("jp2 ", {"jp2 ", "jpm "}), 0, 3},
        {"jp2 alone", FtypData("jp2 ", {"jp2 "}), JPM_ERR_NOT_JPM, 2},
        {"jpm brand, empty list", FtypData("jpm ", {}), 0, 1},
        {"every listed brand", FtypData("jpm ", {"J2P0", "J2P1", "jpx ", "xyz "}), 0, 29},
        // written by hand: a file could not hold it, its length rules refuse it
        {"ten bytes", {'j', 'p', 'm', ' ', 0, 0, 0, 0, 'j', 'p'}, JPM_ERR_BOX_OVERRUN, 0},
    };
    for (const Row &row : rows) {
        JpmEnv env;
        JPM_Box *box = nullptr;
        if (row.data.size() % 4) {
            box = New(env, "ftyp");
            uint32_t n = 0;
            ASSERT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, uint32_t(row.data.size()),
                                         &n, row.data.data()),
                      0);
        } else {
            box = Opened(env, Box("ftyp", row.data));
        }
        EXPECT_EQ(JPM_Ftyp_Validate(box, env.context, env.read), row.rc) << row.name;
        int parsed = -1;
        JPM_Box_Get_Parsed(box, &parsed);
        // The parsed flag follows validation, not mere readability: "jp2 alone" can be read, as
        // its mask of 2 shows, yet stays unmarked.
        EXPECT_EQ(parsed, row.rc == 0 ? 1 : 0) << row.name;
        int mask = -1;
        // The mask query succeeds even where validation failed; for the ten-byte box it answers 0
        // instead of passing on the overrun.
        ASSERT_EQ(JPM_Ftyp_Get_Brand_Mask(box, env.context, env.read, 76, &mask), 0);
        EXPECT_EQ(mask, row.mask) << row.name;
        JPM_Box_Release(&box, env.context);
    }
}

TEST(Ftyp, FailedReadLeavesNoRecordAndSettersRefuseBoxWithoutOne) {
    JpmEnv env;
    JPM_Box *box = Opened(env, Box("ftyp", FtypData("jpm ", {"jpm ", "jp2 "})));
    env.files.FailRead(MemoryFiles::Fault::Short, 2, true);
    JPM_Ftyp_Contents *r = nullptr;
    EXPECT_EQ(JPM_Ftyp_Parse(box, env.context, env.read, &r), JPM_ERR_READ_FAILED);
    EXPECT_EQ(box->contents, nullptr);
    env.files.FailRead(MemoryFiles::Fault::None, 0);
    ASSERT_EQ(JPM_Ftyp_Parse(box, env.context, env.read, &r), 0);
    EXPECT_EQ(r->count, 2u);
    EXPECT_EQ(r->list[1], JPM_Fourcc("jp2 ")) << "read again, not left unread";
    JPM_Box_Release(&box, env.context);

    box = New(env, "ftyp");
    uint32_t n = 0;
    // Eight fixed bytes plus two leave half a list entry. The length is passed explicitly because
    // the text contains zero bytes. The setter has to parse before it can change anything, so it
    // returns the parse error.
    ASSERT_EQ(JPM_Box_Write_Data(box, env.context, nullptr, 0, 10, &n, "jpm \0\0\0\0jp"), 0);
    const uint32_t codes[] = {JPM_Fourcc("jpm ")};
    EXPECT_EQ(JPM_Ftyp_Set_Compatibility(box, env.context, nullptr, 1, codes), JPM_ERR_BOX_OVERRUN);
    JPM_Box_Release(&box, env.context);
}

TEST(Ftyp, CompatibilityListGrowsAndKeepsBrand) {
    JpmEnv env;
    JPM_Box *box = Opened(env, Box("ftyp", FtypData("jpx ", {"jpm "})));
    ASSERT_EQ(JPM_Ftyp_Set_Minor_Version(box, env.context, env.read, 5), 0);
    const uint32_t codes[] = {JPM_Fourcc("jpm "), JPM_Fourcc("jp2 "), JPM_Fourcc("jpx ")};
    // Replaces the whole list, from one entry to three, so the data grows from 12 to 20 bytes. The
    // single write below stores this and the new minor version, whose low byte is at offset 7.
    ASSERT_EQ(JPM_Ftyp_Set_Compatibility(box, env.context, env.read, 3, codes), 0);
    ASSERT_EQ(JPM_Ftyp_Write(box, env.context, env.read), 0);
    std::vector<uint8_t> want = FtypData("jpx ", {"jpm ", "jp2 ", "jpx "});
    want[7] = 5;
    EXPECT_EQ(DataOf(env, box, env.read), want);
    JPM_Box_Release(&box, env.context);
}

}  // namespace
}  // namespace sbtest
