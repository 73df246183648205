// The metadata getters on hand-built files: COM segments of the main and tile-part headers in
// order, 'xml ' boxes of length 0 and cut short, 'uinf' locations, IPTC 'uuid' boxes picked out
// by identifier, index and null-address refusals, and each item listed once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "jp2_decompress.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace {

using jp2test::Bytes;
using jp2test::Codestream;
using jp2test::Jp2;

// Owns the file bytes, the allocator and the decoder of one test. The decoder calls back into
// files_ and alloc_ through the pointers given to Start, so both must outlive it: the destructor
// body ends the decoder before any member is destroyed.
class Started {
  public:
    explicit Started(const std::vector<uint8_t> &bytes) {
        // The bytes go in before Start, which reads them through the Jp2Read callback.
        files_.File() = bytes;
        // The result is kept, not asserted, so a test checks rc() before it uses d().
        rc_ = JP2_Decompress_Start(&d_, sbtest::CountingAllocator::Jp2Alloc, alloc_.jp2_user(),
                                   sbtest::CountingAllocator::Jp2Free, alloc_.jp2_user(),
                                   sbtest::MemoryFiles::Jp2Read, files_.jp2_user());
    }
    // A copy would end the same decoder twice, and its callbacks would still point into the first
    // object.
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started() {
        // A Start that left no handle skips End but still gets the leak check, which comes last
        // because End has to release the decoder's blocks first.
        if (d_) EXPECT_EQ(JP2_Decompress_End(d_), 0);
        EXPECT_EQ(alloc_.live_blocks(), 0u) << "decoder leaked";
    }
    int32_t rc() const { return rc_; }
    JP2_Decompressor *d() { return d_; }

  private:
    sbtest::MemoryFiles files_;
    sbtest::CountingAllocator alloc_;
    JP2_Decompressor *d_ = nullptr;
    int32_t rc_ = 0;
};

// Payload of a COM segment: the registration value in two bytes, high byte first, then the text.
// The high byte is fixed at 0, so rcom must stay below 256.
std::vector<uint8_t> Com(int rcom, const std::string &text) {
    std::vector<uint8_t> b = Bytes({0, rcom});
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The length alone bounds the text, so no terminating zero is needed and a length of 0 gives an
// empty string.
std::string Text(const uint8_t *p, uint32_t n) {
    return std::string(p, p + n);
}

// Two segments sit in the main header and one in the second tile-part's header, so the count of 3
// is reached only by going on past the first tile-part's data.
TEST(MetadataGetters, ComSegmentsOfEveryHeader) {
    Codestream cs;
    cs.Soc().Siz(16, 16).Cod().Qcd().Segment(0xFF64, Com(1, "first"));
    cs.Segment(0xFF64, {});  // Lcom 2: no registration, no bytes
    cs.Sot(0, 0, 0, 2).Sod({0, 0, 0, 0});
    cs.Sot(0, 0, 1, 2).Segment(0xFF64, Com(0, "tile")).Sod({});
    cs.Eoc();
    Started s(cs.bytes);
    ASSERT_EQ(s.rc(), 0);
    for (int pass = 0; pass < 2; ++pass) {  // a second scan lists nothing again
        uint32_t count = 0;
        ASSERT_EQ(JP2_Decompress_GetCOM_Num(s.d(), &count), 0);
        ASSERT_EQ(count, 3u);
    }
    struct Expect {
        uint16_t rcom;
        std::string text;
    } expect[] = {{1, "first"}, {0, ""}, {0, "tile"}};
    for (uint32_t i = 0; i < 3; ++i) {
        // 9 and 99 match no expected row, so an output left unwritten fails the comparison.
        uint16_t rcom = 9;
        uint8_t *data = nullptr;
        uint32_t length = 99;
        ASSERT_EQ(JP2_Decompress_GetCOM_Data(s.d(), i, &rcom, &data, &length), 0) << i;
        EXPECT_EQ(rcom, expect[i].rcom) << i;
        EXPECT_EQ(Text(data, length), expect[i].text) << i;
    }
    uint16_t rcom = 0;
    uint8_t *data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(JP2_Decompress_GetCOM_Data(s.d(), 3, &rcom, &data, &length), JP2_ERR_METADATA_INDEX);
    // Index 0 is valid here, so the null address alone causes the refusal.
    EXPECT_EQ(JP2_Decompress_GetCOM_Data(s.d(), 0, nullptr, &data, &length), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetCOM_Num(s.d(), nullptr), JP2_ERR_NULL_POINTER);
}

// Contents of a 'uuid' box: 16 identifier bytes, then the payload. A first byte of 0x33 selects
// the full identifier the IPTC getter looks for; other values are repeated 16 times.
std::vector<uint8_t> Uuid(uint8_t first, const std::string &payload) {
    std::vector<uint8_t> b(16, first);
    if (first == 0x33)
        b = Bytes({0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23, 0xA0, 0xBA, 0xF1, 0xA3, 0xE0,
                   0x97, 0xAD, 0x38});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(MetadataGetters, BoxesBeforeAndAfterTheCodestream) {
    Jp2 j;
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
    Jp2::Box(j.boxes, "xml ", Bytes({'<', 'a', '/', '>'}));
    Jp2::Box(j.boxes, "uuid", Uuid(0x01, "plain"));
    Jp2::Box(j.boxes, "jp2i", Bytes({'i', 'p'}));
    // 'uinf': 'ulst' of two identifiers, 'url ' of the location "a" with its zero.
    std::vector<uint8_t> ulst = Bytes({0, 2});
    // Two identifiers of 16 bytes, numbered 0 to 31 throughout, so ids[31] == 31 below shows that
    // the second follows the first directly.
    for (int k = 0; k < 32; ++k) ulst.push_back(uint8_t(k));
    // Four bytes precede the location in 'url '. The getter leaves them out but counts the closing
    // zero: 6 - 4 = 2 bytes.
    std::vector<uint8_t> uinf, url = Bytes({0, 0, 0, 0, 'a', 0});
    Jp2::Box(uinf, "ulst", ulst);
    Jp2::Box(uinf, "url ", url);
    Jp2::Box(j.boxes, "uinf", uinf);
    std::vector<uint8_t> file = j.Make(Codestream::Minimal().bytes);
    Jp2::Box(file, "uuid", Uuid(0x33, "iptc"));
    // This box must be appended last, since a length of 0 would make anything after it part of its
    // contents.
    Jp2::Box(file, "xml ", Bytes({'<', 'b', '/', '>'}), 0);  // runs to the end
    Started s(file);
    ASSERT_EQ(s.rc(), 0);
    uint32_t n = 0;
    ASSERT_EQ(JP2_Decompress_GetXML_Num(s.d(), &n), 0);
    ASSERT_EQ(n, 2u);
    uint8_t *data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(JP2_Decompress_GetXML_Data(s.d(), 0, &data, &length), 0);
    EXPECT_EQ(Text(data, length), "<a/>");
    ASSERT_EQ(JP2_Decompress_GetXML_Data(s.d(), 1, &data, &length), 0);
    EXPECT_EQ(Text(data, length), "<b/>");
    EXPECT_EQ(JP2_Decompress_GetXML_Data(s.d(), 2, &data, &length), JP2_ERR_METADATA_INDEX);
    // data still pointed at "<b/>" before the refused call, so null shows that a bad index clears
    // it.
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(JP2_Decompress_GetIP_Num(s.d(), &n), 0);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(JP2_Decompress_GetIP_Data(s.d(), 0, &data, &length), 0);
    EXPECT_EQ(Text(data, length), "ip");
    ASSERT_EQ(JP2_Decompress_GetUUID_Num(s.d(), &n), 0);
    ASSERT_EQ(n, 2u);
    uint8_t id[16] = {};
    ASSERT_EQ(JP2_Decompress_GetUUID_Id(s.d(), 1, id), 0);
    EXPECT_EQ(id[0], 0x33);
    EXPECT_EQ(JP2_Decompress_GetUUID_Id(s.d(), 0, nullptr), JP2_ERR_NULL_POINTER);
    ASSERT_EQ(JP2_Decompress_GetUUID_Data(s.d(), 0, &data, &length), 0);
    EXPECT_EQ(Text(data, length), "plain");
    // IPTC boxes have their own numbering: the box at UUID index 1 is IPTC index 0, and IPTC index
    // 1 is already out of range.
    ASSERT_EQ(JP2_Decompress_GetIPTC_Num(s.d(), &n), 0);
    ASSERT_EQ(n, 1u);
    ASSERT_EQ(JP2_Decompress_GetIPTC_Data(s.d(), 0, &data, &length), 0);
    EXPECT_EQ(Text(data, length), "iptc");
    EXPECT_EQ(JP2_Decompress_GetIPTC_Data(s.d(), 1, &data, &length), JP2_ERR_METADATA_INDEX);
    ASSERT_EQ(JP2_Decompress_GetUUID_Info_Num(s.d(), &n), 0);
    ASSERT_EQ(n, 1u);
    uint8_t *ids = nullptr, *location = nullptr;
    uint16_t nu = 0;
    ASSERT_EQ(JP2_Decompress_GetUUID_Info_Data(s.d(), 0, &ids, &nu, &location, &length), 0);
    ASSERT_EQ(nu, 2u);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[31], 31);
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(location[0], 'a');
    EXPECT_EQ(location[1], 0);
}

TEST(MetadataGetters, CutBoxesReturnWhatThereIs) {
    struct Case {
        const char *name;
        int declared_extra;  // bytes the last box's length promises beyond the file
        uint16_t nu;         // identifiers the 'ulst' declares
        uint32_t ids_present;
        // Expected from the data getter; Start returns 0 in both cases.
        int32_t rc;
    } cases[] = {
        {"xml cut", 100, 0, 0, JP2_WARN_TRUNCATED},
        {"ulst declares more than it holds", 0, 1000, 1, 0},
    };
    for (const Case &c : cases) {
        Jp2 j;
        Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
        std::vector<uint8_t> file = j.Make(Codestream::Minimal().bytes);
        // A zero nu also selects the 'xml ' case.
        if (c.nu == 0) {
            // Declares 8 + 2 + 100 = 110 bytes where 10 are present, so the getter returns the two
            // payload bytes with a warning.
            Jp2::Box(file, "xml ", Bytes({'<', 'c'}), 8 + 2 + c.declared_extra);
            Started s(file);
            ASSERT_EQ(s.rc(), 0) << c.name;
            uint8_t *data = nullptr;
            uint32_t length = 0;
            EXPECT_EQ(JP2_Decompress_GetXML_Data(s.d(), 0, &data, &length), c.rc) << c.name;
            EXPECT_EQ(Text(data, length), "<c") << c.name;
        } else {
            // 1000 is written as the bytes 3 and 232, yet only 16 bytes follow: one whole
            // identifier, which is the count the getter must report.
            std::vector<uint8_t> ulst = Bytes({int(c.nu >> 8), int(c.nu & 0xFF)});
            for (int k = 0; k < 16; ++k) ulst.push_back(uint8_t(k + 1));
            std::vector<uint8_t> uinf;
            Jp2::Box(uinf, "ulst", ulst);
            Jp2::Box(file, "uinf", uinf);
            Started s(file);
            ASSERT_EQ(s.rc(), 0) << c.name;
            uint8_t *ids = nullptr, *location = nullptr;
            uint16_t nu = 0;
            // This 'uinf' has no 'url ' box, so the getter must replace the 7 with 0 and still
            // succeed.
            uint32_t length = 7;
            EXPECT_EQ(JP2_Decompress_GetUUID_Info_Data(s.d(), 0, &ids, &nu, &location, &length),
                      c.rc)
                << c.name;
            EXPECT_EQ(nu, c.ids_present) << c.name;
            EXPECT_EQ(ids[15], 16) << c.name;
            EXPECT_EQ(length, 0u) << c.name;
        }
    }
}

}  // namespace
