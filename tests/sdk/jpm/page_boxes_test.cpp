// Page header, page index and layout-object index: the header's check, rotation and
// properties, the indexes and their rebuilds, pixel types, native sizes, stored sizes and the
// page properties, on built trees and on the balloon file against opj_dump.
#include <gtest/gtest.h>

#include <regex>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"
#include "sdk/jpm/page_boxes.h"
#include "support/tools.h"

namespace sbtest {
namespace {

// Checks page headers, the indexes of pages and layout objects, and the values derived from them,
// first on trees built in memory and then on a real file. A page's answers come from below: its
// pixel type is folded from its objects, its stored size also counts codestreams reached through
// object headers, and native sizes combine the layout header with an object's scale box. Getters
// rebuild an index after the children change, so duplicates that matter show up at the next
// access. Page properties are selected by the numeric ids here.
constexpr uint32_t kWidthShown = 10, kHeightShown = 11, kPixelType = 12, kBits = 13, kObjects = 100,
                   kThumbnail = 101, kTurns = 104, kStoredSize = 105, kXmlCount = 121,
                   kIptcCount = 124;

// Each pair is a divisor followed by a multiplier: 3, 1 shrinks to a third and 1, 2 doubles.
std::vector<uint8_t> Scal(uint16_t s0, uint16_t s1, uint16_t s2, uint16_t s3) {
    std::vector<uint8_t> d;
    for (uint16_t v : {s0, s1, s2, s3}) Put16(d, v);
    return d;
}

// Takes its vector by value, so the caller's bytes stay whole. An n beyond the present size would
// pad with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
}

TEST(PageHeader, PropertiesOfEachOrientation) {
    struct Row {
        // The header holds height 100 and width 300. Orientations 2 and 4 are odd numbers of
        // quarter turns, so the two sides change places in what is shown, and turns is the
        // orientation less one. The undefined values 0 and 9 behave like 1.
        uint16_t orientation;
        uint32_t width_shown, height_shown, turns;
    } rows[] = {{1, 300, 100, 0}, {2, 100, 300, 1}, {3, 300, 100, 2},
                {4, 100, 300, 3}, {0, 300, 100, 0}, {9, 300, 100, 0}};
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *phdr = NewWith(env, "phdr", PhdrData(5, 100, 300, r.orientation));
        uint32_t v = 77;
        for (auto [id, want] : {std::pair{kWidthShown, r.width_shown},
                                {kHeightShown, r.height_shown},
                                {kTurns, r.turns},
                                {kObjects, 5u}}) {
            ASSERT_EQ(JPM_Phdr_Get_Property(phdr, env.context, nullptr, id, &v), 0);
            EXPECT_EQ(v, want) << "orientation " << r.orientation << " property " << id;
        }
        // Setting 77 again is needed because the loop has overwritten v, and an untouched 77 is
        // how an id that the header does not handle is recognised.
        v = 77;
        ASSERT_EQ(JPM_Phdr_Get_Property(phdr, env.context, nullptr, kPixelType, &v), 0);
        EXPECT_EQ(v, 77u) << "other ids leave the value";
        JPM_Box_Release(&phdr, env.context);
    }
}

TEST(PageHeader, RotationAndCheck) {
    struct Row {
        // The new orientation is (old - 1 + turns) mod 4 + 1: from 4 with 2 turns, 5 mod 4 + 1 =
        // 2. An old value of 0 counts as 1, and 7 is brought into range even by 0 turns, as 6 mod
        // 4 + 1 = 3. Turns of 4 or more are outside the range, and the refused call in the last
        // row leaves the header as it was.
        uint16_t from;
        uint32_t turns;
        int rc;
        uint16_t to;
    } rows[] = {{1, 3, 0, 4}, {4, 2, 0, 2}, {4, 1, 0, 1},
                {7, 0, 0, 3}, {0, 1, 0, 2}, {2, 4, JPM_ERR_BAD_VALUE, 2}};
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *phdr = NewWith(env, "phdr", PhdrData(1, 10, 20, r.from, 255));
        EXPECT_EQ(JPM_Phdr_Rotate(phdr, env.context, nullptr, r.turns), r.rc);
        // Comparing the whole header shows that the rotation leaves the size, the object count and
        // the colour value 255 alone.
        EXPECT_EQ(DataOf(env, phdr), PhdrData(1, 10, 20, r.to, 255)) << r.from << "+" << r.turns;
        JPM_Box_Release(&phdr, env.context);
    }
    struct Check {
        // Only a zero height or width is refused. Orientation 99 and colour 99 pass, so code that
        // reads them must cope with values outside the defined ones. Cutting the data to 12 bytes
        // makes the read itself fail.
        std::vector<uint8_t> data;
        int rc;
    } checks[] = {
        {PhdrData(0, 1, 1, 99, 99), 0},
        {PhdrData(0, 0, 1, 1), JPM_ERR_BAD_PAGE_HEADER},
        {PhdrData(0, 1, 0, 1), JPM_ERR_BAD_PAGE_HEADER},
        {Cut(PhdrData(0, 1, 1, 1), 12), JPM_ERR_READ_FAILED},
    };
    for (const Check &c : checks) {
        JpmEnv env;
        JPM_Box *phdr = NewWith(env, "phdr", c.data);
        EXPECT_EQ(JPM_Phdr_Parse(phdr, env.context, nullptr), c.rc);
        JPM_Box_Release(&phdr, env.context);
    }
    // Each setter writes its field only.
    JpmEnv env;
    // The header starts without data, so the first setter has to write into a box that does not
    // yet reach its field. The setters run in another order than the fields, and the final
    // comparison catches one that disturbs its neighbours.
    JPM_Box *phdr = NewWith(env, "phdr", {});
    ASSERT_EQ(JPM_Phdr_Set_Color(phdr, env.context, nullptr, 2), 0);
    ASSERT_EQ(JPM_Phdr_Set_Object_Count(phdr, env.context, nullptr, 3), 0);
    ASSERT_EQ(JPM_Phdr_Set_Width(phdr, env.context, nullptr, 0x01020304), 0);
    ASSERT_EQ(JPM_Phdr_Set_Height(phdr, env.context, nullptr, 600), 0);
    ASSERT_EQ(JPM_Phdr_Set_Orientation(phdr, env.context, nullptr, 4), 0);
    EXPECT_EQ(DataOf(env, phdr), PhdrData(3, 600, 0x01020304, 4, 2));
    JPM_Box_Release(&phdr, env.context);
}

TEST(PageIndex, ChildrenAndDuplicates) {
    JpmEnv env;
    JPM_Box *page = NewWith(env, "page", {});
    // An address that no box can have, so that a null afterwards proves the getter stored it.
    JPM_Box *out = reinterpret_cast<JPM_Box *>(uintptr_t(1));
    ASSERT_EQ(JPM_Page_Index_Get_Phdr(page, env.context, nullptr, &out), 0);
    EXPECT_EQ(out, nullptr) << "a page without phdr is no error";
    JPM_Box *phdr = AddWith(env, page, "phdr", PhdrData(1, 10, 10, 1));
    JPM_Box *bclr = AddWith(env, page, "bclr", {});
    // A second bclr is no error: the first one counts. This differs from phdr and ppcl, whose
    // duplicates are refused further down.
    AddWith(env, page, "bclr", {});
    AddWith(env, page, "xml ", {'a'});
    JPM_Box *lobj = AddWith(env, page, "lobj", {});
    // A uuid box whose data begins with these 16 bytes is found as IPTC metadata, while the one
    // filled with ones is just a uuid.
    std::vector<uint8_t> iptc = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                 0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};
    AddWith(env, page, "uuid", std::vector<uint8_t>(16, 1));
    JPM_Box *second_uuid = AddWith(env, page, "uuid", iptc);
    JPM_Box *xml = AddWith(env, page, "xml ", {'b'});
    ASSERT_EQ(JPM_Page_Index_Get_Phdr(page, env.context, nullptr, &out), 0);
    EXPECT_EQ(out, phdr);
    ASSERT_EQ(JPM_Page_Index_Get_Bclr(page, env.context, nullptr, &out), 0);
    EXPECT_EQ(out, bclr);
    ASSERT_EQ(JPM_Page_Index_Get_Lobj(page, env.context, nullptr, 0, &out), 0);
    EXPECT_EQ(out, lobj);
    EXPECT_EQ(JPM_Page_Index_Get_Lobj(page, env.context, nullptr, 1, &out), JPM_ERR_BAD_INDEX);
    constexpr auto kList = JPM_Metadata_Search::kList;
    constexpr auto kChildren = JPM_Metadata_Search::kChildren;
    // The prepared list and the walk over the children must give the same box for the same kind
    // and position. The lobj and uuid boxes between the two xml boxes check that positions count
    // within a kind, not among the children.
    for (auto how : {kList, kChildren}) {
        ASSERT_EQ(JPM_Page_Find_Metadata(page, env.context, nullptr, JPM_META_XML, 1, how, &out),
                  0);
        EXPECT_EQ(out, xml);
        ASSERT_EQ(JPM_Page_Find_Metadata(page, env.context, nullptr, JPM_META_IPTC, 0, how, &out),
                  0);
        EXPECT_EQ(out, second_uuid);
    }
    EXPECT_EQ(JPM_Page_Find_Metadata(page, env.context, nullptr, JPM_META_XML, 2, kList, &out),
              JPM_ERR_BAD_INDEX);
    // The IPTC box is also the second of the uuid boxes, so it can be reached under both kinds.
    ASSERT_EQ(JPM_Page_Find_Metadata(page, env.context, nullptr, JPM_META_UUID, 1, kList, &out), 0);
    EXPECT_EQ(out, second_uuid);
    // A kind with no box at all gives the same error as a position past the end, even for position
    // 0.
    EXPECT_EQ(JPM_Page_Find_Metadata(page, env.context, nullptr, JPM_META_IPR, 0, kList, &out),
              JPM_ERR_BAD_INDEX);
    uint32_t v = 0;
    ASSERT_EQ(JPM_Page_Get_Property(page, env.context, nullptr, kXmlCount, &v), 0);
    EXPECT_EQ(v, 2u);
    ASSERT_EQ(JPM_Page_Get_Property(page, env.context, nullptr, kIptcCount, &v), 0);
    EXPECT_EQ(v, 1u);

    // A second phdr or ppcl fails at the next access to any getter.
    for (const char *dup : {"phdr", "ppcl"}) {
        JPM_Box *p = NewWith(env, "page", {});
        AddWith(env, p, "ppcl", std::vector<uint8_t>(18, 0));
        AddWith(env, p, "phdr", PhdrData(1, 10, 10, 1));
        JPM_Box *child = nullptr;
        // Position 2 puts the duplicate after the valid pair, so the page holds either two phdr
        // boxes or two ppcl boxes, never both.
        ASSERT_EQ(
            JPM_Box_Add_Child(p, env.context, nullptr, nullptr, 2,
                              JPM_Fourcc(*dup == 'p' && dup[1] == 'h' ? "phdr" : "ppcl"), &child),
            0);
        const int want =
            dup[1] == 'h' ? JPM_ERR_DUPLICATE_PAGE_HEADER : JPM_ERR_DUPLICATE_PAGE_LOCATOR;
        uint32_t count = 0;
        // Counting layout objects has nothing to do with the duplicate, yet it fails too, because
        // the whole index has to be built before any getter can answer.
        EXPECT_EQ(JPM_Page_Index_Get_Lobj_Count(p, env.context, nullptr, &count), want);
        EXPECT_EQ(JPM_Page_Index_Get_Ppcl(p, env.context, nullptr, &out), want);
        JPM_Box_Release(&p, env.context);
    }
    JPM_Box_Release(&page, env.context);
}

TEST(LayoutObjectIndex, ObjectsHeaderAndParse) {
    JpmEnv env;
    JPM_Box *lobj = NewWith(env, "lobj", {});
    EXPECT_EQ(JPM_Lobj_Index_Parse(lobj, env.context, nullptr), 0) << "under construction";
    JPM_Box *objects[3];
    // One more objc than the index keeps as objects: the first two are counted, and the third
    // lands among the other children.
    for (JPM_Box *&o : objects) o = AddWith(env, lobj, "objc", {});
    AddWith(env, lobj, "jp2i", {});
    EXPECT_EQ(JPM_Lobj_Index_Parse(lobj, env.context, env.read), JPM_ERR_NO_LAYOUT_HEADER);
    // The two headers carry identifiers 1 and 0 so that the thumbnail flag at the end tells which
    // one is used. Identifier 0 would give 1, and the expected 0 comes from the first header.
    JPM_Box *lhdr = AddWith(env, lobj, "lhdr", LhdrData(1, 5, 5, 0));
    AddWith(env, lobj, "lhdr", LhdrData(0, 5, 5, 0));
    EXPECT_EQ(JPM_Lobj_Index_Parse(lobj, env.context, env.read), 0);
    EXPECT_EQ(lobj->parsed, 1);
    uint32_t count = 0;
    JPM_Box *out = nullptr;
    ASSERT_EQ(JPM_Lobj_Index_Get_Object_Count(lobj, env.context, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(JPM_Lobj_Index_Get_Object(lobj, env.context, nullptr, 1, &out), 0);
    EXPECT_EQ(out, objects[1]);
    // Three objc boxes exist, but position 2 is refused because positions run over the two kept
    // objects.
    EXPECT_EQ(JPM_Lobj_Index_Get_Object(lobj, env.context, nullptr, 2, &out), JPM_ERR_BAD_INDEX);
    ASSERT_EQ(JPM_Lobj_Index_Get_Lhdr(lobj, env.context, nullptr, &out), 0);
    EXPECT_EQ(out, lhdr);
    const auto *x = static_cast<const JPM_Lobj_Index *>(lobj->contents);
    ASSERT_EQ(x->other_count, 2u) << "the third objc and the jp2i";
    EXPECT_EQ(x->others[0], objects[2]);
    uint32_t flag = 7;
    ASSERT_EQ(JPM_Lobj_Get_Thumbnail_Flag(lobj, env.context, nullptr, kThumbnail, &flag), 0);
    EXPECT_EQ(flag, 0u) << "identifier 1";
    JPM_Box_Release(&lobj, env.context);
}

TEST(LayoutObjectIndex, PixelTypeFold) {
    // enumcs 0 stands for a bitonal object (one component of depth 1).
    struct Row {
        std::vector<uint32_t> spaces;
        int rc, type;
    } rows[] = {
        {{0}, 0, JPM_COLOR_GREY},         {{0, 16}, 0, JPM_COLOR_SRGB},
        {{17, 14}, 0, JPM_COLOR_LAB},     {{14, 16}, JPM_ERR_COLOR_MIX, 0},
        {{16, 14}, JPM_ERR_COLOR_MIX, 0}, {{16, 18}, 0, JPM_COLOR_SRGB},
        {{}, 0, JPM_COLOR_GREY},
    };
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *page = NewWith(env, "page", {});
        JPM_Box *lobj = AddWith(env, page, "lobj", {});
        // A 0 is first built as greyscale (17), and its depth is patched below. Only the first
        // entry of a row is looked at for that, so a 0 has to stand first.
        for (uint32_t s : r.spaces) ColourObject(env, lobj, s == 0 ? 17 : s);
        // Testing for an empty row comes first, since spaces[0] does not exist there.
        if (!r.spaces.empty() && r.spaces[0] == 0) {
            // Depth byte 0: one bit per sample.
            JPM_Box *ihdr = lobj->children[0]->children[1]->children[0];
            uint8_t zero = 0;
            uint32_t n = 0;
            // Byte 10 of the ihdr is the depth, after two 4-byte sizes and the 2-byte component
            // count.
            ASSERT_EQ(JPM_Box_Write_Data(ihdr, env.context, nullptr, 10, 1, &n, &zero), 0);
        }
        int type = 0;
        // Grey gives way to a colour type whichever comes first, but Lab together with sRGB is an
        // error in either order. A layout object without objects counts as grey.
        EXPECT_EQ(JPM_Lobj_Get_Pixel_Type(lobj, env.context, nullptr, &type), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(type, r.type);
            uint32_t v = 0;
            ASSERT_EQ(JPM_Page_Get_Property(page, env.context, nullptr, kPixelType, &v), 0);
            EXPECT_EQ(v, uint32_t(r.type));
            // The depth is 8 for every type that can be had here, including the row whose one
            // object has a single bit per sample.
            ASSERT_EQ(JPM_Page_Get_Property(page, env.context, nullptr, kBits, &v), 0);
            EXPECT_EQ(v, 8u);
        }
        JPM_Box_Release(&page, env.context);
    }
}

TEST(LayoutObjectIndex, NativeSize) {
    struct Row {
        // Both sides are scaled with the first pair of the scal box: 1000 / 3 = 333 and 800 / 3 =
        // 266, rounded down. The row with 1, 2, 4, 1 shows it, since it doubles both sides to 2000
        // and 1600. A zero divisor in either pair is refused.
        uint32_t w, h;
        // Style 0 needs two objects, so one alone gives JPM_ERR_BAD_INDEX, and with two the size
        // follows the 1:1 scale of the first. Style 4 succeeds with a size of 0 by 0, so success
        // alone does not mean there is something to draw.
        uint8_t style;
        std::vector<std::vector<uint8_t>> scals;  // empty entry: an object without scal
        // The limit is on the scaled size: 0x3FFFFFFF * 2 = 0x7FFFFFFE still fits, while
        // 0x40000000 * 2 is 2^31 and is refused. The products have to be formed in more than 32
        // bits for this to be noticed.
        int rc;
        uint32_t nw, nh;
    } rows[] = {
        {1000, 800, 0, {Scal(1, 1, 1, 1), Scal(3, 1, 3, 1)}, 0, 1000, 800},
        {1000, 800, 2, {Scal(3, 1, 3, 1)}, 0, 333, 266},
        {1000, 800, 1, {Scal(0, 1, 1, 1)}, JPM_ERR_BAD_SCALE, 0, 0},
        {1000, 800, 1, {Scal(1, 1, 0, 1)}, JPM_ERR_BAD_SCALE, 0, 0},
        {1000, 800, 3, {{}}, 0, 1000, 800},
        {1000, 800, 1, {Scal(1, 2, 4, 1)}, 0, 2000, 1600},
        {1000, 800, 0, {Scal(1, 1, 1, 1)}, JPM_ERR_BAD_INDEX, 0, 0},
        {1000, 800, 4, {Scal(1, 1, 1, 1)}, 0, 0, 0},
        // A size past 2^31 - 1 is refused instead of wrapping.
        {0x40000000, 8, 1, {Scal(1, 2, 1, 1)}, JPM_ERR_BAD_SCALE, 0, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, 1, {Scal(1, 65535, 1, 65535)}, JPM_ERR_BAD_SCALE, 0, 0},
        {0x3FFFFFFF, 8, 1, {Scal(1, 2, 1, 1)}, 0, 0x7FFFFFFE, 16},
    };
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *lobj = NewWith(env, "lobj", {});
        AddWith(env, lobj, "lhdr", LhdrData(1, r.h, r.w, r.style));
        for (const auto &scal : r.scals) {
            JPM_Box *objc = AddWith(env, lobj, "objc", {});
            // Without a scal box the size in the layout header stands unscaled, which is what
            // style 3 with one empty entry expects.
            if (!scal.empty()) AddWith(env, objc, "scal", scal);
        }
        uint32_t w = 5, h = 5;
        EXPECT_EQ(JPM_Lobj_Get_Native_Size(lobj, env.context, nullptr, &w, &h), r.rc)
            << r.w << " style " << int(r.style);
        if (r.rc == 0) {
            EXPECT_EQ(w, r.nw);
            EXPECT_EQ(h, r.nh);
        }
        JPM_Box_Release(&lobj, env.context);
    }
}

TEST(PageIndex, StoredSizeThumbnailAndResolution) {
    JpmEnv env;
    JPM_Box *page = NewWith(env, "page", {});
    AddWith(env, page, "phdr", PhdrData(1, 10, 10, 1));
    JPM_Box *lobj = AddWith(env, page, "lobj", {});
    AddWith(env, lobj, "lhdr", LhdrData(0, 10, 10, 1));
    JPM_Box *objc = AddWith(env, lobj, "objc", {});
    JPM_Box *jp2c = NewWith(env, "jp2c", std::vector<uint8_t>(5000, 3));
    // The codestream is not a child of the page. It is reached only through the object header, and
    // its data must be counted all the same.
    ASSERT_EQ(JPM_Box_Add_Ohdr(objc, env.context, nullptr, nullptr, 0, 1, jp2c), 0);
    uint64_t total = 0;
    ASSERT_EQ(JPM_Page_Get_Stored_Size(page, env.context, nullptr, &total), 0);
    // The boxes make up 105 bytes: page 8, phdr 22, lobj 8, lhdr 27, objc 8 and ohdr 32. The 5000
    // bytes of codestream data are added without the 8-byte header of the jp2c.
    EXPECT_EQ(total, 5105u);
    uint32_t v = 0;
    ASSERT_EQ(JPM_Page_Get_Property(page, env.context, nullptr, kStoredSize, &v), 0);
    EXPECT_EQ(v, 5105u) << "counted from 0";
    ASSERT_EQ(JPM_Lobj_Get_Thumbnail_Flag(lobj, env.context, nullptr, kThumbnail, &v), 0);
    EXPECT_EQ(v, 1u) << "identifier 0";

    JPM_Resolution r{7, 7, 7, 7, 7, 7};
    // With no 'res ' box the selector is not looked at, so even 5 succeeds and gives the 0/1
    // defaults. Once the box exists, the same selector is refused below.
    ASSERT_EQ(JPM_Page_Get_Resolution(page, env.context, nullptr, &r, 5), 0) << "no res box";
    EXPECT_EQ(r.VR_N, 0);
    EXPECT_EQ(r.VR_D, 1);
    EXPECT_EQ(r.HR_N, 0);
    EXPECT_EQ(r.HR_D, 1);
    const JPM_Resolution capture{3937, 1, 0, 3937, 1, 0};
    ASSERT_EQ(JPM_Box_Add_Resolution(page, env.context, nullptr, nullptr, 1, &capture, nullptr, 1),
              0);
    ASSERT_EQ(JPM_Page_Get_Resolution(page, env.context, nullptr, &r, 0), 0);
    EXPECT_EQ(r.HR_N, 3937);
    EXPECT_EQ(JPM_Page_Get_Resolution(page, env.context, nullptr, &r, 5),
              JPM_ERR_BAD_RESOLUTION_SELECTOR);
    // The test holds its own reference to the codestream box, so it releases it apart from the
    // page.
    JPM_Box_Release(&jp2c, env.context);
    JPM_Box_Release(&page, env.context);
}

TEST(PageIndex, AllocationFailureAtEveryRebuild) {
    RunWithAllocationFailures([](JpmEnv &env) {
        JPM_Box *page = nullptr;
        int rc = JPM_Box_Create(&page, env.context, JPM_Fourcc("page"));
        if (rc) return rc;
        JPM_Box *lobj = nullptr, *lhdr = nullptr;
        // The tree is the smallest that makes both calls below build indexes: a page, a layout
        // object with its header, and one object without scal or jp2h.
        rc = JPM_Box_Add_Child(page, env.context, nullptr, nullptr, 0, JPM_Fourcc("lobj"), &lobj);
        if (!rc) rc = JPM_Box_Add_Lhdr(lobj, env.context, nullptr, nullptr, 4, 4, 1, 3);
        if (!rc)
            rc = JPM_Box_Add_Child(lobj, env.context, nullptr, nullptr, 1, JPM_Fourcc("objc"),
                                   &lhdr);
        uint32_t w = 0, h = 0;
        int type = 0;
        if (!rc) rc = JPM_Page_Get_Pixel_Type(page, env.context, nullptr, &type);
        if (!rc) rc = JPM_Lobj_Get_Native_Size(lobj, env.context, nullptr, &w, &h);
        // Style 3 without a scale keeps the width 4, and an object without colour data is grey.
        // Any other answer becomes an error, so an allocation failure that was swallowed on the
        // way cannot pass as success.
        if (!rc && (w != 4 || type != JPM_COLOR_GREY)) rc = JPM_ERR_INTERNAL;
        JPM_Box_Release(&page, env.context);
        return rc;
    });
}

// The width and height opj_dump reports for a codestream.
bool OpjSize(const std::vector<uint8_t> &codestream, uint32_t *w, uint32_t *h) {
    TempDir dir;
    const std::string path = dir.File("c.j2k");
    if (!WriteFileBytes(path, codestream)) return false;
    const ToolResult r = RunTool("opj_dump -i " + ShellQuote(path));
    std::smatch m;
    // x1 and y1 are the far corner of the image area, which equals the size only when the image
    // starts at 0,0. The matches point into r.output, so r has to live until both numbers are
    // converted.
    if (!std::regex_search(r.output, m, std::regex("x1=(\\d+), y1=(\\d+)"))) return false;
    *w = uint32_t(std::stoul(m[1]));
    *h = uint32_t(std::stoul(m[2]));
    return true;
}

TEST(PageIndex, BalloonPageAgainstOpjDump) {
    SB_REQUIRE_TESTDATA();
    SB_REQUIRE_TOOL("opj_dump");
    JpmEnv env;
    env.Source() = ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    JPM_File *file = nullptr;
    JPM_Box *root = nullptr;
    ASSERT_EQ(JPM_File_Create(&file, env.context), 0);
    // The boxes reached from root are borrowed: the test releases the file at the end and none of
    // these boxes.
    ASSERT_EQ(JPM_File_Load(file, env.context, env.read, &root), 0);
    JPM_Box *page = nullptr, *phdr = nullptr;
    for (uint32_t i = 0; i < root->child_count; ++i)
        if (root->children[i]->type == JPM_Fourcc("page")) page = root->children[i];
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(JPM_Page_Index_Get_Phdr(page, env.context, env.read, &phdr), 0);
    uint32_t v = 0;
    // The sizes shown and the object count come from the page header alone. The count of 3 is
    // compared further down with the layout objects really found.
    for (auto [id, want] : {std::pair{kWidthShown, 2717u}, {kHeightShown, 3701u}, {kObjects, 3u}}) {
        ASSERT_EQ(JPM_Phdr_Get_Property(phdr, env.context, env.read, id, &v), 0);
        EXPECT_EQ(v, want) << id;
    }
    ASSERT_EQ(JPM_Page_Get_Property(page, env.context, env.read, kPixelType, &v), 0);
    EXPECT_EQ(v, uint32_t(JPM_COLOR_SRGB));
    // The page box with its header and the three codestreams' data.
    ASSERT_EQ(JPM_Page_Get_Property(page, env.context, env.read, kStoredSize, &v), 0);
    EXPECT_EQ(v, 888707u);
    uint32_t count = 0;
    ASSERT_EQ(JPM_Page_Index_Get_Lobj_Count(page, env.context, env.read, &count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *lobj = nullptr, *objc = nullptr, *ohdr = nullptr, *jp2c = nullptr;
        ASSERT_EQ(JPM_Page_Index_Get_Lobj(page, env.context, env.read, i, &lobj), 0);
        ASSERT_EQ(JPM_Lobj_Get_Thumbnail_Flag(lobj, env.context, env.read, kThumbnail, &v), 0);
        // The first layout object has identifier 0 and is the thumbnail; the other two are
        // ordinary page content.
        EXPECT_EQ(v, i == 0 ? 1u : 0u);
        ASSERT_EQ(JPM_Lobj_Index_Get_Object(lobj, env.context, env.read, 0, &objc), 0);
        ASSERT_EQ(JPM_Objc_Get_Ohdr(objc, env.context, env.read, &ohdr), 0);
        ASSERT_EQ(JPM_Ohdr_Get_Codestream(ohdr, env.context, env.read, &jp2c), 0);
        ASSERT_NE(jp2c, nullptr);
        uint32_t w = 0, h = 0, ow = 0, oh = 0;
        ASSERT_EQ(JPM_Lobj_Get_Native_Size(lobj, env.context, env.read, &w, &h), 0);
        // The codestream bytes come from the file, so the source is passed here, unlike for boxes
        // built in memory.
        ASSERT_TRUE(OpjSize(DataOf(env, jp2c, env.read), &ow, &oh));
        // The values are unsigned, so the smaller is taken from the larger to keep the difference
        // from wrapping. A difference of 1 is allowed because scaling rounds down to whole
        // samples.
        EXPECT_LE(std::max(w, ow) - std::min(w, ow), 1u) << "layout object " << i;
        EXPECT_LE(std::max(h, oh) - std::min(h, oh), 1u) << "layout object " << i;
    }
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
}

}  // namespace
}  // namespace sbtest
