// Page collection, object, layout header and resolution boxes: their checks, indexes,
// decodability, coder sets, pixel types and the creators of 'res ' and 'lhdr'.
#include <gtest/gtest.h>

#include "jpm_fixture.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/object_boxes.h"

namespace sbtest {
namespace {

// Assembles small box trees from raw field bytes and checks how the library validates, indexes and
// edits them. The helpers produce the data of single boxes, and the tests hang those under a
// parent and call the parent's getters. An index of children sits behind these getters and is
// rebuilt after a child is added or removed, so several tests change a tree between two calls to
// see the rebuild. Null is passed as the source while a box exists in memory only, whereas the
// parse calls get a source when a required child must be reported as missing.
std::vector<uint8_t> ResData(uint16_t vn, uint16_t vd, uint16_t hn, uint16_t hd, int8_t ve = 0,
                             int8_t he = 0) {
    std::vector<uint8_t> d;
    Put16(d, vn);
    Put16(d, vd);
    Put16(d, hn);
    Put16(d, hd);
    d.push_back(uint8_t(ve));
    d.push_back(uint8_t(he));
    return d;
}

// Gives the 10-byte short form, which has no room for a locator, so callers pass 1 for
// no_codestream.
std::vector<uint8_t> OhdrData(uint8_t type, uint8_t no_codestream) {
    std::vector<uint8_t> d = {type, no_codestream};
    Put32(d, 0);
    Put32(d, 0);
    return d;
}

// The 7 is the depth less one, that is 8 bits per sample. The coding sits at byte 11, after
// height, width, the component count and the depth.
std::vector<uint8_t> IhdrData(uint8_t compression) {
    std::vector<uint8_t> d;
    Put32(d, 10);
    Put32(d, 10);
    Put16(d, 1);
    d.insert(d.end(), {7, compression, 0, 0});
    return d;
}

// An object of the given type whose jp2h (when compression is not 0) holds an ihdr.
JPM_Box *Object(JpmEnv &env, uint8_t type, uint8_t compression) {
    JPM_Box *objc = NewWith(env, "objc", {});
    AddWith(env, objc, "ohdr", OhdrData(type, 1));
    // Compression 0 leaves the jp2h out altogether, which is a different case from an ihdr with an
    // unknown coding.
    if (compression) {
        JPM_Box *jp2h = AddWith(env, objc, "jp2h", {});
        AddWith(env, jp2h, "ihdr", IhdrData(compression));
    }
    return objc;
}

TEST(ResolutionBox, CheckReadAndWrite) {
    JpmEnv env;
    struct Row {
        // A record is ten bytes, so the 9-byte row fails as a short read before its values matter.
        // A zero in any of the two numerators or two denominators is refused.
        std::vector<uint8_t> data;
        int rc;
    } rows[] = {
        {ResData(1, 1, 1, 1, -128, 127), 0},  // exponents are not tested
        {ResData(0, 1, 1, 1), JPM_ERR_BAD_RESOLUTION_BOX},
        {ResData(1, 0, 1, 1), JPM_ERR_BAD_RESOLUTION_BOX},
        {ResData(1, 1, 0, 1), JPM_ERR_BAD_RESOLUTION_BOX},
        {ResData(1, 1, 1, 0), JPM_ERR_BAD_RESOLUTION_BOX},
        {std::vector<uint8_t>(9, 1), JPM_ERR_READ_FAILED},
    };
    for (const Row &r : rows) {
        JPM_Box *box = NewWith(env, "resc", r.data);
        EXPECT_EQ(JPM_Res_Check(box, env.context, nullptr), r.rc);
        JPM_Box_Release(&box, env.context);
    }
    JPM_Box *box = NewWith(env, "resc", {});
    // The struct keeps the three values of an axis together, while the box stores both fractions
    // first and the exponents last, so the expected bytes are in another order than this
    // initializer.
    const JPM_Resolution in{3, 7, -2, 300, 9, 5};
    // The last argument divides the numerators, so 0 is refused before anything can be divided by
    // it.
    EXPECT_EQ(JPM_Res_Write_Record(box, env.context, nullptr, &in, 0), JPM_ERR_BAD_VALUE);
    // 300 / 4 gives 75. 3 / 4 gives 0 in whole numbers and is raised to 1, because JPM_Res_Check
    // refuses a zero numerator.
    ASSERT_EQ(JPM_Res_Write_Record(box, env.context, nullptr, &in, 4), 0);
    EXPECT_EQ(DataOf(env, box), ResData(1, 7, 75, 9, -2, 5)) << "3 / 4 is stored as 1";
    JPM_Resolution out{};
    ASSERT_EQ(JPM_Res_Read_Record(box, env.context, nullptr, &out), 0);
    EXPECT_EQ(out.VR_E, -2);
    EXPECT_EQ(out.HR_N, 75);
    JPM_Box_Release(&box, env.context);
}

TEST(ResolutionBox, LookupBySelector) {
    JpmEnv env;
    JPM_Box *res = NewWith(env, "res ", {});
    AddWith(env, res, "resd", ResData(5, 6, 7, 8));
    // The nines make it visible that a lookup without a matching child still overwrites the
    // record, here with 0/1 on both axes, and reports no error.
    JPM_Resolution r{9, 9, 9, 9, 9, 9};
    ASSERT_EQ(JPM_Res_Get_Record(res, env.context, nullptr, &r, JPM_RES_CAPTURE), 0);
    EXPECT_EQ(r.VR_N, 0);
    EXPECT_EQ(r.VR_D, 1);
    EXPECT_EQ(r.HR_D, 1);
    ASSERT_EQ(JPM_Res_Get_Record(res, env.context, nullptr, &r, JPM_RES_DISPLAY), 0);
    EXPECT_EQ(r.VR_N, 5);
    EXPECT_EQ(r.HR_D, 8);
    // The record still holds the display values 5/6 from the call before, so reading 0/1
    // afterwards shows that the defaults are stored before the selector is refused.
    EXPECT_EQ(JPM_Res_Get_Record(res, env.context, nullptr, &r, 2),
              JPM_ERR_BAD_RESOLUTION_SELECTOR);
    EXPECT_EQ(r.VR_N, 0) << "the defaults stand";
    EXPECT_EQ(r.VR_D, 1);
    JPM_Box_Release(&res, env.context);
}

TEST(ResolutionBox, AddResolutionCases) {
    const JPM_Resolution good{300, 1, 0, 300, 1, 0};
    const JPM_Resolution zero_hd{300, 1, 0, 300, 0, 0};
    const JPM_Resolution zero_vn{0, 1, 0, 300, 1, 0};
    // The two records are treated differently. A bad display record is dropped without an error,
    // while a bad capture record fails the call and nothing is added, not even a valid display
    // record.
    struct Row {
        const char *name;
        const JPM_Resolution *capture, *display;
        int rc;
        std::vector<std::string> children;  // of the 'res ' box; empty: no 'res ' added
    } rows[] = {
        {"nothing", nullptr, nullptr, 0, {}},
        {"both", &good, &good, 0, {"resc", "resd"}},
        {"display with a zero denominator", &good, &zero_hd, 0, {"resc"}},
        {"display alone", nullptr, &good, 0, {"resd"}},
        {"invalid display alone", nullptr, &zero_hd, 0, {}},
        {"capture with a zero numerator", &zero_vn, &good, JPM_ERR_BAD_RESOLUTION_BOX, {}},
    };
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *page = NewWith(env, "page", {});
        EXPECT_EQ(
            JPM_Box_Add_Resolution(page, env.context, nullptr, nullptr, 0, r.capture, r.display, 1),
            r.rc)
            << r.name;
        uint32_t count = 0;
        JPM_Box_Get_Child_Count(page, env.context, nullptr, &count);
        // A 'res ' box is expected only when it has at least one child, so a page given no usable
        // resolution stays without children.
        ASSERT_EQ(count, r.children.empty() ? 0u : 1u) << r.name;
        if (count) {
            JPM_Box *res = page->children[0];
            std::vector<std::string> got;
            for (uint32_t i = 0; i < res->child_count; ++i) {
                got.push_back(TypeName(res->children[i]->type));
                EXPECT_EQ(JPM_Res_Check(res->children[i], env.context, nullptr), 0) << r.name;
            }
            EXPECT_EQ(got, r.children) << r.name;
        }
        JPM_Box_Release(&page, env.context);
    }
}

TEST(PageCollection, ChecksAndRebuilds) {
    JpmEnv env;
    JPM_Box *pcol = NewWith(env, "pcol", {});
    // With no children and no source the missing pagt is tolerated. The same parse with a source
    // and a child that is not a pagt reports it.
    EXPECT_EQ(JPM_Pcol_Index_Parse(pcol, env.context, nullptr), 0) << "under construction";
    AddWith(env, pcol, "xml ", {'x'});
    EXPECT_EQ(JPM_Pcol_Index_Parse(pcol, env.context, env.read), JPM_ERR_NO_PAGE_TABLE);
    JPM_Box *pagt = nullptr;
    // A getter does not insist on the pagt either: it succeeds and hands back null, so callers
    // have to test the pointer as well as the return code.
    EXPECT_EQ(JPM_Pcol_Get_Pagt(pcol, env.context, nullptr, &pagt), 0) << "only the check";
    EXPECT_EQ(pagt, nullptr);
    JPM_Box *first = AddWith(env, pcol, "pagt", {0, 0, 0, 0});
    AddWith(env, pcol, "ppcl", std::vector<uint8_t>(18, 0));
    EXPECT_EQ(JPM_Pcol_Index_Parse(pcol, env.context, env.read), 0);
    EXPECT_EQ(pcol->parsed, 1);
    ASSERT_EQ(JPM_Pcol_Get_Pagt(pcol, env.context, nullptr, &pagt), 0);
    EXPECT_EQ(pagt, first);
    const auto *x = static_cast<const JPM_Pcol_Index *>(pcol->contents);
    // The xml box counts twice, once among the xml boxes and once in the list of metadata.
    EXPECT_EQ(x->xml_count, 1u);
    EXPECT_EQ(x->metadata_count, 1u);

    // The visiting mark lives until the next rebuild.
    int visiting = 0;
    // The mark is kept in the index and not in the box data. Adding the free box makes the next
    // getter build a new index, which starts with the mark at 0, so code that relies on the mark
    // must not change the children meanwhile.
    ASSERT_EQ(JPM_Pcol_Set_Visiting(pcol, env.context, nullptr, 1), 0);
    ASSERT_EQ(JPM_Pcol_Get_Visiting(pcol, env.context, nullptr, &visiting), 0);
    EXPECT_EQ(visiting, 1);
    AddWith(env, pcol, "free", {});
    ASSERT_EQ(JPM_Pcol_Get_Visiting(pcol, env.context, nullptr, &visiting), 0);
    EXPECT_EQ(visiting, 0);

    // Duplicates fail at the check and at every later rebuild.
    AddWith(env, pcol, "ppcl", std::vector<uint8_t>(18, 0));
    EXPECT_EQ(JPM_Pcol_Get_Pagt(pcol, env.context, nullptr, &pagt),
              JPM_ERR_DUPLICATE_COLLECTION_LOCATOR);
    // The children are now xml, pagt, ppcl, free, ppcl, so index 4 is the second ppcl. It has to
    // go first, or the collection would hold two kinds of duplicate at once.
    JPM_Box_Remove_Child(pcol, env.context, nullptr, 4);
    AddWith(env, pcol, "pagt", {0, 0, 0, 0});
    EXPECT_EQ(JPM_Pcol_Index_Parse(pcol, env.context, env.read), JPM_ERR_DUPLICATE_PAGE_TABLE);
    EXPECT_EQ(JPM_Pcol_Get_Pagt(pcol, env.context, nullptr, &pagt), JPM_ERR_DUPLICATE_PAGE_TABLE);
    // Asking again shows that the failed rebuild left nothing behind that a second call would take
    // for a valid index.
    EXPECT_EQ(JPM_Pcol_Get_Pagt(pcol, env.context, nullptr, &pagt), JPM_ERR_DUPLICATE_PAGE_TABLE);
    JPM_Box_Release(&pcol, env.context);
}

TEST(Object, IndexAndCheck) {
    JpmEnv env;
    JPM_Box *objc = NewWith(env, "objc", {});
    AddWith(env, objc, "lbl ", {'a'});
    EXPECT_EQ(JPM_Objc_Index_Parse(objc, env.context, env.read), JPM_ERR_NO_OBJECT_HEADER);
    JPM_Box *first = AddWith(env, objc, "ohdr", OhdrData(1, 1));
    // The second header has another object type. Unlike the pagt of a collection, a repeated ohdr
    // is tolerated and the first one counts.
    AddWith(env, objc, "ohdr", OhdrData(0, 1));
    JPM_Box *scal = AddWith(env, objc, "scal", {0, 1, 0, 1, 0, 1, 0, 1});
    AddWith(env, objc, "jp2i", {});
    EXPECT_EQ(JPM_Objc_Index_Parse(objc, env.context, env.read), 0) << "duplicates are no error";
    JPM_Box *box = nullptr;
    ASSERT_EQ(JPM_Objc_Get_Ohdr(objc, env.context, nullptr, &box), 0);
    EXPECT_EQ(box, first);
    ASSERT_EQ(JPM_Objc_Get_Scal(objc, env.context, nullptr, &box), 0);
    EXPECT_EQ(box, scal);
    const auto *x = static_cast<const JPM_Objc_Index *>(objc->contents);
    EXPECT_EQ(x->label_count, 1u);
    EXPECT_EQ(x->other_count, 1u) << "jp2i; the second ohdr stands nowhere";
    int type = 0;
    ASSERT_EQ(JPM_Objc_Get_Pixel_Type(objc, env.context, nullptr, &type), 0);
    EXPECT_EQ(type, JPM_COLOR_GREY) << "no jp2h and no bclr";
    JPM_Box_Release(&objc, env.context);
}

TEST(Object, DecodabilityAndCoderSets) {
    struct Row {
        // Object type 0 is a mask, 1 an image and 2 both, so one coding can set a bit in either
        // set. The same bit has a different meaning in each: 1 stands for one-dimensional T.4
        // among masks and for JPEG among images.
        uint8_t object_type, compression;  // compression 0: no jp2h
        int decodable, mask, image;
    } rows[] = {
        {1, 5, 0, 0, 1},    // JPEG image: not decodable, JPEG image bit
        {2, 7, 1, 16, 16},  // JPEG 2000 mask and image
        {0, 3, 1, 4, 0},    // T.6 mask
        {0, 1, 1, 1, 0},    // T.4 one-dimensional mask
        {1, 2, 1, 0, 0},    // fax-coded image adds nothing
        {0, 5, 0, 0, 0},    // JPEG mask adds nothing
        {1, 4, 0, 0, 0},    // an unknown coding
        {2, 0, 1, 0, 0},    // no jp2h
    };
    for (const Row &r : rows) {
        JpmEnv env;
        JPM_Box *objc = Object(env, r.object_type, r.compression);
        // The coder sets start with a foreign bit each, since the call must add its bits to what
        // earlier objects left there. The 9 shows that decodable is written even when the answer
        // is 0.
        int decodable = 9, mask = 0x100, image = 0x200;
        ASSERT_EQ(JPM_Objc_Is_Decodable(objc, env.context, nullptr, &decodable), 0);
        EXPECT_EQ(decodable, r.decodable) << int(r.compression);
        ASSERT_EQ(JPM_Objc_Get_Coder_Masks(objc, env.context, nullptr, &mask, &image), 0);
        EXPECT_EQ(mask, 0x100 | r.mask) << int(r.compression);
        EXPECT_EQ(image, 0x200 | r.image) << int(r.compression);
        JPM_Box_Release(&objc, env.context);
    }
}

TEST(LayoutHeader, CheckAccessAndCreator) {
    JpmEnv env;
    // A layout header has 19 bytes, so 18 are too few. With 19 bytes of 0xFF the check passes,
    // which shows that it tests no field values.
    JPM_Box *short_box = NewWith(env, "lhdr", std::vector<uint8_t>(18, 0));
    EXPECT_EQ(JPM_Lhdr_Check(short_box, env.context, nullptr), JPM_ERR_READ_FAILED);
    JPM_Box_Release(&short_box, env.context);
    JPM_Box *any = NewWith(env, "lhdr", std::vector<uint8_t>(19, 0xFF));
    EXPECT_EQ(JPM_Lhdr_Check(any, env.context, nullptr), 0);
    JPM_Box_Release(&any, env.context);

    JPM_Box *lobj = NewWith(env, "lobj", {});
    EXPECT_EQ(JPM_Box_Add_Lhdr(lobj, env.context, nullptr, nullptr, 0, 5, 1, 0), 0);
    EXPECT_EQ(lobj->child_count, 0u) << "width 0 adds nothing";
    // The objc is there before the header is made, so finding the lhdr at children[0] shows that
    // the creator puts it in front at the given position 0.
    AddWith(env, lobj, "objc", {});
    ASSERT_EQ(JPM_Box_Add_Lhdr(lobj, env.context, nullptr, nullptr, 300, 200, 7, 2), 0);
    ASSERT_EQ(lobj->child_count, 2u);
    JPM_Box *lhdr = lobj->children[0];
    // Identifier 7, then height 200 before width 300 (1 * 256 + 44), two zero offsets of four
    // bytes, and style 2. The creator takes the width first, the box stores the height first.
    std::vector<uint8_t> want = {0, 7, 0, 0, 0, 200, 0, 0, 1, 44, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(DataOf(env, lhdr), want);
    ASSERT_EQ(JPM_Lhdr_Set_Offset1(lhdr, env.context, nullptr, 0x01020304), 0);
    ASSERT_EQ(JPM_Lhdr_Set_Offset2(lhdr, env.context, nullptr, 5), 0);
    ASSERT_EQ(JPM_Lhdr_Set_Style(lhdr, env.context, nullptr, 3), 0);
    uint32_t v1 = 0, v2 = 0;
    uint8_t style = 0;
    ASSERT_EQ(JPM_Lhdr_Get_Offset1(lhdr, env.context, nullptr, &v1), 0);
    ASSERT_EQ(JPM_Lhdr_Get_Offset2(lhdr, env.context, nullptr, &v2), 0);
    ASSERT_EQ(JPM_Lhdr_Get_Style(lhdr, env.context, nullptr, &style), 0);
    EXPECT_EQ(v1, 0x01020304u);
    EXPECT_EQ(v2, 5u);
    EXPECT_EQ(style, 3);
    JPM_Box_Release(&lobj, env.context);
}

TEST(ObjectIndexes, AllocationFailureAtEveryRebuild) {
    for (int kind = 0; kind < 2; ++kind) {
        // The body returns its error code so that the runner can tell a failed run from a complete
        // one. It releases the box on either path, as a failure may come after the box and its
        // child exist.
        RunWithAllocationFailures([&](JpmEnv &env) {
            JPM_Box *box = nullptr;
            int rc = JPM_Box_Create(&box, env.context, JPM_Fourcc(kind ? "objc" : "pcol"));
            if (rc) return rc;
            JPM_Box *child = nullptr;
            rc = JPM_Box_Add_Child(box, env.context, nullptr, nullptr, 0,
                                   JPM_Fourcc(kind ? "ohdr" : "pagt"), &child);
            if (!rc) {
                JPM_Box *got = nullptr;
                rc = kind ? JPM_Objc_Get_Ohdr(box, env.context, nullptr, &got)
                          : JPM_Pcol_Get_Pagt(box, env.context, nullptr, &got);
                // A wrong pointer is turned into an error code, because the body can report a bad
                // result only through its return value.
                if (!rc && got != child) rc = JPM_ERR_INTERNAL;
            }
            JPM_Box_Release(&box, env.context);
            return rc;
        });
    }
}

}  // namespace
}  // namespace sbtest
