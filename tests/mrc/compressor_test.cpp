// The compressor handle: start and end, properties, resolutions, ICC profiles and the cache.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "jpm_compress.h"
#include "mrc/compressor.h"
#include "sdk/core/code_maps.h"
#include "support/alloc_failure.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"
#include "support/tools.h"

namespace {

using sbtest::CountingAllocator;

// Both callbacks get the same allocator as their user pointer, so its counts pair each allocation
// with its free. The parameter order also suits the allocation failure sweep, which takes this
// function as its start step.
int StartWith(CountingAllocator &alloc, JPM_Compressor **out) {
    return JPM_Compress_Start(out, CountingAllocator::JpmAlloc, &alloc, CountingAllocator::JpmFree,
                              &alloc, nullptr, nullptr);
}

// Gives each test a started handle and checks for leaks afterwards, so a test that adds a profile
// or a cache also tests their release.
struct CompressorTest : ::testing::Test {
    CountingAllocator alloc;
    JPM_Compressor *handle = nullptr;
    // A fatal failure here keeps the test body from running on a null handle.
    void SetUp() override { ASSERT_EQ(StartWith(alloc, &handle), JPM_OK); }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(JPM_Compress_End(&handle), JPM_OK);
        }
        // These counts mean something only after the end call above, when the handle's blocks
        // should all have gone back.
        EXPECT_EQ(alloc.live_blocks(), 0u);
        EXPECT_EQ(alloc.bad_frees(), 0u);
    }
    // Reads a property through the public call. If the call fails without storing anything, the
    // odd start value comes back and cannot pass for a default such as 0.
    int32_t Get(int32_t id) {
        int32_t value = -12345;
        EXPECT_EQ(JPM_Compress_Get_Property(handle, id, &value), JPM_OK) << "id " << id;
        return value;
    }
    // Looks behind the property calls at fields such as contrast, components and icc. The
    // reference is good only until the handle ends.
    const JPM_Compress_Settings &Settings() const { return *handle->settings; }
};

// A minimal profile that the ICC reader takes: header, "acsp", an empty tag table.
std::vector<uint8_t> CraftedProfile(const char *color_space, uint32_t size = 132) {
    // The default 132 bytes are the 128-byte header and a 4-byte tag count, which the zero fill
    // leaves at no tags.
    std::vector<uint8_t> p(size, 0);
    // Copies exactly four bytes, so shorter names carry their padding, as in "RGB ".
    auto put = [&](size_t at, const char *sig) { std::memcpy(&p[at], sig, 4); };
    // The profile states its own length, high byte first: 132 is stored as 0, 0, 0, 0x84.
    p[0] = uint8_t(size >> 24), p[1] = uint8_t(size >> 16), p[2] = uint8_t(size >> 8);
    p[3] = uint8_t(size);
    put(12, "mntr");
    // The colour space decides how many channels the profile stands for, which is what the tests
    // vary.
    put(16, color_space);
    put(20, "XYZ ");
    put(36, "acsp");
    return p;
}

// The grey profile embedded in a real scan, read with libtiff.
std::vector<uint8_t> ScanGreyProfile() {
    // An empty result means that the file did not open or holds no profile; the caller must check
    // for it.
    std::string path = sbtest::TestDataPath("pages/twelvemonkeys-scan-mono-iccgray.tif");
    std::vector<uint8_t> profile;
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return profile;
    uint32_t count = 0;
    void *data = nullptr;
    // The pointer leads into memory that libtiff owns, so the bytes are copied out before
    // TIFFClose.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && data)
        profile.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + count);
    TIFFClose(tiff);
    return profile;
}

TEST(CompressorStart, RefusesMissingArguments) {
    CountingAllocator alloc;
    EXPECT_EQ(JPM_Compress_Start(nullptr, CountingAllocator::JpmAlloc, &alloc,
                                 CountingAllocator::JpmFree, &alloc, nullptr, nullptr),
              JPM_ERR_BAD_HANDLE);
    // A non-null start value shows that a refused start clears the caller's variable; with nullptr
    // the check below would prove nothing.
    JPM_Compressor *handle = reinterpret_cast<JPM_Compressor *>(uintptr_t(0x10));
    EXPECT_EQ(JPM_Compress_Start(&handle, nullptr, &alloc, CountingAllocator::JpmFree, &alloc,
                                 nullptr, nullptr),
              JPM_ERR_NO_ALLOC_CALLBACK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(JPM_Compress_Start(&handle, CountingAllocator::JpmAlloc, &alloc, nullptr, &alloc,
                                 nullptr, nullptr),
              JPM_ERR_NO_FREE_CALLBACK);
    // The arguments are checked before any memory is asked for, so none of the three refusals
    // allocates.
    EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(CompressorStart, FailsCleanlyAtEveryAllocation) {
    // The end step receives the allocator too but has no use for it, hence the lambda around
    // JPM_Compress_End.
    int points = sbtest::ExpectCleanAllocFailures<JPM_Compressor>(
        StartWith, [](CountingAllocator &, JPM_Compressor **out) { return JPM_Compress_End(out); },
        JPM_ERR_NO_MEMORY);
    // A sweep that met no allocation would pass without testing anything.
    EXPECT_GT(points, 0);
}

TEST(CompressorStart, EveryEntryRefusesAForeignHandle) {
    // Real storage of 64 bytes with a non-zero first word, so the refusal has to come from what
    // the handle holds and not from a null test.
    uint32_t not_a_compressor[16] = {0x6A706D20u};
    auto *foreign = reinterpret_cast<JPM_Compressor *>(not_a_compressor);
    // The record has no zero terms, so the handle is the only thing wrong with the resolution
    // call.
    JPM_Resolution resolution = {1, 1, 0, 1, 1, 0};
    uint8_t byte = 0;
    int32_t value = 0;
    for (JPM_Compressor *handle : {static_cast<JPM_Compressor *>(nullptr), foreign}) {
        EXPECT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_WIDTH, 1),
                  JPM_ERR_BAD_HANDLE);
        EXPECT_EQ(JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_WIDTH, &value),
                  JPM_ERR_BAD_HANDLE);
        EXPECT_EQ(JPM_Compress_Set_Resolution(handle, &resolution, 0), JPM_ERR_BAD_HANDLE);
        EXPECT_EQ(JPM_Compress_Set_ICC(handle, &byte, 1), JPM_ERR_BAD_HANDLE);
        EXPECT_EQ(JPM_Compress_Use_External_Cache(handle, sbtest::MemoryFiles::JpmWrite, nullptr,
                                                  sbtest::MemoryFiles::JpmRead, nullptr),
                  JPM_ERR_BAD_HANDLE);
        // The end call takes the address of a handle variable, so it works on a copy; the null
        // address is a separate case after the loop.
        JPM_Compressor *variable = handle;
        EXPECT_EQ(JPM_Compress_End(&variable), JPM_ERR_BAD_HANDLE);
    }
    EXPECT_EQ(JPM_Compress_End(nullptr), JPM_ERR_BAD_HANDLE);
}

struct Default {
    int32_t id, value;
};

TEST_F(CompressorTest, NewHandleHoldsTheDefaults) {
    // The values a caller gets without setting anything. SetAndReadBack relies on the same
    // defaults in its refused rows.
    const Default defaults[] = {
        {JPM_COMPRESS_PROP_WIDTH, 0},
        {JPM_COMPRESS_PROP_HEIGHT, 0},
        {JPM_COMPRESS_PROP_COLOR, JPM_COLOR_UNSET},
        {JPM_COMPRESS_PROP_BITS, 0},
        {JPM_COMPRESS_PROP_SIGNED, 0},
        {JPM_COMPRESS_PROP_BIG_ENDIAN, JPM_Host_Is_Big_Endian()},
        {JPM_COMPRESS_PROP_PREVIEW_FACTOR, 0},
        {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, JPM_CODER_JPEG2000},
        {JPM_COMPRESS_PROP_PREVIEW_TARGET, 0},
        {JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 0},
        {JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, JPM_CODER_JPEG2000},
        {JPM_COMPRESS_PROP_THUMBNAIL_TARGET, 0},
        {JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_MMR},
        {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, JPM_CODER_JPEG2000},
        {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 3},
        {JPM_COMPRESS_PROP_BACKGROUND_TARGET, 0},
        {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, JPM_CODER_JPEG2000},
        {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, 3},
        {JPM_COMPRESS_PROP_FOREGROUND_TARGET, 0},
        {JPM_COMPRESS_PROP_THRESHOLD, JPM_THRESHOLD_ADAPTIVE},
        {JPM_COMPRESS_PROP_SEG_MODE, JPM_SEG_MODE_AUTO},
        {JPM_COMPRESS_PROP_SENSITIVITY, 50},
        {JPM_COMPRESS_PROP_PREVIEW_QUALITY, 60},
        {JPM_COMPRESS_PROP_THUMBNAIL_QUALITY, 60},
        {JPM_COMPRESS_PROP_BACKGROUND_QUALITY, 60},
        {JPM_COMPRESS_PROP_FOREGROUND_QUALITY, 60},
    };
    for (const Default &d : defaults) EXPECT_EQ(Get(d.id), d.value) << "id " << d.id;
    const JPM_Compress_Settings &s = Settings();
    EXPECT_EQ(s.mode, 0u);
    // Contrast is kept as 100 less the sensitivity, so the default sensitivity of 50 gives 50 here
    // as well.
    EXPECT_EQ(s.contrast, 50u);
    // A resolution is N / D times ten to the power E, in samples per metre: 300 / 254 * 10^4 is
    // about 11811, which is 300 per inch.
    const JPM_Resolution capture = s.capture;
    EXPECT_EQ(capture.VR_N, 300);
    EXPECT_EQ(capture.VR_D, 254);
    EXPECT_EQ(capture.VR_E, 4);
    EXPECT_EQ(capture.HR_N, 300);
    EXPECT_EQ(capture.HR_D, 254);
    EXPECT_EQ(capture.HR_E, 4);
    // The OR is zero only when all four terms are, so one check shows that no display resolution
    // is set.
    EXPECT_EQ(s.display.VR_N | s.display.VR_D | s.display.HR_N | s.display.HR_D, 0);
    // Layer defaults: channel, compression, colour, factor, quality, target.
    const int32_t channels[] = {40, 30, 50, 60, 70};
    // The arrays are indexed by layer and need JPM_LAYER_COUNT entries each, since the loop reads
    // that far. Layer 3, for one, expects channel 60, factor 3 and quality 60.
    const uint32_t factors[] = {0, 0, 1, 3, 3}, qualities[] = {60, 60, 100, 60, 60};
    for (uint32_t i = 0; i < JPM_LAYER_COUNT; ++i) {
        EXPECT_EQ(s.layers[i].channel, channels[i]) << i;
        EXPECT_EQ(s.layers[i].factor, factors[i]) << i;
        EXPECT_EQ(s.layers[i].quality, qualities[i]) << i;
        EXPECT_EQ(s.layers[i].color, i == JPM_LAYER_MASK ? JPM_COLOR_BITONAL : JPM_COLOR_UNSET);
        EXPECT_EQ(s.layers[i].box, nullptr);
    }
}

// One call of the setter and what the getter gives next. In refused compression rows the bare 9 is
// the default JPM_CODER_JPEG2000, and in the mask row 3 is JPM_CODER_MMR.
struct SetCase {
    int32_t id;
    // The setter takes unsigned values and the getter returns signed ones, so a height of
    // 0xFFFFFFFF is accepted and reads back as -1.
    uint32_t value;
    int32_t code;
    // It can differ from value in accepted rows too: the flags store any non-zero value as 1, so 7
    // and 200 both read 1.
    int32_t reads;  // the value read back afterwards (the default when refused)
};

// Each row sets one property on a fresh handle.
const SetCase kSetCases[] = {
    {JPM_COMPRESS_PROP_WIDTH, 2550, JPM_OK, 2550},
    {JPM_COMPRESS_PROP_WIDTH, 0, JPM_ERR_BAD_VALUE, 0},
    {JPM_COMPRESS_PROP_HEIGHT, 0xFFFFFFFFu, JPM_OK, -1},
    {JPM_COMPRESS_PROP_HEIGHT, 0, JPM_ERR_BAD_VALUE, 0},
    {JPM_COMPRESS_PROP_COLOR, JPM_COLOR_LAB, JPM_OK, JPM_COLOR_LAB},
    {JPM_COMPRESS_PROP_COLOR, JPM_COLOR_ICC, JPM_ERR_USE_SET_ICC, JPM_COLOR_UNSET},
    {JPM_COMPRESS_PROP_COLOR, JPM_COLOR_UNSET, JPM_ERR_BAD_VALUE, JPM_COLOR_UNSET},
    {JPM_COMPRESS_PROP_COLOR, 41, JPM_ERR_BAD_VALUE, JPM_COLOR_UNSET},
    {JPM_COMPRESS_PROP_BITS, 1, JPM_OK, 1},
    {JPM_COMPRESS_PROP_BITS, 16, JPM_OK, 16},
    {JPM_COMPRESS_PROP_BITS, 17, JPM_ERR_BAD_VALUE, 0},
    {JPM_COMPRESS_PROP_BITS, 0, JPM_ERR_BAD_VALUE, 0},
    {JPM_COMPRESS_PROP_SIGNED, 7, JPM_OK, 1},
    {JPM_COMPRESS_PROP_BIG_ENDIAN, 200, JPM_OK, 1},
    {JPM_COMPRESS_PROP_PREVIEW_FACTOR, 0, JPM_OK, 0},
    {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, JPM_CODER_JPEG, JPM_OK, JPM_CODER_JPEG},
    {JPM_COMPRESS_PROP_PREVIEW_COMPRESSION, JPM_CODER_MMR, JPM_ERR_UNSUPPORTED_CODER, 9},
    {JPM_COMPRESS_PROP_THUMBNAIL_FACTOR, 8, JPM_OK, 8},
    {JPM_COMPRESS_PROP_THUMBNAIL_COMPRESSION, JPM_CODER_NONE, JPM_OK, JPM_CODER_NONE},
    {JPM_COMPRESS_PROP_THUMBNAIL_TARGET, 5000, JPM_OK, 5000},
    {JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_MH, JPM_OK, JPM_CODER_MH},
    {JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_JPEG2000, JPM_OK, JPM_CODER_JPEG2000},
    {JPM_COMPRESS_PROP_MASK_COMPRESSION, JPM_CODER_JPEG, JPM_ERR_UNSUPPORTED_CODER, 3},
    {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, JPM_CODER_MMR, JPM_ERR_UNSUPPORTED_CODER, 9},
    {JPM_COMPRESS_PROP_BACKGROUND_COMPRESSION, 7, JPM_ERR_UNSUPPORTED_CODER, 9},
    {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 0, JPM_ERR_BAD_VALUE, 3},
    {JPM_COMPRESS_PROP_BACKGROUND_FACTOR, 300, JPM_OK, 300},
    {JPM_COMPRESS_PROP_FOREGROUND_FACTOR, 0, JPM_ERR_BAD_VALUE, 3},
    {JPM_COMPRESS_PROP_FOREGROUND_COMPRESSION, JPM_CODER_JPEG, JPM_OK, JPM_CODER_JPEG},
    {JPM_COMPRESS_PROP_FOREGROUND_TARGET, 1, JPM_OK, 1},
    {JPM_COMPRESS_PROP_THRESHOLD, 0, JPM_OK, 0},
    {JPM_COMPRESS_PROP_THRESHOLD, 257, JPM_ERR_BAD_VALUE, 256},
    {JPM_COMPRESS_PROP_SEG_MODE, 0, JPM_ERR_BAD_VALUE, 2},
    {JPM_COMPRESS_PROP_SEG_MODE, 4, JPM_OK, 4},
    {JPM_COMPRESS_PROP_SEG_MODE, 5, JPM_ERR_BAD_VALUE, 2},
    {JPM_COMPRESS_PROP_SENSITIVITY, 30, JPM_OK, 30},
    {JPM_COMPRESS_PROP_SENSITIVITY, 101, JPM_ERR_BAD_VALUE, 50},
    // A negative value arrives as a large unsigned one and fails every upper bound.
    {JPM_COMPRESS_PROP_SENSITIVITY, uint32_t(-1), JPM_ERR_BAD_VALUE, 50},
    {JPM_COMPRESS_PROP_PREVIEW_QUALITY, 100, JPM_OK, 100},
    {JPM_COMPRESS_PROP_BACKGROUND_QUALITY, 101, JPM_ERR_BAD_VALUE, 60},
    {JPM_COMPRESS_PROP_FOREGROUND_QUALITY, 0, JPM_OK, 0},
    {JPM_COMPRESS_PROP_THUMBNAIL_QUALITY, uint32_t(-5), JPM_ERR_BAD_VALUE, 60},
};

TEST(CompressorProperties, SetAndReadBack) {
    for (const SetCase &c : kSetCases) {
        // A new allocator and handle for each row keep an accepted value from hiding the default
        // that a later refused row expects.
        CountingAllocator alloc;
        JPM_Compressor *handle = nullptr;
        ASSERT_EQ(StartWith(alloc, &handle), JPM_OK);
        EXPECT_EQ(JPM_Compress_Set_Property(handle, c.id, c.value), c.code)
            << "id " << c.id << " value " << c.value;
        int32_t value = 0;
        // The read must succeed for refused rows as well, because a refusal leaves the property
        // readable with its former value.
        EXPECT_EQ(JPM_Compress_Get_Property(handle, c.id, &value), JPM_OK);
        EXPECT_EQ(value, c.reads) << "id " << c.id << " value " << c.value;
        EXPECT_EQ(JPM_Compress_End(&handle), JPM_OK);
        EXPECT_EQ(alloc.live_blocks(), 0u);
    }
}

TEST_F(CompressorTest, SensitivityIsStoredAsContrast) {
    ASSERT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_SENSITIVITY, 30), JPM_OK);
    // 100 - 30 = 70. The getter turns it back, as the row for sensitivity 30 in kSetCases shows.
    EXPECT_EQ(Settings().contrast, 70u);
}

TEST_F(CompressorTest, ColourSpaceSetsTheComponentCount) {
    // All rows run on one handle, and the second grey row follows three-component spaces: the
    // count has to come down from 3 to 1 again, not just grow.
    const struct {
        uint32_t color;
        uint16_t components;
    } cases[] = {{JPM_COLOR_BITONAL, 1}, {JPM_COLOR_GREY, 1}, {JPM_COLOR_SRGB, 3},
                 {JPM_COLOR_SYCC, 3},    {JPM_COLOR_LAB, 3},  {JPM_COLOR_GREY, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_COLOR, c.color), JPM_OK);
        EXPECT_EQ(Settings().components, c.components) << c.color;
    }
}

TEST_F(CompressorTest, UnknownIdsAndNullOutput) {
    // The list has ids below, between and above the known ones, and a negative one.
    for (int32_t id : {0, 9, 15, 54, 58, 62, 2000, 2050, -10}) {
        int32_t value = 77;
        EXPECT_EQ(JPM_Compress_Set_Property(handle, id, 1), JPM_ERR_UNKNOWN_PROPERTY) << id;
        EXPECT_EQ(JPM_Compress_Get_Property(handle, id, &value), JPM_ERR_UNKNOWN_PROPERTY) << id;
        // A refused read leaves the output variable as it was.
        EXPECT_EQ(value, 77);
    }
    // The id is a known one, so only the missing output can cause this refusal.
    EXPECT_EQ(JPM_Compress_Get_Property(handle, JPM_COMPRESS_PROP_WIDTH, nullptr),
              JPM_ERR_NULL_ARGUMENT);
}

TEST_F(CompressorTest, ResolutionRules) {
    // The fields run VR_N, VR_D, VR_E, HR_N, HR_D, HR_E. All six differ, so swapped fields would
    // show, and the negative exponent tests that the sign survives.
    const JPM_Resolution good = {600, 254, 4, 150, 127, -2};
    JPM_Resolution zero_hd = good;
    zero_hd.HR_D = 0;
    JPM_Resolution zero_vn = good;
    zero_vn.VR_N = 0;
    // The rows also fix the order of the checks: a null record is reported before a bad selector,
    // and a bad selector before a zero term. With zero_hd, selector 2 gives the selector error and
    // selector 0 the value error.
    const struct {
        const JPM_Resolution *record;
        int32_t selector, code;
    } cases[] = {
        {nullptr, 2, JPM_ERR_NULL_ARGUMENT},
        {&good, 2, JPM_ERR_BAD_RESOLUTION_SELECTOR},
        {&zero_hd, 2, JPM_ERR_BAD_RESOLUTION_SELECTOR},
        {&good, -1, JPM_ERR_BAD_RESOLUTION_SELECTOR},
        {&zero_hd, 0, JPM_ERR_BAD_RESOLUTION_VALUE},
        {&zero_vn, 1, JPM_ERR_BAD_RESOLUTION_VALUE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JPM_Compress_Set_Resolution(handle, c.record, c.selector), c.code);
    EXPECT_EQ(Settings().capture.VR_N, 300);  // nothing refused was stored
    ASSERT_EQ(JPM_Compress_Set_Resolution(handle, &good, JPM_COMPRESS_RESOLUTION_DISPLAY), JPM_OK);
    const JPM_Resolution &display = Settings().display;
    EXPECT_EQ(display.VR_N, 600);
    EXPECT_EQ(display.VR_E, 4);
    EXPECT_EQ(display.HR_N, 150);
    EXPECT_EQ(display.HR_D, 127);
    EXPECT_EQ(display.HR_E, -2);
    // Capture and display are separate records, so setting one leaves the other at its default.
    EXPECT_EQ(Settings().capture.VR_N, 300);
}

TEST_F(CompressorTest, ProfileOfARealGreyScan) {
    SB_REQUIRE_TESTDATA();
    std::vector<uint8_t> grey = ScanGreyProfile();
    // Stops here when the scan could not be read, since a zero length would be refused below for a
    // different reason.
    ASSERT_FALSE(grey.empty());
    ASSERT_EQ(JPM_Compress_Set_ICC(handle, grey.data(), uint32_t(grey.size())), JPM_OK);
    EXPECT_EQ(Get(JPM_COMPRESS_PROP_COLOR), JPM_COLOR_ICC);
    // The component count comes from the profile; nothing here has set a colour before.
    EXPECT_EQ(Settings().components, 1);
    EXPECT_EQ(Settings().icc_length, grey.size());
}

TEST_F(CompressorTest, ProfileOfThreeChannels) {
    std::vector<uint8_t> rgb = CraftedProfile("RGB ");
    ASSERT_EQ(JPM_Compress_Set_ICC(handle, rgb.data(), uint32_t(rgb.size())), JPM_OK);
    EXPECT_EQ(Get(JPM_COMPRESS_PROP_COLOR), JPM_COLOR_ICC);
    EXPECT_EQ(Settings().components, 3);
    ASSERT_EQ(Settings().icc_length, rgb.size());
    EXPECT_EQ(std::memcmp(Settings().icc, rgb.data(), rgb.size()), 0);
    // The modulo keeps the index inside the profile: 200 % 132 = 68. One flipped bit is enough to
    // tell a copy from a shared buffer.
    rgb[200 % rgb.size()] ^= 1;  // the handle holds its own copy
    EXPECT_NE(std::memcmp(Settings().icc, rgb.data(), rgb.size()), 0);
    // A colour set afterwards changes the space and the components but keeps the profile.
    ASSERT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_COLOR, JPM_COLOR_GREY), JPM_OK);
    EXPECT_EQ(Settings().components, 1);
    EXPECT_NE(Settings().icc, nullptr);
}

TEST_F(CompressorTest, RefusedProfilesChangeNothing) {
    std::vector<uint8_t> rgb = CraftedProfile("RGB ");
    ASSERT_EQ(JPM_Compress_Set_ICC(handle, rgb.data(), uint32_t(rgb.size())), JPM_OK);
    const uint8_t *held = Settings().icc;
    // Moves the colour away from ICC while the profile stays held, so a refused profile that still
    // switched the colour would be noticed at the end.
    ASSERT_EQ(JPM_Compress_Set_Property(handle, JPM_COMPRESS_PROP_COLOR, JPM_COLOR_SRGB), JPM_OK);
    // Two and four channels would overrun or garble the segmenter's row.
    std::vector<uint8_t> two = CraftedProfile("2CLR"), four = CraftedProfile("CMYK");
    // One byte less than the 128-byte header, cut from a profile that was accepted above.
    std::vector<uint8_t> short_header(rgb.begin(), rgb.begin() + 127);
    // Grey is an accepted space, so the damaged signature alone has to cause the refusal.
    std::vector<uint8_t> bad_signature = CraftedProfile("GRAY");
    bad_signature[36] = 'x';
    const struct {
        const std::vector<uint8_t> *bytes;
        int32_t code;
    } cases[] = {{&two, JPM_ERR_BAD_ICC_PROFILE},
                 {&four, JPM_ERR_BAD_ICC_PROFILE},
                 {&short_header, JPM_ERR_BAD_ICC_PROFILE},
                 {&bad_signature, JPM_ERR_BAD_ICC_PROFILE}};
    for (const auto &c : cases)
        EXPECT_EQ(JPM_Compress_Set_ICC(handle, c.bytes->data(), uint32_t(c.bytes->size())), c.code);
    EXPECT_EQ(JPM_Compress_Set_ICC(handle, nullptr, 132), JPM_ERR_NULL_ARGUMENT);
    // An empty profile is reported as a bad one, while a null pointer has its own code.
    EXPECT_EQ(JPM_Compress_Set_ICC(handle, rgb.data(), 0), JPM_ERR_BAD_ICC_PROFILE);
    // Comparing the pointer, not the bytes, shows that the held copy was not replaced by an equal
    // one.
    EXPECT_EQ(Settings().icc, held);
    EXPECT_EQ(Get(JPM_COMPRESS_PROP_COLOR), JPM_COLOR_SRGB);
}

TEST_F(CompressorTest, AFailedProfileCopyKeepsTheOldProfile) {
    // The two differ in length, 132 against 140, and in components, 3 against 1, so a half-made
    // change would show in one of the checks below.
    std::vector<uint8_t> rgb = CraftedProfile("RGB "), grey = CraftedProfile("GRAY", 140);
    ASSERT_EQ(JPM_Compress_Set_ICC(handle, rgb.data(), uint32_t(rgb.size())), JPM_OK);
    // FailAt takes a running allocation number, so one past the current count is the next
    // allocation, which the profile copy makes. Zero switches the failure off.
    alloc.FailAt(alloc.allocations() + 1);
    EXPECT_EQ(JPM_Compress_Set_ICC(handle, grey.data(), uint32_t(grey.size())), JPM_ERR_NO_MEMORY);
    alloc.FailAt(0);
    ASSERT_EQ(Settings().icc_length, rgb.size());
    EXPECT_EQ(std::memcmp(Settings().icc, rgb.data(), rgb.size()), 0);
    EXPECT_EQ(Settings().components, 3);
}

TEST_F(CompressorTest, ExternalCacheIsReplacedWholeOrNotAtAll) {
    sbtest::MemoryFiles files;
    // Each missing callback has its own code, and neither refusal may leave a partly built cache
    // behind.
    EXPECT_EQ(JPM_Compress_Use_External_Cache(handle, nullptr, &files, sbtest::MemoryFiles::JpmRead,
                                              &files),
              JPM_ERR_NO_WRITE_CALLBACK);
    EXPECT_EQ(JPM_Compress_Use_External_Cache(handle, sbtest::MemoryFiles::JpmWrite, &files,
                                              nullptr, &files),
              JPM_ERR_NO_READ_CALLBACK);
    EXPECT_EQ(handle->cache, nullptr);
    ASSERT_EQ(JPM_Compress_Use_External_Cache(handle, sbtest::MemoryFiles::JpmWrite, &files,
                                              sbtest::MemoryFiles::JpmRead, &files),
              JPM_OK);
    JPM_External_Cache *first = handle->cache;
    ASSERT_NE(first, nullptr);
    // The cache points to the very callback records that the handle keeps, so all three have to be
    // replaced together.
    EXPECT_EQ(first->read_io, handle->cache_read);
    EXPECT_EQ(first->write_io, handle->cache_write);
    // A replacement that runs out of memory at any point keeps the cache in force.
    for (uint64_t n = 1;; ++n) {
        // The baseline is taken anew in each round, since both outcomes must leave the same number
        // of blocks alive.
        size_t live = alloc.live_blocks();
        // Fails the n-th allocation of this replacement. If it makes three, rounds 1 to 3 fail and
        // round 4 runs through and ends the loop.
        alloc.FailAt(alloc.allocations() + n);
        int rc = JPM_Compress_Use_External_Cache(handle, sbtest::MemoryFiles::JpmWrite, &files,
                                                 sbtest::MemoryFiles::JpmRead, &files);
        // Has to be read before ResetCounters clears it; it tells a round that hit the failure
        // from one where n lay past the last allocation.
        bool failed = alloc.failures() != 0;
        alloc.FailAt(0);
        alloc.ResetCounters();
        if (!failed) {
            EXPECT_EQ(rc, JPM_OK);
            EXPECT_EQ(alloc.live_blocks(), live);  // the old three went as the new three came
            break;
        }
        EXPECT_EQ(rc, JPM_ERR_NO_MEMORY) << n;
        // The old pointer must still be in force, and the block count below shows that the new
        // blocks made before the failure were given back.
        EXPECT_EQ(handle->cache, first) << n;
        EXPECT_EQ(alloc.live_blocks(), live) << n;
    }
    EXPECT_NE(handle->cache, nullptr);
}

TEST(CompressorEnd, GoesOnPastAFailedRelease) {
    // Each free of an ended handle in turn reports failure; every block still goes back and the
    // caller sees the first failure.
    for (uint64_t n = 1;; ++n) {
        // The end call uses up the handle, so each round builds all of it again.
        CountingAllocator alloc;
        JPM_Compressor *handle = nullptr;
        ASSERT_EQ(StartWith(alloc, &handle), JPM_OK);
        // The cache and the profile give the end call more blocks to release than a bare handle
        // has.
        sbtest::MemoryFiles files;
        ASSERT_EQ(JPM_Compress_Use_External_Cache(handle, sbtest::MemoryFiles::JpmWrite, &files,
                                                  sbtest::MemoryFiles::JpmRead, &files),
                  JPM_OK);
        std::vector<uint8_t> rgb = CraftedProfile("RGB ");
        ASSERT_EQ(JPM_Compress_Set_ICC(handle, rgb.data(), uint32_t(rgb.size())), JPM_OK);
        // Frees made during the setup are left out, so n counts only those of the end call.
        uint64_t frees_before = alloc.frees();
        // An arbitrary code, which has to reach the caller unchanged.
        const int failure = -7777;
        alloc.FailFreeAt(frees_before + n, failure);
        int rc = JPM_Compress_End(&handle);
        // The variable is cleared even when a release failed, so the caller cannot end the same
        // handle twice through it.
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(alloc.live_blocks(), 0u) << n;
        // Fewer frees than the target mean that the failure never fired and the sweep is over.
        // With six frees in the end call, this happens at n = 7.
        if (alloc.frees() < frees_before + n) {
            EXPECT_EQ(rc, JPM_OK);
            // The loop ends at one more than the number of frees, so this asks for at least four
            // and guards against a sweep that ends too early.
            EXPECT_GT(n, 4u);
            break;
        }
        EXPECT_EQ(rc, failure) << n;
    }
}

}  // namespace
