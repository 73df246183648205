// Files written by other programs read back through every getter: JP2 and JPX files of our
// compressor (colour, channel definitions, palette, resolution and every metadata box),
// opj_compress comments and exiftool's XMP and IPTC boxes, a header behind a large box, tiles
// declared far wider than the image; allocation failure at every point of every getter and of
// the information pass.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "jp2_compress.h"
#include "jp2_decompress.h"
#include "started_decoder.h"
#include "support/images.h"
#include "support/tools.h"
#include "tests/jp2/encoder/compress_session.h"

namespace {

using jp2test::Bytes;
using jp2test::Codestream;
using jp2test::Jp2;
using jp2test::StartedDecoder;

// A null pointer gives an empty string whatever n says. The length is explicit, so zero bytes
// inside binary data are kept and compared.
std::string Text(const uint8_t *p, uint32_t n) {
    return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

// Every sample is a ramp cut to `depth` bits, so the content is the same on each run. At depth 8,
// x = 30, y = 20, channel 1 gives 210 + 60 + 50 = 320, stored as 320 & 255 = 64. The step of 50
// per channel keeps the channels apart. Samples are stored as uint16_t, so a depth above 16 would
// lose bits.
sbtest::Image Gradient(uint32_t w, uint32_t h, uint32_t channels, uint32_t depth = 8) {
    sbtest::Image img;
    img.Resize(w, h, channels, depth);
    // Row by row, with the channels of one pixel innermost.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                img.at(x, y, c) = uint16_t((x * 7 + y * 3 + c * 50) & ((1u << depth) - 1));
    return img;
}

// Codes `img` through the public compressor calls after `setup` (and `after`, once the image is
// coded); the file.
std::vector<uint8_t> Compress(const sbtest::Image &img, uint32_t format,
                              const std::function<void(jp2test::Session &)> &setup,
                              const std::function<void(jp2test::Session &)> &after = nullptr) {
    // The checks here are EXPECT and not ASSERT because the function returns a value, and a fatal
    // gtest assertion can only return from a void function. A failed call is therefore recorded
    // and the remaining calls still run.
    jp2test::Session s(img.channels);
    EXPECT_EQ(s.Describe(img, format), 0);
    // `setup` runs between the image description and the coding, the place for colour, palette and
    // the boxes that go ahead of the codestream.
    setup(s);
    EXPECT_EQ(JP2_Compress_Image(s.h), 0);
    // `after` must run before End, which finishes the file; boxes set here follow the codestream.
    // A test without late boxes passes nothing, and the empty std::function is skipped.
    if (after) after(s);
    EXPECT_EQ(s.End(), 0);
    return s.Output();
}

const uint8_t kPlainId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The identifier expected on the 'uuid' box that JP2_Compress_SetIPTC_Data writes; the metadata
// test compares it with the one read back.
const uint8_t kIptcId[16] = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                             0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};

// Lets string literals go to the byte-pointer setters. The length is passed apart, so the
// literal's terminator counts only when the caller includes it.
const uint8_t *U8(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

// Colour with an opacity channel, both resolutions and every metadata box, some before the
// codestream and one after it.
TEST(DecompressReadback, CompressorColourResolutionAndMetadata) {
    // Pairs of type and association: three colour channels tied to colours 1 to 3, then an opacity
    // channel (type 1) that applies to the whole image (association 0).
    const JP2_ChannelDef defs[] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}};
    uint8_t ids[32];
    // Two identifiers of 16 bytes laid end to end, with the values 100 to 131. No value repeats,
    // so a shifted or swapped identifier shows in the comparison.
    for (int k = 0; k < 32; ++k) ids[k] = uint8_t(100 + k);
    const std::vector<uint8_t> file = Compress(
        Gradient(40, 24, 4), JP2_FORMAT_JP2,
        [&](jp2test::Session &s) {
            EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
            EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, defs, 4), 0);
            // The first number is the vertical resolution and the second the horizontal one, as
            // the read-back into v and h below shows. They differ in both calls, so an exchange of
            // the two would be caught, and the two kinds use different units and values so that
            // one cannot pass for the other.
            EXPECT_EQ(JP2_Compress_SetResolution(s.h, 300, 600, nullptr, JP2_RES_PER_INCH,
                                                 JP2_RES_CAPTURE),
                      0);
            EXPECT_EQ(
                JP2_Compress_SetResolution(s.h, 50, 40, nullptr, JP2_RES_PER_CM, JP2_RES_DISPLAY),
                0);
            EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, U8("<first/>"), 8), 0);
            EXPECT_EQ(JP2_Compress_SetIP_Data(s.h, U8("rights"), 6), 0);
            EXPECT_EQ(JP2_Compress_SetUUID_Data(s.h, kPlainId, U8("plain"), 5), 0);
            // The text has 9 characters, so a length of 10 takes in the terminating zero. The
            // check on the way back expects those same 10 bytes.
            EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, ids, 2, U8("http://x/"), 10), 0);
            // Seven bytes with a zero among them, which is why the length cannot come from strlen.
            // The escape \x02 ends before the 'h', since 'h' is not a hexadecimal digit.
            EXPECT_EQ(JP2_Compress_SetIPTC_Data(s.h, U8("\x1c\x02\x05\x00\x02hi"), 7), 0);
        },
        [](jp2test::Session &s) { EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, U8("<late/>"), 7), 0); });
    StartedDecoder s(file);
    ASSERT_EQ(s.rc(), 0);
    JP2_Decompressor *d = s.d();
    EXPECT_EQ(s.Get(JP2_PROP_COMPONENTS), 4u);
    EXPECT_EQ(s.Get(JP2_PROP_FILE_FORMAT), 1u);
    EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_SRGB));
    JP2_ChannelDef *map = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(JP2_Decompress_GetChannelDefs(d, &map, &count), 0);
    ASSERT_EQ(count, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(map[k].type, defs[k].type) << k;
        EXPECT_EQ(map[k].association, defs[k].association) << k;
    }
    // The pointer starts out non-null on purpose: the check for nullptr then passes only if the
    // getter wrote the null itself, its way of saying that the file has no palette. The address is
    // not followed.
    JP2_Palette *palette = reinterpret_cast<JP2_Palette *>(&count);
    ASSERT_EQ(JP2_Decompress_GetPalette(d, &palette), 0);
    EXPECT_EQ(palette, nullptr);
    uint32_t v = 0, h = 0;
    ASSERT_EQ(JP2_Decompress_GetResolution(d, &v, &h, nullptr, JP2_RES_PER_INCH, JP2_RES_CAPTURE),
              0);
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(h, 600u);
    ASSERT_EQ(JP2_Decompress_GetResolution(d, &v, &h, nullptr, JP2_RES_PER_CM, JP2_RES_DISPLAY), 0);
    EXPECT_EQ(v, 50u);
    EXPECT_EQ(h, 40u);
    JP2_ColorSpecInfo *specs = nullptr;
    ASSERT_EQ(JP2_Decompress_GetColorSpec(d, &count, &specs), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(specs[0].color, JP2_COLOR_SRGB);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    // The colour is enumerated, so there is no profile to give, and the getter answers with an
    // error instead of an empty result.
    EXPECT_EQ(JP2_Decompress_GetICC(d, &bytes, &length), JP2_ERR_COLOR_SPACE);

    ASSERT_EQ(JP2_Decompress_GetXML_Num(d, &count), 0);
    // Both XML boxes are counted, the one ahead of the codestream and the one after it, and they
    // are numbered in file order.
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(JP2_Decompress_GetXML_Data(d, 0, &bytes, &length), 0);
    EXPECT_EQ(Text(bytes, length), "<first/>");
    ASSERT_EQ(JP2_Decompress_GetXML_Data(d, 1, &bytes, &length), 0);
    EXPECT_EQ(Text(bytes, length), "<late/>");
    ASSERT_EQ(JP2_Decompress_GetIP_Num(d, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(JP2_Decompress_GetIP_Data(d, 0, &bytes, &length), 0);
    EXPECT_EQ(Text(bytes, length), "rights");
    // The IPTC data travel in a 'uuid' box of their own.
    ASSERT_EQ(JP2_Decompress_GetUUID_Num(d, &count), 0);
    // One box from SetUUID_Data and one from SetIPTC_Data. The IPTC getters list the second one
    // again under their own numbering, where it is item 0.
    ASSERT_EQ(count, 2u);
    uint8_t id[16];
    ASSERT_EQ(JP2_Decompress_GetUUID_Id(d, 0, id), 0);
    EXPECT_EQ(std::memcmp(id, kPlainId, 16), 0);
    ASSERT_EQ(JP2_Decompress_GetUUID_Data(d, 0, &bytes, &length), 0);
    EXPECT_EQ(Text(bytes, length), "plain");
    ASSERT_EQ(JP2_Decompress_GetUUID_Id(d, 1, id), 0);
    EXPECT_EQ(std::memcmp(id, kIptcId, 16), 0);
    ASSERT_EQ(JP2_Decompress_GetIPTC_Num(d, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(JP2_Decompress_GetIPTC_Data(d, 0, &bytes, &length), 0);
    // The length 7 is needed here as well: a string built from the literal alone would stop at the
    // zero byte.
    EXPECT_EQ(Text(bytes, length), std::string("\x1c\x02\x05\x00\x02hi", 7));
    ASSERT_EQ(JP2_Decompress_GetUUID_Info_Num(d, &count), 0);
    ASSERT_EQ(count, 1u);
    uint8_t *got_ids = nullptr, *url = nullptr;
    uint16_t nu = 0;
    ASSERT_EQ(JP2_Decompress_GetUUID_Info_Data(d, 0, &got_ids, &nu, &url, &length), 0);
    ASSERT_EQ(nu, 2u);
    EXPECT_EQ(std::memcmp(got_ids, ids, 32), 0);
    EXPECT_EQ(Text(url, length), std::string("http://x/", 10));
    // Asking again lists nothing twice.
    for (auto num : {JP2_Decompress_GetXML_Num, JP2_Decompress_GetUUID_Num,
                     JP2_Decompress_GetIP_Num, JP2_Decompress_GetUUID_Info_Num}) {
        uint32_t before = 0, again = 0;
        ASSERT_EQ(num(d, &before), 0);
        ASSERT_EQ(num(d, &again), 0);
        EXPECT_EQ(before, again);
    }
}

// A palette image: the compressor takes the plain code of the space and the palette (its
// palette form is refused), and the decoder gives back the palette in channel order, its
// channels as colour 1 to 3, and the colour space as the palette form of sRGB.
TEST(DecompressReadback, CompressorPalette) {
    // Each column has its own depth: the 4095 in red needs all 12 bits (2^12 - 1), while green and
    // blue stay within 8. A reader that used one width for all columns would return wrong values.
    std::vector<uint32_t> red = {0, 255, 10, 4095}, green = {0, 128, 20, 7}, blue = {0, 1, 30, 2};
    uint8_t depths[3] = {12, 8, 8}, sign[3] = {0, 0, 0};
    uint32_t *cols[3] = {red.data(), green.data(), blue.data()};
    // Four entries in three columns. The structure only points at the local arrays, so they have
    // to live until Compress has returned.
    const JP2_Palette pal{4, 3, depths, sign, cols};
    sbtest::Image img;
    img.Resize(20, 10, 1, 2);
    // The 20 x 10 = 200 samples run through 0, 1, 2, 3 again and again. Each palette entry is
    // used, and each index fits both the 2-bit depth and the four entries.
    for (uint32_t n = 0; n < 200; ++n) img.samples[n] = uint16_t(n % 4);
    const std::vector<uint8_t> file = Compress(img, JP2_FORMAT_JP2, [&](jp2test::Session &s) {
        // The refused value must leave the session usable, because the same session then takes the
        // plain code and the palette and finishes the file.
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB + 1), JP2_ERR_PALETTE_COLOR);
        EXPECT_EQ(s.Set(JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB), 0);
        EXPECT_EQ(JP2_Compress_SetPalette(s.h, &pal), 0);
    });
    StartedDecoder s(file);
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_SRGB + 1));
    JP2_Palette *got = nullptr;
    ASSERT_EQ(JP2_Decompress_GetPalette(s.d(), &got), 0);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->entries, 4u);
    ASSERT_EQ(got->columns, 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(got->depths[c], depths[c]) << c;
        EXPECT_EQ(got->is_signed[c], 0) << c;
        for (uint32_t e = 0; e < 4; ++e) EXPECT_EQ(got->values[c][e], cols[c][e]) << c << " " << e;
    }
    JP2_ChannelDef *map = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(JP2_Decompress_GetChannelDefs(s.d(), &map, &count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(map[k].type, 0u);
        EXPECT_EQ(map[k].association, k + 1);
    }
    JP2_ColorSpecInfo *specs = nullptr;
    ASSERT_EQ(JP2_Decompress_GetColorSpec(s.d(), &count, &specs), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(specs[0].color, JP2_COLOR_SRGB + 1);
}

// The palette files of the shared data, all of enumerated sRGB, report its palette form.
TEST(DecompressReadback, SharedPaletteFilesReportThePaletteForm) {
    SB_REQUIRE_TESTDATA();
    for (const char *name :
         {"issue254.jp2", "issue104_jpxstream.jp2", "jpylyzer-palettedImage.jp2"}) {
        SCOPED_TRACE(name);
        StartedDecoder s(
            sbtest::ReadFileBytes(sbtest::TestDataPath(std::string("j2k/files/") + name)));
        ASSERT_EQ(s.rc(), 0);
        EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_SRGB + 1));
        uint32_t count = 0;
        JP2_ColorSpecInfo *specs = nullptr;
        ASSERT_EQ(JP2_Decompress_GetColorSpec(s.d(), &count, &specs), 0);
        // A file may carry more than one colour specification, so only the first one is checked
        // below.
        ASSERT_GE(count, 1u);
        EXPECT_EQ(specs[0].color, JP2_COLOR_SRGB + 1);
    }
}

// A restricted grey input profile: header, one tag (the grey tone curve) and the curve.
std::vector<uint8_t> GreyProfile() {
    // The sizes add up to 128 + 16 + 12 = 156 bytes. The tag table is a 4-byte count and one
    // 12-byte entry; the curve is a 4-byte type, 4 reserved bytes and a 4-byte count.
    constexpr uint32_t kHeader = 128, kTagTable = 4 + 12, kCurve = 12;
    std::vector<uint8_t> b(kHeader + kTagTable + kCurve, 0);
    // Writes 32 bits with the high byte first, as ICC profiles store numbers: the total size 156
    // becomes 00 00 00 9C.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(0, uint32_t(b.size()));
    // From here the header gets its device class, its data colour space, its connection space and
    // the 'acsp' signature at their fixed offsets. The other header bytes keep the zeros of the
    // vector.
    std::memcpy(&b[12], "scnr", 4);
    std::memcpy(&b[16], "GRAY", 4);
    std::memcpy(&b[20], "XYZ ", 4);
    std::memcpy(&b[36], "acsp", 4);
    put(kHeader, 1);
    std::memcpy(&b[kHeader + 4], "kTRC", 4);
    // The entry gives the curve's offset from the start of the profile, 128 + 16 = 144, and then
    // its size, 12. Both must follow if the table grows by a tag.
    put(kHeader + 8, kHeader + kTagTable);
    put(kHeader + 12, kCurve);
    std::memcpy(&b[kHeader + kTagTable], "curv", 4);
    put(kHeader + kTagTable + 8, 0);  // identity curve
    return b;
}

// ICC and Lab colour: the profile comes back byte for byte (a fresh copy each call), the Lab
// parameters as set.
TEST(DecompressReadback, CompressorIccAndLab) {
    const std::vector<uint8_t> profile = GreyProfile();
    const std::vector<uint8_t> icc =
        Compress(Gradient(16, 16, 1), JP2_FORMAT_JP2, [&](jp2test::Session &s) {
            EXPECT_EQ(JP2_Compress_SetICC(s.h, profile.data(), uint32_t(profile.size())), 0);
        });
    {
        StartedDecoder s(icc);
        ASSERT_EQ(s.rc(), 0);
        EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_ICC));
        uint8_t *bytes = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(JP2_Decompress_GetICC(s.d(), &bytes, &length), 0);
        // This has to be an ASSERT: it proves that the buffer holds the 156 bytes before the next
        // line writes to the first of them.
        ASSERT_EQ(std::vector<uint8_t>(bytes, bytes + length), profile);
        // If the getter handed out its own storage, this change would show up in the second call,
        // which must still match the profile.
        bytes[0] ^= 0xFF;  // the caller's copy
        ASSERT_EQ(JP2_Decompress_GetICC(s.d(), &bytes, &length), 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), profile);
        JP2_LabParams lab{};
        EXPECT_EQ(JP2_Decompress_GetLAB(s.d(), &lab), JP2_ERR_COLOR_SPACE);
    }
    // The seven values all differ, so a parameter that came back in another one's place would be
    // noticed.
    const JP2_LabParams want{100, 0, 170, 128, 200, 96, 0x00443530};
    const std::vector<uint8_t> lab =
        Compress(Gradient(16, 16, 3), JP2_FORMAT_JPX,
                 [&](jp2test::Session &s) { EXPECT_EQ(JP2_Compress_SetLAB(s.h, &want), 0); });
    StartedDecoder s(lab);
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_LAB));
    JP2_LabParams got{};
    ASSERT_EQ(JP2_Decompress_GetLAB(s.d(), &got), 0);
    // Compares the structures as a whole, so every parameter has to come back, not just the
    // ranges.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(JP2_Decompress_GetICC(s.d(), &bytes, &length), JP2_ERR_COLOR_SPACE);
}

// A JP2 file whose 'ihdr' lies beyond the first 64 KiB behind a large 'xml ' box: the count comes
// from the header, not from bytes 40 and 41 (inside the 'xml ' box, and 0 there).
TEST(DecompressReadback, HeaderBehindALargeBox) {
    // More than 65536, so this box alone pushes everything behind it past the first 64 KiB.
    constexpr uint32_t kXmlBytes = 70000;
    Jp2 j;
    j.nc = 3;
    // The last value, enumerated colour 16, is what has to read back as JP2_COLOR_SRGB below.
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 16}));
    Codestream cs;
    // In a bare codestream the component count sits at bytes 40 and 41: 2 for SOC, 6 for the
    // marker, length and capabilities of SIZ, and 32 for its eight size fields. In the file built
    // here those bytes belong to another box.
    cs.Soc().Siz(16, 16, 3).Cod().Qcd().Sot(0).Sod({0x00, 0x00, 0x00}).Eoc();
    const std::vector<uint8_t> plain = j.Make(cs.bytes);
    // Signature and 'ftyp' (32 bytes), then the 'xml ' box, then the rest.
    constexpr size_t kAfterFtyp = 32;
    std::vector<uint8_t> file(plain.begin(), plain.begin() + kAfterFtyp);
    // The box starts at 32, so its contents start at 32 + 8 = 40 and end at 70040. Bytes 40 and 41
    // are thus the first two zeros of the contents, and a count taken from there would be 0
    // instead of 3.
    Jp2::Box(file, "xml ", std::vector<uint8_t>(kXmlBytes, 0));
    file.insert(file.end(), plain.begin() + kAfterFtyp, plain.end());
    StartedDecoder s(file);
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(s.Get(JP2_PROP_COMPONENTS), 3u);
    EXPECT_EQ(s.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_SRGB));
    uint32_t count = 0;
    ASSERT_EQ(JP2_Decompress_GetXML_Num(s.d(), &count), 0);
    ASSERT_EQ(count, 1u);
    uint8_t *data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(JP2_Decompress_GetXML_Data(s.d(), 0, &data, &length), 0);
    // The full length shows that the contents are not cut at the 64 KiB mark either.
    EXPECT_EQ(length, kXmlBytes);
}

// Comments that opj_compress writes, and the XMP and IPTC boxes that exiftool adds after the
// codestream.
TEST(DecompressReadback, OpjCommentAndExiftoolBoxes) {
    SB_REQUIRE_TOOL("opj_compress");
    SB_REQUIRE_TOOL("exiftool");
    sbtest::TempDir dir;
    sbtest::Image img = Gradient(64, 64, 1);
    const std::string pgm = dir.File("in.pgm"), jp2 = dir.File("out.jp2");
    ASSERT_TRUE(sbtest::WritePnm(pgm, img));
    ASSERT_EQ(sbtest::RunTool("opj_compress -n 3 -C 'sparrow note' -i " + sbtest::ShellQuote(pgm) +
                              " -o " + sbtest::ShellQuote(jp2))
                  .exit_code,
              0);
    // exiftool changes the file in place, and -overwrite_original keeps it from leaving a backup
    // copy in the directory. The decoder must read the file only after this step.
    ASSERT_EQ(sbtest::RunTool("exiftool -q -overwrite_original '-XMP-dc:Title=sparrow title' "
                              "-IPTC:Keywords=sparrowkey " +
                              sbtest::ShellQuote(jp2))
                  .exit_code,
              0);
    StartedDecoder s(sbtest::ReadFileBytes(jp2));
    ASSERT_EQ(s.rc(), 0);
    JP2_Decompressor *d = s.d();
    uint32_t count = 0;
    ASSERT_EQ(JP2_Decompress_GetCOM_Num(d, &count), 0);
    ASSERT_EQ(count, 1u);
    uint16_t rcom = 0;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(JP2_Decompress_GetCOM_Data(d, 0, &rcom, &data, &length), 0);
    EXPECT_EQ(rcom, 1u);  // Latin text
    EXPECT_EQ(Text(data, length), "sparrow note");
    ASSERT_EQ(JP2_Decompress_GetUUID_Num(d, &count), 0);
    // One box for the XMP packet and one for the IPTC data; the IPTC getter below picks out only
    // the latter.
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(JP2_Decompress_GetIPTC_Num(d, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(JP2_Decompress_GetIPTC_Data(d, 0, &data, &length), 0);
    // A search and not an equality, because the keyword is wrapped in the record bytes that
    // exiftool writes around it.
    EXPECT_NE(Text(data, length).find("sparrowkey"), std::string::npos);
    // The other 'uuid' box holds the XMP packet.
    bool found = false;
    for (uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(JP2_Decompress_GetUUID_Data(d, k, &data, &length), 0);
        // Both boxes are searched, so the test does not depend on which of the two exiftool writes
        // first.
        found |= Text(data, length).find("sparrow title") != std::string::npos;
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(JP2_Decompress_GetCOM_Num(d, &count), 0);
    EXPECT_EQ(count, 1u);  // listed once
}

// Short items: a COM of Lcom 3 in a tile-part header (the main-header reader refuses one) has
// no comment; a last 'uuid' box that runs to the end holding only its identifier has no data;
// one cut inside its data gives the bytes present and JP2_WARN_TRUNCATED.
TEST(DecompressReadback, ItemsShorterThanTheirFixedFields) {
    Jp2 j;
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
    Codestream cs;
    // The segment holds one byte, so Lcom is 2 + 1 = 3, one byte short of the two-byte
    // registration value that should open a comment.
    cs.Soc().Siz(16, 16).Cod().Qcd().Sot(0).Segment(0xFF64, {0}).Sod({0x00}).Eoc();
    const std::vector<uint8_t> base = j.Make(cs.bytes);
    const std::vector<uint8_t> id(kPlainId, kPlainId + 16);
    struct Case {
        const char *name;
        // The value written to the box's length field when it is not -1. A length of 0 means that
        // the box runs to the end of the file.
        int64_t lbox;  // -1: the box's own size
        std::vector<uint8_t> contents;
        int32_t rc;
        std::string data;
    };
    std::vector<uint8_t> cut = id;
    cut.insert(cut.end(), {'a', 'b', 'c'});
    // In the first case the 16 bytes present are all identifier, which leaves 0 bytes of data and
    // is no error. In the second the box claims 8 + 16 + 100 = 124 bytes but the file ends after 8
    // + 19 = 27, so 3 of the 100 data bytes are there.
    const Case cases[] = {
        {"identifier only, to the end", 0, id, 0, ""},
        {"data cut short", 8 + 16 + 100, cut, JP2_WARN_TRUNCATED, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = base;
        // The box must be the last one in the file: one that runs to the end, or past it, would
        // swallow whatever followed.
        Jp2::Box(file, "uuid", c.contents, c.lbox);
        StartedDecoder s(file);
        // Even the box that is cut short does not stop the decoder from starting; the shortage is
        // reported by the getter that reads the data.
        ASSERT_EQ(s.rc(), 0);
        // The 9s are marks: the zeros expected below can only come from the getter, which must set
        // both results even for an item without content.
        uint16_t rcom = 9;
        uint8_t *data = nullptr;
        uint32_t length = 9;
        ASSERT_EQ(JP2_Decompress_GetCOM_Data(s.d(), 0, &rcom, &data, &length), 0);
        EXPECT_EQ(rcom, 0u);
        EXPECT_EQ(length, 0u);
        // Marked again, since the comment getter has just set the length to 0.
        length = 9;
        ASSERT_EQ(JP2_Decompress_GetUUID_Data(s.d(), 0, &data, &length), c.rc);
        EXPECT_EQ(Text(data, length), c.data);
    }
}

// Tiles declared 3 x 10^9 samples wide over a 16-sample image: the work rows follow the real
// tile, so the decoder opens in little memory.
TEST(DecompressReadback, TilesFarWiderThanTheImage) {
    // Above 2^31 - 1 = 2147483647 but within 32 unsigned bits, so arithmetic on signed 32-bit
    // numbers would overflow on it.
    constexpr uint32_t kTileWidth = 3000000000u;
    constexpr size_t kSmall = 1u << 20;
    Codestream cs;
    cs.Soc().Siz(16, 16, 1, 8, kTileWidth, kTileWidth).Cod().Qcd().Sot(0).Sod({0x00}).Eoc();
    StartedDecoder s(cs.bytes);
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(s.Get(JP2_PROP_TILE_WIDTH), kTileWidth);
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH), 16u);
    // One row of the declared width would take about 3 GB even at a byte per sample, so a peak
    // below 1 MiB shows that the buffers are sized by the part of the tile inside the image.
    EXPECT_LT(s.alloc().peak_bytes(), kSmall);
}

// Every metadata getter refuses a null result address with JP2_ERR_NULL_POINTER, and every one
// answers a dead handle with JP2_ERR_BAD_HANDLE.
TEST(DecompressReadback, MetadataGettersRefuseNullResults) {
    // A bare codestream has no XML, IP or UUID boxes, so item 0 of those kinds does not exist. The
    // getters must still answer with the null pointer error, which means that they check the
    // addresses before the item number.
    StartedDecoder s(Codestream::Minimal().bytes);
    ASSERT_EQ(s.rc(), 0);
    uint32_t n = 0;
    uint16_t r = 0;
    uint8_t *p = nullptr;
    // Each entry makes one call, with one result address replaced by null when the flag is set.
    // The other addresses stay valid, so the error can only come from that one.
    const std::vector<std::function<int32_t(JP2_Decompressor *, bool)>> calls = {
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetCOM_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetXML_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetIP_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetUUID_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetUUID_Info_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetIPTC_Num(d, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            // The data getters take several addresses, and the null moves between them: the
            // registration value here, the length for XML and UUID, the data pointer for IP and
            // IPTC, the identifier count for UUID info.
            return JP2_Decompress_GetCOM_Data(d, 0, null ? nullptr : &r, &p, &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetXML_Data(d, 0, &p, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetIP_Data(d, 0, null ? nullptr : &p, &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetUUID_Data(d, 0, &p, null ? nullptr : &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            return JP2_Decompress_GetIPTC_Data(d, 0, null ? nullptr : &p, &n);
        },
        [&](JP2_Decompressor *d, bool null) {
            // The same pointer serves for the identifiers and for the URL; this is harmless, as
            // the call is expected to fail and the results are not read.
            return JP2_Decompress_GetUUID_Info_Data(d, 0, &p, null ? nullptr : &r, &p, &n);
        },
    };
    // A handle that is not null but that no start call returned. It and the null handle must be
    // refused alike, with valid result addresses, so that the handle is the only thing wrong.
    uint32_t fake[16] = {};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i](s.d(), true), JP2_ERR_NULL_POINTER) << i;
        EXPECT_EQ(calls[i](reinterpret_cast<JP2_Decompressor *>(fake), false), JP2_ERR_BAD_HANDLE)
            << i;
        EXPECT_EQ(calls[i](nullptr, false), JP2_ERR_BAD_HANDLE) << i;
    }
}

// One getter call summed up as text, so that a call after a failure can be compared with one
// that never failed.
using Summary = std::function<std::string(JP2_Decompressor *, int32_t *rc)>;

// Joins the count and the contents of the items into one string. The XML boxes of the test below
// give "2|<x/>|<y/>". A failure at any item drops the whole text and leaves its code in *rc.
std::string Items(JP2_Decompressor *d, int32_t *rc, int32_t (*num)(JP2_Decompressor *, uint32_t *),
                  int32_t (*data)(JP2_Decompressor *, uint32_t, uint8_t **, uint32_t *)) {
    uint32_t n = 0;
    if ((*rc = num(d, &n)) != 0) return "";
    std::string out = std::to_string(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *p = nullptr;
        uint32_t length = 0;
        // Only negative results end the listing here, whereas the count call above must give
        // exactly 0.
        if ((*rc = data(d, i, &p, &length)) < 0) return "";
        out += "|" + Text(p, length);
    }
    return out;
}

// Writes "offset+length " for every packet, nested by tile, component, resolution, precinct and
// layer. A single packet position that differs after a failed attempt thus changes the string.
std::string PacketSummary(JP2_Decompressor *d, int32_t *rc) {
    JP2_Information *info = nullptr;
    if ((*rc = JP2_Decompress_GetInformation(d, &info)) != 0) return "";
    std::string out;
    for (uint32_t t = 0; t < info->tiles_across * info->tiles_down; ++t)
        for (uint32_t c = 0; c < info->components; ++c) {
            const JP2_TileComponentInfo &tc = info->tiles[t].components[c];
            // Inclusive bound: n decomposition levels give n + 1 resolutions, so a component with
            // 0 levels still has one.
            for (uint32_t r = 0; r <= tc.levels; ++r)
                for (uint32_t p = 0;
                     p < tc.resolutions[r].precincts_across * tc.resolutions[r].precincts_down; ++p)
                    for (uint32_t l = 0; l < info->tiles[t].layers; ++l)
                        out += std::to_string(tc.resolutions[r].precincts[p].offsets[l]) + "+" +
                               std::to_string(tc.resolutions[r].precincts[p].lengths[l]) + " ";
        }
    return out;
}

// For N = 1, 2, ... the N-th allocation of one call on a started decoder fails (once, and from
// then on): the call gives 0 or JP2_ERR_NO_MEMORY, the same call without the failure then gives
// what a call that never failed gives, and End releases everything.
TEST(DecompressReadback, AllocationFailureInEveryGetterAndInformation) {
    uint8_t ids[16] = {};
    // The two comments 'm' and 't' lie in different headers, so listing them means going beyond
    // the main header. Their summary is "2|1m|1t": the count, then the registration value and text
    // of each.
    Codestream tiles;  // two tile-parts, a COM in the second one's header
    tiles.Soc().Siz(16, 16).Cod().Qcd().Segment(0xFF64, Bytes({0, 1, 'm'}));
    tiles.Sot(0, 0, 0, 2).Sod({0x00}).Sot(0, 0, 1, 2).Segment(0xFF64, Bytes({0, 1, 't'}));
    tiles.Sod({}).Eoc();
    std::vector<uint8_t> file = Compress(
        Gradient(24, 16, 1), JP2_FORMAT_JP2,
        [&](jp2test::Session &s) {
            EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, U8("<x/>"), 4), 0);
            EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, ids, 1, U8("u"), 1), 0);
        },
        [](jp2test::Session &s) {
            // The only 'uuid' box of this file, so the "uuid", "uuid id" and "iptc" entries below
            // all read this one; the first and the last give "1|iptc".
            EXPECT_EQ(JP2_Compress_SetIPTC_Data(s.h, U8("iptc"), 4), 0);
            EXPECT_EQ(JP2_Compress_SetIP_Data(s.h, U8("ip"), 2), 0);
            EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, U8("<y/>"), 4), 0);
        });
    // Each entry keeps its own copy of the input, since every attempt starts a new decoder on it.
    const struct {
        const char *name;
        std::vector<uint8_t> file;
        Summary call;
    } calls[] = {
        {"information", file, PacketSummary},
        {"information, two tile-parts", tiles.bytes, PacketSummary},
        {"xml", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             return Items(d, rc, JP2_Decompress_GetXML_Num, JP2_Decompress_GetXML_Data);
         }},
        {"ip", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             return Items(d, rc, JP2_Decompress_GetIP_Num, JP2_Decompress_GetIP_Data);
         }},
        {"uuid", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             return Items(d, rc, JP2_Decompress_GetUUID_Num, JP2_Decompress_GetUUID_Data);
         }},
        {"iptc", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             return Items(d, rc, JP2_Decompress_GetIPTC_Num, JP2_Decompress_GetIPTC_Data);
         }},
        {"com", tiles.bytes,
         [](JP2_Decompressor *d, int32_t *rc) {
             // Written out instead of using Items because the comment getter has an extra result,
             // the registration value, and does not fit its signature.
             uint32_t n = 0;
             if ((*rc = JP2_Decompress_GetCOM_Num(d, &n)) != 0) return std::string();
             std::string out = std::to_string(n);
             for (uint32_t i = 0; i < n; ++i) {
                 uint16_t rcom = 0;
                 uint8_t *p = nullptr;
                 uint32_t length = 0;
                 if ((*rc = JP2_Decompress_GetCOM_Data(d, i, &rcom, &p, &length)) != 0)
                     return std::string();
                 out += "|" + std::to_string(rcom) + Text(p, length);
             }
             return out;
         }},
        {"uuid info", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             uint8_t *p = nullptr, *url = nullptr;
             uint16_t nu = 0;
             uint32_t length = 0;
             if ((*rc = JP2_Decompress_GetUUID_Info_Data(d, 0, &p, &nu, &url, &length)) != 0)
                 return std::string();
             // One identifier and the URL "u" give "1u". The identifier bytes themselves are not
             // part of the summary.
             return std::to_string(nu) + Text(url, length);
         }},
        {"uuid id", file,
         [](JP2_Decompressor *d, int32_t *rc) {
             uint8_t id[16] = {};
             *rc = JP2_Decompress_GetUUID_Id(d, 0, id);
             // Takes all 16 bytes, zeros included.
             return Text(id, 16);
         }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        std::string want;
        {
            // The reference comes from a decoder without failures, closed at the end of this block
            // before the attempts begin.
            StartedDecoder s(c.file);
            ASSERT_EQ(s.rc(), 0);
            int32_t rc = -1;
            want = c.call(s.d(), &rc);
            ASSERT_EQ(rc, 0);
            // The summaries return an empty string on failure, so an empty reference would make
            // the later comparisons worthless.
            ASSERT_FALSE(want.empty());
        }
        for (bool persistent : {false, true}) {
            // No upper bound is needed: the loop ends at the first n beyond the allocations the
            // call makes. With three allocations, n = 1 to 3 fail and n = 4 runs through and
            // breaks; a call that allocates nothing breaks at n = 1.
            for (uint64_t n = 1;; ++n) {
                StartedDecoder s(c.file);
                ASSERT_EQ(s.rc(), 0);
                // Counted from the allocations already made, so the ones of the start call are
                // passed over and n = 1 is the first allocation of the getter itself.
                s.alloc().FailAt(s.alloc().allocations() + n, persistent);
                int32_t rc = -1;
                const std::string got = c.call(s.d(), &rc);
                const bool failed = s.alloc().failures() != 0;
                // Switched off before the repeated call below; in the persistent round that call
                // would otherwise fail too.
                s.alloc().FailAt(0);
                if (!failed) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(got, want);
                    break;
                }
                // Once an allocation has really failed, the call has to report it; a result of 0
                // is accepted only in the branch above, where none failed.
                EXPECT_EQ(rc, JP2_ERR_NO_MEMORY) << n;
                // The repeat runs on the same decoder, so a half-built list or table left by the
                // failed call would show as a missing or doubled item. It also overwrites rc,
                // which the next line checks.
                EXPECT_EQ(c.call(s.d(), &rc), want) << n;
                EXPECT_EQ(rc, 0) << n;
                // Leaves the whole test at the first n that goes wrong, so that one fault is not
                // reported again for each later n.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

}  // namespace
