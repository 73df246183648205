// What the JP2 box reader keeps: the colour specification in force by precedence, spaces and
// methods it does not know, Lab defaults from the SIZ depths, palette values of every width,
// channel definitions, component mappings, resolutions, the metadata lists before and after
// the codestream, and an 'ihdr' past the first 64 KiB.
#include "jp2/decoder/box_reader.h"

#include <gtest/gtest.h>

#include "decoder_fixture.h"

namespace {

using jp2test::Bytes;
using jp2test::Codestream;
using jp2test::Jp2;
using jp2test::OpenedDecoder;

std::vector<uint8_t> Enumerated(int precedence, int cs) {
    return Bytes({1, precedence, 0, 0, 0, 0, cs});
}

// A minimal grey ICC profile header that the check accepts: 128 bytes, 'mntr', 'GRAY', 'XYZ '.
std::vector<uint8_t> GreyProfile() {
    std::vector<uint8_t> p(132, 0);
    p[3] = 132;
    auto put = [&](size_t at, const char *s) { std::copy(s, s + 4, p.begin() + long(at)); };
    put(12, "mntr");
    put(16, "GRAY");
    put(20, "XYZ ");
    put(36, "acsp");
    return p;
}

std::vector<uint8_t> Icc(int precedence) {
    std::vector<uint8_t> b = Bytes({2, precedence, 0});
    const std::vector<uint8_t> p = GreyProfile();
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

TEST(BoxReader, ColourSpecificationInForceByPrecedence) {
    struct Row {
        std::vector<uint8_t> first, second;
        int32_t color;
    } rows[] = {
        {Enumerated(0, 16), Icc(0), JP2_COLOR_SRGB},  // equal precedence: the first stays
        {Enumerated(0, 16), Icc(1), JP2_COLOR_ICC},   // higher precedence wins
        {Enumerated(0, 18), Enumerated(0, 12), JP2_COLOR_SYCC},
    };
    for (const Row &row : rows) {
        Jp2 j;
        Jp2::Box(j.children, "colr", row.first);
        Jp2::Box(j.children, "colr", row.second);
        OpenedDecoder dec(j.Make(Codestream::Minimal().bytes));
        ASSERT_EQ(dec.rc(), 0);
        EXPECT_EQ(dec.d()->params->color, row.color);
        EXPECT_EQ(dec.d()->colors.count, 2u);
        if (row.color == JP2_COLOR_ICC) {
            EXPECT_EQ(dec.d()->params->icc_length, 132u);
            EXPECT_EQ(dec.d()->params->icc_channels, 1);
        }
    }
}

// A space the decoder does not know is reported as unknown, not taken for grey: an enumerated
// one with the lowest precedence, a method it does not read with the box's own.
TEST(BoxReader, UnknownSpacesStayUnknown) {
    constexpr int32_t kUnknownColour = 0;
    struct Row {
        std::vector<uint8_t> colr;
        int32_t precedence, approximation;
    } rows[] = {
        {Enumerated(5, 19), -128, 4},
        {Enumerated(5, 24), -128, 4},  // e-sYCC
        {Bytes({0, 3, 1, 0, 0, 0, 16}), 3, 1},
        {Bytes({254, 3, 1, 0, 0, 0, 16}), 3, 1},
    };
    for (const Row &row : rows) {
        Jp2 j;
        Jp2::Box(j.children, "colr", row.colr);
        OpenedDecoder dec(j.Make(Codestream::Minimal().bytes));
        ASSERT_EQ(dec.rc(), 0);
        EXPECT_EQ(dec.d()->params->color, kUnknownColour);
        const JP2_ColorSpecInfo &e = dec.d()->colors.exported[0];
        EXPECT_EQ(e.color, kUnknownColour);
        EXPECT_EQ(e.precedence, row.precedence);
        EXPECT_EQ(e.approximation, row.approximation);
    }
}

TEST(BoxReader, LabDefaultsComeFromTheSizDepths) {
    for (uint32_t depth : {8u, 12u}) {
        Jp2 j;
        j.nc = 3;
        Jp2::Box(j.children, "colr", Enumerated(0, 14));
        Codestream cs;
        cs.Soc().Siz(16, 16, 3, depth).Cod().Qcd().Sot(0).Sod({0}).Eoc();
        OpenedDecoder dec(j.Make(cs.bytes));
        ASSERT_EQ(dec.rc(), 0);
        const JP2_LabParams &lab = dec.d()->params->lab;
        EXPECT_EQ(lab.rl, 100u);
        EXPECT_EQ(lab.ol, 0u);
        EXPECT_EQ(lab.ra, 170u);
        EXPECT_EQ(lab.oa, 1u << (depth - 1));
        EXPECT_EQ(lab.rb, 200u);
        EXPECT_EQ(lab.ob, 1u << (depth - 1));
        EXPECT_EQ(lab.il, 0x00443530u);
        EXPECT_EQ(dec.d()->params->lab_default, 1);
    }
    // With the seven parameters in a 43-byte box they are taken as they are.
    Jp2 j;
    std::vector<uint8_t> b = Enumerated(0, 14);
    for (int v = 1; v <= 7; ++v) b.insert(b.end(), {0, 0, 0, uint8_t(v)});
    Jp2::Box(j.children, "colr", b);
    OpenedDecoder dec(j.Make(Codestream::Minimal().bytes));
    ASSERT_EQ(dec.rc(), 0);
    EXPECT_EQ(dec.d()->params->lab.oa, 4);
    EXPECT_EQ(dec.d()->params->lab_default, 0);
}

TEST(BoxReader, PaletteMappingsDefinitionsAndResolutions) {
    Jp2 j;
    // Three entries of four columns: 8 bits, 12 bits signed, 20 bits, 32 bits.
    std::vector<uint8_t> pclr = Bytes({0, 3, 4, 7, 0x8B, 19, 31});
    for (int e = 0; e < 3; ++e) {
        pclr.insert(pclr.end(), {uint8_t(e)});
        pclr.insert(pclr.end(), {0x0F, uint8_t(e)});
        pclr.insert(pclr.end(), {0x0A, 0x0B, uint8_t(e)});
        pclr.insert(pclr.end(), {0xFF, 0xFE, 0xFD, uint8_t(e)});
    }
    Jp2::Box(j.children, "pclr", pclr);
    Jp2::Box(j.children, "cmap", Bytes({0, 0, 1, 0, 0, 0, 1, 3}));
    Jp2::Box(j.children, "cdef", Bytes({0, 2, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0}));
    Jp2::Box(j.children, "cdef", Bytes({0, 0}));  // only the first is read
    std::vector<uint8_t> res =
        Bytes({0, 0, 0, 18, 'r', 'e', 's', 'c', 0, 3, 0, 1, 0, 5, 0, 2, 2, 0xFF});
    Jp2::Box(j.children, "res ", res);
    OpenedDecoder dec(j.Make(Codestream::Minimal().bytes));
    ASSERT_EQ(dec.rc(), 0);
    const JP2_Palette *p = dec.d()->palette;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->entries, 3u);
    EXPECT_EQ(p->columns, 4u);
    EXPECT_EQ(p->depths[1], 12u);
    EXPECT_EQ(p->is_signed[1], 1u);
    EXPECT_EQ(p->values[0][2], 2u);
    EXPECT_EQ(p->values[1][2], 0x0F02u);
    EXPECT_EQ(p->values[2][1], 0x0A0B01u);
    EXPECT_EQ(p->values[3][2], 0xFFFEFD02u);
    ASSERT_EQ(dec.d()->cmap_count, 2u);
    EXPECT_EQ(dec.d()->cmap[1].mapping_type, 1u);
    EXPECT_EQ(dec.d()->cmap[1].column, 3u);
    ASSERT_EQ(dec.d()->cdef_count, 2u);
    EXPECT_EQ(dec.d()->cdef[1].type, 1u);
    EXPECT_EQ(dec.d()->params->capture.vertical_numerator, 3u);
    EXPECT_EQ(dec.d()->params->capture.horizontal_numerator, 5u);
    EXPECT_EQ(dec.d()->params->capture.vertical_exponent, 2);
    EXPECT_EQ(dec.d()->params->capture.horizontal_exponent, -1);
    EXPECT_EQ(dec.d()->params->display.vertical_denominator, 1u);
}

TEST(BoxReader, MetadataBeforeAndAfterTheCodestreamIsListedOnce) {
    Jp2 j;
    Jp2::Box(j.boxes, "xml ", Bytes({'<', 'a', '/', '>'}));
    std::vector<uint8_t> id(16, 7);
    id.push_back('x');
    Jp2::Box(j.boxes, "uuid", id);
    std::vector<uint8_t> f = j.Make(Codestream::Minimal().bytes);
    Jp2::Box(f, "xml ", Bytes({'<', 'b', '/', '>'}));
    Jp2::Box(f, "jp2i", Bytes({1}));
    OpenedDecoder dec(f);
    ASSERT_EQ(dec.rc(), 0);
    EXPECT_EQ(dec.d()->xml.count, 1u);
    ASSERT_EQ(dec.d()->uuid.count, 1u);
    EXPECT_EQ(dec.d()->uuid.identifiers[15], 7u);
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(JP2_Box_ScanMetadata(dec.d()), 0);
        EXPECT_EQ(dec.d()->xml.count, 2u);
        EXPECT_EQ(dec.d()->jp2i.count, 1u);
    }
    // A listed box reads as if its header were 8 bytes: position + 8 is its contents.
    const uint64_t at = dec.d()->xml.positions[1] + 8;
    EXPECT_EQ(f[at + 1], 'b');
    EXPECT_EQ(dec.d()->xml.lengths[1], 12u);
}

TEST(BoxReader, IhdrPastTheFirst64KiBGivesTheComponentCount) {
    Jp2 j;
    j.nc = 3;
    std::vector<uint8_t> big(70000, 0);
    Jp2::Box(j.boxes, "free", big);
    // The 'free' box goes after 'jp2h' in Make; put one before it by hand instead.
    std::vector<uint8_t> f = j.Make({});
    std::vector<uint8_t> head(f.begin(), f.begin() + 32);  // signature and 'ftyp'
    std::vector<uint8_t> jp2h(f.begin() + 32, f.begin() + 32 + 8 + 22);
    std::vector<uint8_t> out = head;
    Jp2::Box(out, "free", big);
    out.insert(out.end(), jp2h.begin(), jp2h.end());
    Codestream cs;
    cs.Soc().Siz(16, 16, 3).Cod().Qcd().Sot(0).Sod({0}).Eoc();
    Jp2::Box(out, "jp2c", cs.bytes);
    uint32_t nc = 0;
    ASSERT_EQ(JP2_Box_ScanIhdrComponents(out.data(), 65536, &nc, nullptr, 0), 0)
        << "without the read callback the scan ends at the bytes held";
    OpenedDecoder dec(out);
    ASSERT_EQ(dec.rc(), 0);
    EXPECT_EQ(dec.d()->component_count, 3u);
    EXPECT_EQ(dec.image()->Csiz, 3u);
}

}  // namespace
