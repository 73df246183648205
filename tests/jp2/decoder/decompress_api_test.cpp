// The exported decoder calls on hand-made codestreams and JP2 files: start-up refusals, the
// property table, scale factors, the output channel map, resolutions, colour getters, null
// result addresses, and allocation or release failures at every point of start and end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder_fixture.h"
#include "jp2/common/coding_params.h"
#include "jp2_decompress.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace {

using jp2test::Bytes;
using jp2test::Codestream;
using jp2test::Jp2;

// A decoder started through the public call on bytes in memory; End checked and no block left.
class Started {
  public:
    // The result of the start is kept rather than asserted, so that the same class serves the
    // refusal tests. A nonzero fail_at makes that allocation, counted from 1, fail during the
    // start; 0 lets them all succeed.
    explicit Started(const std::vector<uint8_t> &bytes, uint64_t fail_at = 0) {
        files_.File() = bytes;
        alloc_.FailAt(fail_at);
        rc_ = JP2_Decompress_Start(&d_, sbtest::CountingAllocator::Jp2Alloc, alloc_.jp2_user(),
                                   sbtest::CountingAllocator::Jp2Free, alloc_.jp2_user(),
                                   sbtest::MemoryFiles::Jp2Read, files_.jp2_user());
        // Disarmed once the start is over, so that a failure meant for the start cannot hit a
        // later call of the test.
        alloc_.FailAt(0);
    }
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    // Runs after a refused start too: with no handle there is nothing to end, and the start must
    // have released its own blocks. The body comes before the members are destroyed, so the
    // allocator and the input are still there while End runs.
    ~Started() {
        if (d_) EXPECT_EQ(JP2_Decompress_End(d_), 0);
        EXPECT_EQ(alloc_.live_blocks(), 0u) << "decoder leaked";
    }
    int32_t rc() const { return rc_; }
    JP2_Decompressor *d() { return d_; }
    // The value starts at 12345 so that a getter which leaves the result untouched shows up; the
    // table test expects 0 after a refusal. Without an rc address the return code is dropped and
    // the caller sees only the value.
    JP2_Value Get(int32_t id, int32_t tile = 0, int32_t channel = 0, int32_t *rc = nullptr) {
        JP2_Value v = 12345;
        const int32_t r = JP2_Decompress_GetProp(d_, id, &v, tile, channel);
        if (rc) *rc = r;
        return v;
    }
    sbtest::CountingAllocator &alloc() { return alloc_; }

  private:
    sbtest::MemoryFiles files_;
    sbtest::CountingAllocator alloc_;
    JP2_Decompressor *d_ = nullptr;
    int32_t rc_ = 0;
};

// Gives the property test a real function address to store as the abort callback and compare when
// it is read back.
int32_t Unused(JP2_Value) {
    return 0;
}

// A COD with the component transform flag (SGcod byte 4) set.
Codestream &CodWithTransform(Codestream &cs) {
    // The ten bytes are the default body of Cod() except for the fifth, which Cod() fixes at 0.
    // Segment adds the length, 12.
    return cs.Segment(0xFF52, {0, 0, 0, 1, 1, 0, 4, 4, 0, 1});
}

// SIZ of three components whose depths and sampling are given.
Codestream &Siz3(Codestream &cs, const uint8_t depth[3], const uint8_t xr[3]) {
    // The grid is 16 x 16 in a single tile, and the length is 38 plus three bytes for each of the
    // three components. Depths are stored less 1, so 12 bits become the byte 11; xr sets only the
    // horizontal sampling, the vertical one stays 1.
    cs.Marker(0xFF51).U16(38 + 9).U16(0).U32(16).U32(16).U32(0).U32(0);
    cs.U32(16).U32(16).U32(0).U32(0).U16(3);
    for (int c = 0; c < 3; ++c) cs.U8(depth[c] - 1u).U8(xr[c]).U8(1);
    return cs;
}

TEST(DecompressStart, ArgumentsAndInputRefusals) {
    sbtest::MemoryFiles files;
    files.File() = Codestream::Minimal().bytes;
    EXPECT_EQ(JP2_Decompress_Start(nullptr, nullptr, 0, nullptr, 0, sbtest::MemoryFiles::Jp2Read,
                                   files.jp2_user()),
              JP2_ERR_NULL_POINTER);
    // A non-null starting value, never used as a decoder, so that the null check below proves that
    // the refused start cleared the handle.
    JP2_Decompressor *d = reinterpret_cast<JP2_Decompressor *>(&files);
    EXPECT_EQ(JP2_Decompress_Start(&d, nullptr, 0, nullptr, 0, nullptr, 0),
              JP2_ERR_NO_READ_CALLBACK);
    EXPECT_EQ(d, nullptr);
    // Null allocation and release callbacks: the C heap.
    ASSERT_EQ(JP2_Decompress_Start(&d, nullptr, 0, nullptr, 0, sbtest::MemoryFiles::Jp2Read,
                                   files.jp2_user()),
              0);
    EXPECT_EQ(JP2_Decompress_End(d), 0);
    EXPECT_EQ(JP2_Decompress_End(nullptr), JP2_ERR_BAD_HANDLE);

    // Each stream below breaks one condition of the component transform and keeps the others: two
    // components instead of three, then a 12-bit third component, then a second component sampled
    // at half the width.
    const uint8_t same[3] = {8, 8, 8}, mixed[3] = {8, 8, 12}, one[3] = {1, 1, 1},
                  sub[3] = {1, 2, 1};
    Codestream two;
    two.Soc().Siz(16, 16, 2);
    CodWithTransform(two).Qcd().Sot(0).Sod({0}).Eoc();
    Codestream depths;
    Siz3(depths.Soc(), mixed, one);
    CodWithTransform(depths).Qcd().Sot(0).Sod({0}).Eoc();
    Codestream sampling;
    Siz3(sampling.Soc(), same, sub);
    CodWithTransform(sampling).Qcd().Sot(0).Sod({0}).Eoc();
    Codestream zero = Codestream::Minimal();
    // Bytes 40 and 41 are Csiz: two bytes of SOC, then marker, length and Rsiz up to byte 7, then
    // eight 32-bit sizes and offsets up to byte 39. The segment length still fits one component,
    // so only the count is wrong.
    zero.bytes[40] = zero.bytes[41] = 0;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int32_t rc;
    } cases[] = {
        {"30 bytes, not a JP2 file", std::vector<uint8_t>(30, 0x11), JP2_ERR_SHORT_STREAM},
        {"Csiz 0", zero.bytes, JP2_ERR_COMPONENT_COUNT},
        {"transform over two components", two.bytes, JP2_ERR_COMPONENT_COUNT},
        {"transform over depths 8, 8, 12", depths.bytes, JP2_ERR_DEPTH},
        {"transform over unequal sampling", sampling.bytes, JP2_ERR_MCT_COMPONENTS},
    };
    for (const Case &c : cases) {
        // The destructor adds a leak check to each refusal, so a start that gives up half way must
        // have released what it took.
        Started s(c.bytes);
        EXPECT_EQ(s.rc(), c.rc) << c.name;
    }
}

TEST(DecompressStart, BareCodestreamColourCode) {
    // With no JP2 boxes there is no 'colr' to read, so the colour space has to come from the
    // codestream itself: grey for one component, sRGB for three with the component transform on.
    Started grey(Codestream::Minimal().bytes);
    ASSERT_EQ(grey.rc(), 0);
    EXPECT_EQ(grey.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_GREY));
    const uint8_t same[3] = {8, 8, 8}, one[3] = {1, 1, 1};
    Codestream cs;
    Siz3(cs.Soc(), same, one);
    CodWithTransform(cs).Qcd().Sot(0).Sod({0}).Eoc();
    Started rgb(cs.bytes);
    ASSERT_EQ(rgb.rc(), 0);
    EXPECT_EQ(rgb.Get(JP2_PROP_COLOR_SPACE), JP2_Value(JP2_COLOR_SRGB));
}

// Every allocation of Start fails in turn, and every release callback of End: the code stated,
// no block left, and End clean on whatever handle was published.
TEST(DecompressStart, AllocationAndReleaseFailures) {
    // End has to hand back the callback's own code, so this value is expected to come through
    // unchanged.
    constexpr int32_t kReleaseFailure = -77;
    Jp2 j;
    // The 'colr' body is method 1 (enumerated), precedence 0, approximation 0 and then the 32-bit
    // space, here 17 for grey. The box makes the start read colour data as well as the codestream.
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
    const std::vector<uint8_t> file = j.Make(Codestream::Minimal().bytes);
    uint64_t total = 0;
    {
        // A run without failures counts the allocations of the start, which bounds the loop below.
        // The scope ends this decoder before the failing ones are made.
        Started s(file);
        ASSERT_EQ(s.rc(), 0);
        total = s.alloc().allocations();
    }
    ASSERT_GT(total, 0u);
    for (uint64_t n = 1; n <= total; ++n) {
        Started s(file, n);
        // Either code is accepted, since the test does not pin down which allocation reports
        // which. The destructor of s then ends any handle that was published and expects no live
        // block.
        EXPECT_TRUE(s.rc() == JP2_ERR_NO_MEMORY || s.rc() == JP2_ERR_LIMIT) << n;
    }
    // The number of releases made by End is not known beforehand, so n grows until End succeeds,
    // which means that the armed release was never reached and all of them have been tried.
    for (uint64_t n = 1;; ++n) {
        sbtest::MemoryFiles files;
        files.File() = file;
        // A plain allocator and handle are used instead of Started, whose destructor expects End
        // to succeed the first time.
        sbtest::CountingAllocator alloc;
        JP2_Decompressor *d = nullptr;
        ASSERT_EQ(JP2_Decompress_Start(&d, sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                       sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(),
                                       sbtest::MemoryFiles::Jp2Read, files.jp2_user()),
                  0);
        // An information pass and the metadata lists first, so that End has more to release.
        JP2_Information *info = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(JP2_Decompress_GetInformation(d, &info), 0);
        ASSERT_EQ(JP2_Decompress_GetXML_Num(d, &count), 0);
        // The allocator counts releases from its creation, and the calls above may have made some
        // already. Adding n to that base makes n = 1 the first release of End itself.
        const uint64_t frees = alloc.frees();
        alloc.FailFreeAt(frees + n, kReleaseFailure);
        // The blocks alive before End are the releases it has to make, the handle block included.
        // The comparison below uses this to tell whether the handle was given up too.
        const uint64_t blocks = alloc.live_blocks();
        const int32_t rc = JP2_Decompress_End(d);
        if (rc == 0) {
            EXPECT_EQ(alloc.live_blocks(), 0u) << n;
            break;
        }
        EXPECT_EQ(rc, kReleaseFailure) << n;
        // A failing callback still counts as a release, and End carries on past it. With six
        // blocks alive, a failure on releases 1 to 5 gives five releases and keeps the handle,
        // while a failure on the sixth gives six and leaves nothing. In that second case d no
        // longer points to a live block, so it must not be used again.
        if (alloc.frees() - frees == blocks) {
            // The handle block itself was the last release: nothing is left.
            EXPECT_EQ(alloc.live_blocks(), 0u) << n;
            continue;
        }
        // The first failure is returned with the handle block kept; only End accepts it then,
        // and a second End releases it.
        EXPECT_EQ(alloc.live_blocks(), 1u) << n;
        JP2_Value v = 0;
        EXPECT_EQ(JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &v, 0, 0), JP2_ERR_BAD_HANDLE);
        // The armed release has already gone by, so this call meets a working callback and has
        // only the handle block left to release.
        EXPECT_EQ(JP2_Decompress_End(d), 0) << n;
        EXPECT_EQ(alloc.live_blocks(), 0u) << n;
        EXPECT_EQ(alloc.bad_frees(), 0u) << n;
    }
}

// Every property id, read and written on a one-tile 8-bit grey codestream of 64 x 32
// code-blocks.
TEST(DecompressProps, GetAndSetTable) {
    // Each value differs from the usual default where it can, so that a property reading the wrong
    // field is noticed: progression 2, 3 layers, 1 level, 3 guard bits. The code-block exponents
    // are stored less 2, so 4 gives 2^6 = 64 across and 3 gives 2^5 = 32 down.
    Codestream cs;
    cs.Soc().Siz(40, 24, 1, 8, 0, 0, 0, 0, 0, 0).Cod(2, 3, 1, 4, 3, 0x12, 1).Qcd(1, 3);
    cs.Sot(0).Sod({0}).Eoc();
    Started s(cs.bytes);
    ASSERT_EQ(s.rc(), 0);
    // For each property, the code and value of a read and the code of a write. The value counts
    // only when get_rc is 0. Rows run in order on one decoder, so an accepted write stays in force
    // for the rows after it.
    struct Case {
        int32_t id;
        int32_t get_rc;
        JP2_Value value;
        int32_t set_rc;
    } cases[] = {
        {JP2_PROP_WIDTH, 0, 40, JP2_ERR_READ_ONLY},
        {JP2_PROP_HEIGHT, 0, 24, JP2_ERR_READ_ONLY},
        {JP2_PROP_COMPONENTS, 0, 1, JP2_ERR_READ_ONLY},
        {JP2_PROP_BITDEPTH, 0, 8, JP2_ERR_READ_ONLY},
        {JP2_PROP_SIGNED, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_TILE_WIDTH, 0, 40, JP2_ERR_READ_ONLY},
        {JP2_PROP_TILE_HEIGHT, 0, 24, JP2_ERR_READ_ONLY},
        {JP2_PROP_TILES, 0, 1, JP2_ERR_PROPERTY},
        {JP2_PROP_FILE_FORMAT, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_GRID_WIDTH, 0, 40, JP2_ERR_READ_ONLY},
        {JP2_PROP_GRID_HEIGHT, 0, 24, JP2_ERR_READ_ONLY},
        {JP2_PROP_IMAGE_OFFSET_X, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_IMAGE_OFFSET_Y, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_TILE_OFFSET_X, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_TILE_OFFSET_Y, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_COLOR_SPACE, 0, JP2_COLOR_GREY, 0},
        {JP2_PROP_BYTE_ORDER, 0, JP2_Value(JP2_Codec_HostByteOrder()), 0},
        {JP2_PROP_OUTPUT_BUFFER_SIZE, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_REDUCE, JP2_ERR_PROPERTY, 0, 0},
        {JP2_PROP_EXPAND, JP2_ERR_PROPERTY, 0, 0},
        {JP2_PROP_CACHE_INPUT, JP2_ERR_PROPERTY, 0, 0},
        {JP2_PROP_INPUT_CALLBACK, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_INPUT_USER, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_WRITE_CALLBACK, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_WRITE_USER, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_OUTPUT_CALLBACK, 0, 0, 0},
        {JP2_PROP_OUTPUT_USER, 0, 0, 0},
        {JP2_PROP_ABORT_CALLBACK, 0, 0, 0},
        {JP2_PROP_ABORT_USER, 0, 0, 0},
        {JP2_PROP_SOP_EPH, 0, 0, JP2_ERR_READ_ONLY},
        {JP2_PROP_PROGRESSION, 0, 2, JP2_ERR_READ_ONLY},
        {JP2_PROP_LAYERS, 0, 3, JP2_ERR_READ_ONLY},
        {JP2_PROP_TARGET_SIZE, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_PROPERTY},
        {64, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_PROPERTY},
        {JP2_PROP_VISUAL_WEIGHTING, JP2_ERR_ENCODER_ONLY, 0, JP2_ERR_ENCODER_ONLY},
        {JP2_PROP_STEP_MODE, JP2_ERR_PROPERTY, 0, JP2_ERR_PROPERTY},
        {JP2_PROP_GUARD_BITS, 0, 3, JP2_ERR_READ_ONLY},
        {JP2_PROP_REVERSIBLE, 0, 1, JP2_ERR_READ_ONLY},
        {JP2_PROP_LEVELS, 0, 1, JP2_ERR_READ_ONLY},
        {JP2_PROP_CBLK_WIDTH, 0, 64, JP2_ERR_READ_ONLY},
        {JP2_PROP_CBLK_HEIGHT, 0, 32, JP2_ERR_READ_ONLY},
        {JP2_PROP_CBLK_STYLE, 0, 0x12, JP2_ERR_READ_ONLY},
        {JP2_PROP_QUANT_STYLE, JP2_ERR_PROPERTY, 0, JP2_ERR_READ_ONLY},
        {0, JP2_ERR_PROPERTY, 0, JP2_ERR_PROPERTY},
        {999, JP2_ERR_PROPERTY, 0, JP2_ERR_PROPERTY},
    };
    for (const Case &c : cases) {
        int32_t rc = 0;
        const JP2_Value v = s.Get(c.id, 0, 0, &rc);
        EXPECT_EQ(rc, c.get_rc) << "get " << c.id;
        // After a refused read the result must be 0, not the 12345 that Get put there, so GetProp
        // has to clear it.
        EXPECT_EQ(v, rc == 0 ? c.value : 0) << "get " << c.id;
        // The row's own value is written back, except for the two scale factors: their value
        // column is 0, which would be refused as JP2_ERR_VALUE. Factor 1 is accepted and leaves
        // the image size as it is.
        const JP2_Value set = c.id == JP2_PROP_COLOR_SPACE                         ? JP2_COLOR_GREY
                              : c.id == JP2_PROP_REDUCE || c.id == JP2_PROP_EXPAND ? 1
                                                                                   : c.value;
        EXPECT_EQ(JP2_Decompress_SetProp(s.d(), c.id, set), c.set_rc) << "set " << c.id;
    }
    // Stored values come back.
    const JP2_Value user = 0xABCDEF;
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_ABORT_USER, user), 0);
    // Callbacks travel through the property calls as integers, so the function's address is cast
    // on the way in and the same cast gives the value to compare.
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_ABORT_CALLBACK,
                                     reinterpret_cast<JP2_Value>(&Unused)),
              0);
    EXPECT_EQ(s.Get(JP2_PROP_ABORT_USER), user);
    EXPECT_EQ(s.Get(JP2_PROP_ABORT_CALLBACK), reinterpret_cast<JP2_Value>(&Unused));
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_BYTE_ORDER, 1), 0);
    EXPECT_EQ(s.Get(JP2_PROP_BYTE_ORDER), 1u);
}

TEST(DecompressProps, IndexChecksAndValueRefusals) {
    Started s(Codestream::Minimal().bytes);
    ASSERT_EQ(s.rc(), 0);
    int32_t rc = 0;
    // Which indices are checked depends on the property. The abort callback has nothing to do with
    // tiles, yet tile -1 is refused.
    s.Get(JP2_PROP_ABORT_CALLBACK, -1, 0, &rc);
    EXPECT_EQ(rc, JP2_ERR_TILE_INDEX);
    // Both indices are wrong here, and the channel is the one reported.
    s.Get(JP2_PROP_WIDTH, -1, 1, &rc);
    EXPECT_EQ(rc, JP2_ERR_COMPONENT_INDEX);
    s.Get(JP2_PROP_WIDTH, -1, 0, &rc);  // the tile is not looked at
    EXPECT_EQ(rc, 0);
    // The component count belongs to the whole image, so neither tile 7 nor channel 9 is refused.
    s.Get(JP2_PROP_COMPONENTS, 7, 9, &rc);
    EXPECT_EQ(rc, 0);
    s.Get(999, 0, 3, &rc);  // channel checked before the id
    EXPECT_EQ(rc, JP2_ERR_COMPONENT_INDEX);
    EXPECT_EQ(JP2_Decompress_GetProp(s.d(), JP2_PROP_WIDTH, nullptr, 0, 0), JP2_ERR_NULL_POINTER);
    JP2_Value v = 0;
    EXPECT_EQ(JP2_Decompress_GetProp(nullptr, JP2_PROP_WIDTH, &v, 0, 0), JP2_ERR_BAD_HANDLE);
    EXPECT_EQ(JP2_Decompress_SetProp(nullptr, JP2_PROP_REDUCE, 1), JP2_ERR_BAD_HANDLE);
    // The codes separate two kinds of refusal. Colour space 25 and the factors 0, 3 and 6, which
    // are not powers of two, are bad values in themselves. sRGB on a one-component image and an
    // expansion by 64 are well-formed values that this decoder does not accept, and get codes of
    // their own.
    struct Case {
        int32_t id;
        JP2_Value value;
        int32_t rc;
    } cases[] = {
        {JP2_PROP_COLOR_SPACE, JP2_COLOR_GREY, 0},
        {JP2_PROP_COLOR_SPACE, JP2_COLOR_SRGB, JP2_ERR_COLOR_SPACE},
        {JP2_PROP_COLOR_SPACE, 25, JP2_ERR_VALUE},
        {JP2_PROP_BYTE_ORDER, 2, JP2_ERR_VALUE},
        {JP2_PROP_REDUCE, 3, JP2_ERR_VALUE},
        {JP2_PROP_REDUCE, 0, JP2_ERR_VALUE},
        {JP2_PROP_EXPAND, 64, JP2_ERR_SCALE},
        {JP2_PROP_EXPAND, 0, JP2_ERR_VALUE},
        {JP2_PROP_EXPAND, 6, JP2_ERR_VALUE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(JP2_Decompress_SetProp(s.d(), c.id, c.value), c.rc) << c.id << " " << c.value;
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH), 16u);  // refusals changed nothing
}

// The sizes follow from scaling both edges and rounding each up, not from scaling the width. For w
// = 17, x0 = 3 and reduction by 4, the edges are ceil(17 / 4) = 5 and ceil(3 / 4) = 1, so the
// width is 4. For w = 2, x0 = 1 and reduction by 2, both edges become 1 and no column is left,
// hence the refusal.
TEST(DecompressProps, ReduceAndExpandSizes) {
    struct Case {
        // w and h are the far edges of the grid, not the image size: the image is w - x0 wide and
        // h - y0 high. The last row is only 16 wide, but its right edge doubled passes 2^32.
        uint32_t w, h, x0, y0;
        int32_t id;
        JP2_Value factor;
        int32_t rc;
        JP2_Value width, height;
    } cases[] = {
        {2, 2, 0, 0, JP2_PROP_REDUCE, 4, 0, 1, 1},              // ceil(2 / 4) = 1, not 0
        {2, 5, 1, 0, JP2_PROP_REDUCE, 2, JP2_ERR_SCALE, 1, 5},  // a 1-wide column at x0 = 1
        {17, 9, 3, 0, JP2_PROP_REDUCE, 4, 0, 4, 3},
        {17, 9, 0, 0, JP2_PROP_EXPAND, 8, 0, 136, 72},
        // Output positions past 32 bits are refused.
        {0xF0000010, 1, 0xF0000000, 0, JP2_PROP_EXPAND, 2, JP2_ERR_SCALE, 16, 1},
    };
    for (const Case &c : cases) {
        Codestream cs;
        cs.Soc().Siz(c.w, c.h, 1, 8, 0, 0, c.x0, c.y0).Cod().Qcd().Sot(0).Sod({0}).Eoc();
        Started s(cs.bytes);
        ASSERT_EQ(s.rc(), 0) << c.w;
        EXPECT_EQ(JP2_Decompress_SetProp(s.d(), c.id, c.factor), c.rc) << c.w;
        // Read after refusals as well: the expected size is then the unscaled one, which shows
        // that a refused factor is not kept.
        EXPECT_EQ(s.Get(JP2_PROP_WIDTH), c.width) << c.w;
        EXPECT_EQ(s.Get(JP2_PROP_HEIGHT), c.height) << c.w;
    }
    // One factor resets the other.
    Started s(Codestream::Minimal().bytes);
    // The image is 16 wide. Expansion by 8 followed by reduction by 2 must give 8; if the factors
    // were combined, it would be 64. Reduction by 1 then restores the full size.
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_EXPAND, 8), 0);
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_REDUCE, 2), 0);
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH), 8u);
    ASSERT_EQ(JP2_Decompress_SetProp(s.d(), JP2_PROP_REDUCE, 1), 0);
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH), 16u);
}

// 'cdef' entries as (channel, type, association).
std::vector<uint8_t> Cdef(std::initializer_list<std::array<int, 3>> entries) {
    // The entry count is 16 bits with its high byte fixed at 0, so at most 255 entries fit. Every
    // field is written as 16 bits, high byte first: {3, 1, 0} becomes 00 03 00 01 00 00.
    std::vector<uint8_t> b = Bytes({0, int(entries.size())});
    for (const auto &e : entries)
        for (int v : e) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    return b;
}

// A palette of `columns` 8-bit columns, two entries; column k holds k and k + 100.
std::vector<uint8_t> Pclr(int columns) {
    // The header is a 16-bit entry count and an 8-bit column count, followed by one depth byte per
    // column, stored less 1.
    std::vector<uint8_t> b = Bytes({0, 2, columns});
    for (int k = 0; k < columns; ++k) b.push_back(7);
    // Values are laid out entry by entry, with the columns inside: Pclr(3) ends in 0, 1, 2, 100,
    // 101, 102. The decoder hands them back the other way round, by column and then entry.
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < columns; ++k) b.push_back(uint8_t(k + 100 * e));
    return b;
}

// 'cmap' entries as (component, type, column).
std::vector<uint8_t> Cmap(std::initializer_list<std::array<int, 3>> entries) {
    // There is no count field; the length of the box gives it, at four bytes an entry. The
    // component takes 16 bits with a zero high byte, so {0, 1, 2} becomes 00 00 01 02.
    std::vector<uint8_t> b;
    for (const auto &e : entries)
        b.insert(b.end(), {0, uint8_t(e[0]), uint8_t(e[1]), uint8_t(e[2])});
    return b;
}

// One JP2 header and what the decoder should make of it. An empty pclr, cmap or cdef means that
// the box is left out of the file. When rc is not 0, the start is refused and the three
// expectation lists are not looked at.
struct MapCase {
    const char *name;
    int colour;  // enumerated colour space, 0 for no 'colr'
    uint32_t components;
    std::vector<uint8_t> pclr, cmap, cdef;
    int32_t rc;
    std::vector<uint32_t> table;               // expected delivery order (widths tell it)
    // Each pair is type and association as the getter reports them: type 0 is colour, 1 is
    // opacity, and 0xFFFF marks a channel without a definition. A palette gives more channels than
    // components, so this list can be longer than the table.
    std::vector<std::array<uint32_t, 2>> map;  // expected channel map
    // Listed in channel order after 'cmap' has been applied, so a reversed mapping of three
    // columns gives 2, 1, 0. Empty means that no palette is expected.
    std::vector<uint32_t> first_values;        // palette column k's first entry
};

TEST(DecompressChannelMap, Cases) {
    constexpr int kSrgb = 16, kGrey = 17, kEsycc = 24;  // e-sYCC: a space the decoder does not know
    constexpr uint32_t kU = 0xFFFF;
    // Delivery puts defined colours first, by association, then defined opacity, then channels
    // without a definition in codestream order. With colours 3 and 2 given to components 0 and 1
    // of three, component 1 comes first, then 0, then 2. With opacity on component 3 as the only
    // definition, 3 comes before 0, 1 and 2. Without 'cdef', a known space defines as many leading
    // channels as it has colours, and the rest stay undefined.
    const MapCase cases[] = {
        {"sRGB, no cdef", kSrgb, 3, {}, {}, {}, 0, {0, 1, 2}, {{0, 1}, {0, 2}, {0, 3}}, {}},
        {"four with opacity",
         kSrgb,
         4,
         {},
         {},
         Cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}),
         0,
         {0, 1, 2, 3},
         {{0, 1}, {0, 2}, {0, 3}, {1, 0}},
         {}},
        {"opacity alone",
         kSrgb,
         4,
         {},
         {},
         Cdef({{3, 1, 0}}),
         0,
         {3, 0, 1, 2},
         {{1, 0}, {kU, 0}, {kU, 0}, {kU, 0}},
         {}},
        {"blue green red",
         kSrgb,
         3,
         {},
         {},
         Cdef({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}}),
         0,
         {2, 1, 0},
         {{0, 1}, {0, 2}, {0, 3}},
         {}},
        {"grey, two components", kGrey, 2, {}, {}, {}, 0, {0, 1}, {{0, 1}, {kU, 0}}, {}},
        {"no colr", 0, 2, {}, {}, {}, 0, {0, 1}, {{kU, 0}, {kU, 0}}, {}},
        // Grey given the association of the whole image, as files in the wild do: colour first.
        {"grey of the whole image, opacity",
         kGrey,
         2,
         {},
         {},
         Cdef({{0, 0, 0}, {1, 1, 0}}),
         0,
         {0, 1},
         {{0, 0}, {1, 0}},
         {}},
        {"opacity defined before grey",
         kGrey,
         2,
         {},
         {},
         Cdef({{1, 1, 0}, {0, 0, 0}}),
         0,
         {0, 1},
         {{0, 0}, {1, 0}},
         {}},
        {"opacity on component 0",
         kGrey,
         2,
         {},
         {},
         Cdef({{0, 1, 0}, {1, 0, 1}}),
         0,
         {1, 0},
         {{0, 1}, {1, 0}},
         {}},
        // An unknown space keeps the codestream's order, or the definitions' order.
        {"unknown space", kEsycc, 3, {}, {}, {}, 0, {0, 1, 2}, {{kU, 0}, {kU, 0}, {kU, 0}}, {}},
        {"unknown space, blue green red",
         kEsycc,
         3,
         {},
         {},
         Cdef({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}}),
         0,
         {2, 1, 0},
         {{0, 1}, {0, 2}, {0, 3}},
         {}},
        {"unknown space, colours 2 and 3 only",
         kEsycc,
         3,
         {},
         {},
         Cdef({{0, 0, 3}, {1, 0, 2}}),
         0,
         {1, 0, 2},
         {{0, 2}, {0, 3}, {kU, 0}},
         {}},
        {"unknown space, opacity first in the codestream",
         kEsycc,
         4,
         {},
         {},
         Cdef({{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}),
         0,
         {1, 2, 3, 0},
         {{0, 1}, {0, 2}, {0, 3}, {1, 0}},
         {}},
        {"palette",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}}),
         {},
         0,
         {0},
         {{0, 1}, {0, 2}, {0, 3}},
         {0, 1, 2}},
        {"palette reversed",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 2}, {0, 1, 1}, {0, 1, 0}}),
         {},
         0,
         {0},
         {{0, 1}, {0, 2}, {0, 3}},
         {2, 1, 0}},
        {"palette column left over",
         kSrgb,
         1,
         Pclr(4),
         Cmap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}}),
         {},
         0,
         {0},
         {{0, 1}, {0, 2}, {0, 3}, {kU, 0}},
         {0, 1, 2, 3}},
        {"pclr without cmap", kSrgb, 1, Pclr(3), {}, {}, JP2_ERR_PCLR_WITHOUT_CMAP, {}, {}, {}},
        {"cmap without pclr",
         kSrgb,
         1,
         {},
         Cmap({{0, 1, 0}}),
         {},
         JP2_ERR_CMAP_WITHOUT_PCLR,
         {},
         {},
         {}},
        {"palette, no colour-1 cdef",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}}),
         Cdef({{1, 0, 2}, {2, 0, 3}}),
         JP2_ERR_CHANNEL_DEFS,
         {},
         {},
         {}},
        {"palette column named twice",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 0}, {0, 1, 0}, {0, 1, 2}}),
         {},
         JP2_ERR_CHANNEL_MAP,
         {},
         {},
         {}},
        {"palette column out of range",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 0}, {0, 1, 1}, {0, 1, 5}}),
         {},
         JP2_ERR_CHANNEL_MAP,
         {},
         {},
         {}},
        {"cmap shorter than the colours",
         kSrgb,
         1,
         Pclr(3),
         Cmap({{0, 1, 0}, {0, 1, 1}}),
         {},
         JP2_ERR_CHANNEL_MAP,
         {},
         {},
         {}},
        {"cdef channel twice",
         kSrgb,
         3,
         {},
         {},
         Cdef({{0, 0, 1}, {0, 0, 2}, {2, 0, 3}}),
         JP2_ERR_CHANNEL_DEFS,
         {},
         {},
         {}},
        {"cdef channel past the components",
         kSrgb,
         3,
         {},
         {},
         Cdef({{0, 0, 1}, {1, 0, 2}, {7, 0, 3}}),
         JP2_ERR_CHANNEL_DEFS,
         {},
         {},
         {}},
    };
    for (const MapCase &c : cases) {
        Jp2 j;
        // 'ihdr' has to state the same component count as the SIZ segment written below.
        j.nc = c.components;
        if (c.colour) Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, c.colour}));
        if (!c.pclr.empty()) Jp2::Box(j.children, "pclr", c.pclr);
        if (!c.cmap.empty()) Jp2::Box(j.children, "cmap", c.cmap);
        if (!c.cdef.empty()) Jp2::Box(j.children, "cdef", c.cdef);
        // Component k is 8 + k wide, so each output channel's width names its component.
        Codestream cs;
        cs.Soc().Marker(0xFF51).U16(38 + 3 * c.components).U16(0).U32(16).U32(16).U32(0).U32(0);
        cs.U32(16).U32(16).U32(0).U32(0).U16(c.components);
        for (uint32_t k = 0; k < c.components; ++k) cs.U8(7).U8(1).U8(1);
        cs.Cod().Qcd().Sot(0).Sod({0}).Eoc();
        Started s(j.Make(cs.bytes));
        // Box conflicts are expected from the start itself, not from a later getter, so a refused
        // row has nothing more to check.
        ASSERT_EQ(s.rc(), c.rc) << c.name;
        if (c.rc != 0) continue;
        // Without distinct widths the table is read back through the handle.
        for (size_t k = 0; k < c.table.size(); ++k)
            EXPECT_EQ(s.d()->params->channel_table[k], c.table[k]) << c.name << " " << k;
        // The list stays with the decoder: the test does not release it, and Started still expects
        // no live block after End.
        JP2_ChannelDef *defs = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(JP2_Decompress_GetChannelDefs(s.d(), &defs, &count), 0);
        ASSERT_EQ(count, c.map.size()) << c.name;
        for (uint32_t k = 0; k < count; ++k) {
            EXPECT_EQ(defs[k].type, c.map[k][0]) << c.name << " " << k;
            EXPECT_EQ(defs[k].association, c.map[k][1]) << c.name << " " << k;
        }
        JP2_Palette *pal = nullptr;
        ASSERT_EQ(JP2_Decompress_GetPalette(s.d(), &pal), 0);
        // A file without a palette is not an error for the getter, which returns 0 and a null
        // pointer.
        ASSERT_EQ(pal != nullptr, !c.first_values.empty()) << c.name;
        // The columns are indexed by output channel here. Checking both entries shows that whole
        // columns were moved: entry 1 of a column is its entry 0 plus 100.
        for (size_t k = 0; k < c.first_values.size(); ++k) {
            EXPECT_EQ(pal->values[k][0], c.first_values[k]) << c.name << " " << k;
            EXPECT_EQ(pal->values[k][1], c.first_values[k] + 100) << c.name << " " << k;
        }
    }
}

// The channel argument of GetProp counts delivered channels, not codestream components. The
// definitions reverse the order, and the sampling of 1, 2 and 4 on a 16-wide grid gives the
// components widths of 16, 8 and 4, so each width names its component.
TEST(DecompressChannelMap, WidthOfTheDeliveredComponent) {
    // Channel 1 delivers component 1 of a 'cdef' that lists component 2 first.
    Jp2 j;
    j.nc = 3;
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 16}));
    Jp2::Box(j.children, "cdef", Cdef({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}}));
    Codestream cs;
    const uint8_t same[3] = {8, 8, 8}, sampling[3] = {1, 2, 4};
    Siz3(cs.Soc(), same, sampling);
    cs.Cod().Qcd().Sot(0).Sod({0}).Eoc();
    Started s(j.Make(cs.bytes));
    ASSERT_EQ(s.rc(), 0);
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH, 0, 0), 4u);   // component 2, XRsiz 4
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH, 0, 1), 8u);   // component 1, XRsiz 2
    EXPECT_EQ(s.Get(JP2_PROP_WIDTH, 0, 2), 16u);  // component 0
}

// A 'res ' box with a 'resc' of the given vertical and horizontal fields.
std::vector<uint8_t> ResFile(const char *kind, int vn, int vd, int ve, int hn, int hd, int he) {
    // The box stores both fractions first and both exponents last, unlike the parameters, which
    // keep each direction together. Exponents are signed single bytes, so -1 is written as FF.
    std::vector<uint8_t> inner = Bytes({vn >> 8, vn & 0xFF, vd >> 8, vd & 0xFF, hn >> 8, hn & 0xFF,
                                        hd >> 8, hd & 0xFF, ve & 0xFF, he & 0xFF});
    std::vector<uint8_t> res;
    // The kind box goes inside 'res ', which in turn goes inside the 'jp2h' box that Make builds.
    Jp2::Box(res, kind, inner);
    Jp2 j;
    Jp2::Box(j.children, "colr", Bytes({1, 0, 0, 0, 0, 0, 17}));
    Jp2::Box(j.children, "res ", res);
    return j.Make(Codestream::Minimal().bytes);
}

// The stored fraction times its power of ten is a count per metre. Unit 0 turns it into dots per
// inch, 11811 x 0.0254 = 299.9994, rounded to 300; unit 1 is per centimetre, 118.11 to 118; unit 2
// keeps metres. Kind 0 reads 'resc' and kind 1 'resd', where 3 / 2 x 10^1 gives 15. A missing box
// is no error and gives zeros.
TEST(DecompressGetters, Resolution) {
    struct Case {
        const char *box;
        int vn, vd, ve, hn, hd, he;
        int32_t unit, kind, rc;
        uint32_t vertical, horizontal;
    } cases[] = {
        {"resc", 11811, 1, 0, 11811, 1, 0, 0, 0, 0, 300, 300},
        {"resc", 11811, 1, 0, 11811, 1, 0, 1, 0, 0, 118, 118},
        {"resc", 11811, 1, 0, 11811, 1, 0, 2, 0, 0, 11811, 11811},
        {"resc", 11811, 1, 0, 11811, 1, 0, 2, 1, 0, 0, 0},  // no 'resd'
        {"resd", 3, 2, 1, 7, 1, 0, 2, 1, 0, 15, 7},
        {"resc", 11811, 1, 0, 11811, 1, 0, 3, 0, JP2_ERR_RESOLUTION_UNIT, 0, 0},
        {"resc", 11811, 1, 0, 11811, 1, 0, 0, 2, JP2_ERR_RESOLUTION_KIND, 0, 0},
        // 10^32 per metre does not fit 32 bits; a tiny one rounds to 0.
        {"resc", 1, 1, 32, 1, 1, 0, 2, 0, 0, 0, 1},
        {"resc", 1, 1, -100, 65535, 1, 127, 2, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        Started s(ResFile(c.box, c.vn, c.vd, c.ve, c.hn, c.hd, c.he));
        ASSERT_EQ(s.rc(), 0);
        // Starting at 9 makes the expected zeros meaningful: both results have to be written, also
        // when the unit or kind is refused.
        uint32_t v = 9, h = 9;
        JP2_ResolutionSpec spec{};
        EXPECT_EQ(JP2_Decompress_GetResolution(s.d(), &v, &h, &spec, c.unit, c.kind), c.rc)
            << c.box << " " << c.unit << " " << c.kind;
        EXPECT_EQ(v, c.vertical) << c.box << " " << c.unit << " " << c.ve;
        EXPECT_EQ(h, c.horizontal) << c.box << " " << c.unit << " " << c.he;
    }
    // Besides the converted numbers, the call returns the stored fields as they are, with the
    // exponent byte FF read back as -1.
    Started s(ResFile("resc", 5, 6, -1, 7, 8, 2));
    uint32_t v = 0, h = 0;
    JP2_ResolutionSpec spec{};
    ASSERT_EQ(JP2_Decompress_GetResolution(s.d(), &v, &h, &spec, 2, 0), 0);
    EXPECT_EQ(spec.vertical_numerator, 5u);
    EXPECT_EQ(spec.vertical_denominator, 6u);
    EXPECT_EQ(spec.vertical_exponent, -1);
    EXPECT_EQ(spec.horizontal_exponent, 2);
}

TEST(DecompressGetters, ColourAndNullResults) {
    Started s(ResFile("resc", 1, 1, 0, 1, 1, 0));
    ASSERT_EQ(s.rc(), 0);
    uint32_t count = 9;
    JP2_ColorSpecInfo *specs = nullptr;
    ASSERT_EQ(JP2_Decompress_GetColorSpec(s.d(), &count, &specs), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(specs[0].color, JP2_COLOR_GREY);
    // The file has a single colour specification, so 0 is the only valid index.
    EXPECT_EQ(JP2_Decompress_SetColorSpec(s.d(), 0), 0);
    EXPECT_EQ(JP2_Decompress_SetColorSpec(s.d(), 1), JP2_ERR_COLOR_SPEC_INDEX);
    // A non-null address that is only there to be overwritten, so that the checks below show the
    // refused call clearing both results.
    uint8_t *profile = reinterpret_cast<uint8_t *>(&count);
    uint32_t length = 9;
    EXPECT_EQ(JP2_Decompress_GetICC(s.d(), &profile, &length), JP2_ERR_COLOR_SPACE);
    EXPECT_EQ(profile, nullptr);
    EXPECT_EQ(length, 0u);
    // Filled with nonzero values for the same reason: an enumerated grey space has no Lab
    // parameters, and the refusal must leave zeros behind.
    JP2_LabParams lab{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(JP2_Decompress_GetLAB(s.d(), &lab), JP2_ERR_COLOR_SPACE);
    EXPECT_EQ(lab.rl, 0u);
    EXPECT_EQ(lab.il, 0u);
    uint32_t ppx = 0, ppy = 0;
    // The COD segment carries no precinct sizes, so both exponents take the default of 15. The
    // last three arguments are tile, component and resolution, and zero decomposition levels leave
    // resolution 0 as the only one, hence the refusal of 1.
    EXPECT_EQ(JP2_Decompress_GetPrecinct(s.d(), &ppx, &ppy, 0, 0, 0), 0);
    EXPECT_EQ(ppx, 15u);
    EXPECT_EQ(ppy, 15u);
    EXPECT_EQ(JP2_Decompress_GetPrecinct(s.d(), &ppx, &ppy, 0, 0, 1), JP2_ERR_RESOLUTION_INDEX);
    EXPECT_EQ(JP2_Decompress_GetPrecinct(s.d(), &ppx, &ppy, 1, 0, 0), JP2_ERR_TILE_INDEX);
    EXPECT_EQ(JP2_Decompress_GetPrecinct(s.d(), &ppx, &ppy, 0, 1, 0), JP2_ERR_COMPONENT_INDEX);
    // Every getter refuses a null result address.
    JP2_Decompressor *d = s.d();
    JP2_ChannelDef *defs = nullptr;
    EXPECT_EQ(JP2_Decompress_GetPrecinct(d, nullptr, &ppy, 0, 0, 0), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetPalette(d, nullptr), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetChannelDefs(d, &defs, nullptr), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetChannelDefs(d, nullptr, &count), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetResolution(d, nullptr, &ppy, nullptr, 0, 0), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetColorSpec(d, nullptr, &specs), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetICC(d, &profile, nullptr), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetLAB(d, nullptr), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Decompress_GetLAB(nullptr, &lab), JP2_ERR_BAD_HANDLE);
}

}  // namespace
