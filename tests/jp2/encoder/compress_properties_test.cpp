// The compressor's property table, read back through GetProp, and the argument checks of every
// exported function: each row states a call, its exact result and what the handle then holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jp2/encoder/compressor.h"
#include "tests/jp2/encoder/compress_session.h"

namespace {

using jp2test::Session;

// Tables of calls run against a compressor handle owned by a Session, and the results are compared
// with exact return codes and with state read back through GetProp or straight from the handle's
// structures. A table row gets a fresh Session cut into four tiles by Prepare, so rows cannot
// influence one another, while the later tests chain calls on one handle where the order matters.
// The last tests walk a range of property ids with several faults in one call and use id sets to
// predict which fault is reported first. The index below is the one SetProp takes for every tile
// or every component.
constexpr int32_t kAll = -1;

// A handle for two components of 300 x 200 samples cut into 2 x 2 tiles of 150 x 100.
void Prepare(Session &s) {
    // ASSERT macros return from the enclosing function and so need one that returns void; this is
    // why the helper hands nothing back.
    ASSERT_EQ(s.start_rc, 0);
    ASSERT_EQ(s.Set(JP2_PROP_WIDTH, 300), 0);
    ASSERT_EQ(s.Set(JP2_PROP_HEIGHT, 200), 0);
    // The image size has to come first: a tile size set while the handle has no grid is refused
    // with JP2_ERR_IMAGE_SIZE, as GeometryChecks shows.
    ASSERT_EQ(s.Set(JP2_PROP_TILE_WIDTH, 150), 0);
    ASSERT_EQ(s.Set(JP2_PROP_TILE_HEIGHT, 100), 0);
    // 300 / 150 = 2 columns and 200 / 100 = 2 rows give tiles 0 to 3. The rows that use tile 3 as
    // the last valid index and tile 4 as the first invalid one depend on this.
    ASSERT_EQ(s.Get(JP2_PROP_TILES), 4u);
}

// One SetProp call and, if wanted, one GetProp call after it. A refused row can also read back,
// which proves that the old value survived: "width zero" expects JP2_ERR_VALUE and still reads
// 300.
struct PropCase {
    const char *what;
    int32_t id;
    // Wider than 32 bits, since the same parameter carries numbers, callbacks and user values.
    JP2_Value value;
    int32_t tile, component;
    int32_t rc;
    // Read back (id 0: nothing): the value at (tile, component).
    int32_t read_id;
    // These must be real indexes where the property is held per tile or component, because GetProp
    // has no "all" and refuses -1 there.
    int32_t read_tile, read_component;
    JP2_Value read_value;
};

// Googletest finds this overload through the argument's type and prints the row's text in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const PropCase &k, std::ostream *os) {
    *os << k.what;
}

// Some rows guard against a specific slip. The value 2^32 + 3 would pass as 3 levels if it were
// cut to 32 bits, so the row expects a refusal and the default 5. Component 65535 would become -1
// in a signed 16-bit index and then mean "all". Block width 128 is a valid power of two, but with
// the default height 64 it makes 8192 samples, above the 4096 that JPEG 2000 allows in a
// code-block. Style 62 is 2 + 4 + 8 + 16 + 32, every style bit that is accepted.
const PropCase kProps[] = {
    {"width per component", JP2_PROP_WIDTH, 150, kAll, 1, 0, JP2_PROP_WIDTH, 0, 1, 150},
    {"width zero", JP2_PROP_WIDTH, 0, kAll, 0, JP2_ERR_VALUE, JP2_PROP_WIDTH, 0, 0, 300},
    {"components as started", JP2_PROP_COMPONENTS, 2, kAll, kAll, 0, 0, 0, 0, 0},
    {"components changed", JP2_PROP_COMPONENTS, 3, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"depth 28", JP2_PROP_BITDEPTH, 28, kAll, kAll, 0, JP2_PROP_BITDEPTH, 0, 1, 28},
    {"depth 29", JP2_PROP_BITDEPTH, 29, kAll, kAll, JP2_ERR_BIT_DEPTH, 0, 0, 0, 0},
    {"signed 2", JP2_PROP_SIGNED, 2, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"signed one component", JP2_PROP_SIGNED, 1, kAll, 1, 0, JP2_PROP_SIGNED, 3, 1, 1},
    {"tiles read only", JP2_PROP_TILES, 1, kAll, kAll, JP2_ERR_READ_ONLY, 0, 0, 0, 0},
    {"grid read only", JP2_PROP_GRID_WIDTH, 1, kAll, kAll, JP2_ERR_READ_ONLY, 0, 0, 0, 0},
    {"format 3", JP2_PROP_FILE_FORMAT, 3, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"format per component", JP2_PROP_FILE_FORMAT, 2, kAll, 0, JP2_ERR_NOT_PER_COMPONENT, 0, 0, 0,
     0},
    {"format JPX", JP2_PROP_FILE_FORMAT, 2, kAll, kAll, 0, JP2_PROP_FILE_FORMAT, 0, 0, 2},
    {"colour ICC", JP2_PROP_COLOR_SPACE, JP2_COLOR_ICC, kAll, kAll, JP2_ERR_USE_SETICC, 0, 0, 0, 0},
    {"colour Lab", JP2_PROP_COLOR_SPACE, JP2_COLOR_LAB, kAll, kAll, JP2_ERR_USE_SETLAB, 0, 0, 0, 0},
    {"colour palette code", JP2_PROP_COLOR_SPACE, 21, kAll, kAll, JP2_ERR_PALETTE_COLOR, 0, 0, 0,
     0},
    {"colour unknown", JP2_PROP_COLOR_SPACE, 25, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"colour CMYK", JP2_PROP_COLOR_SPACE, JP2_COLOR_CMYK, kAll, kAll, 0, JP2_PROP_COLOR_SPACE, 0, 0,
     JP2_COLOR_CMYK},
    {"byte order 2", JP2_PROP_BYTE_ORDER, 2, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"buffer 0", JP2_PROP_OUTPUT_BUFFER_SIZE, 0, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"buffer 100", JP2_PROP_OUTPUT_BUFFER_SIZE, 100, kAll, kAll, 0, JP2_PROP_OUTPUT_BUFFER_SIZE, 0,
     0, 100},
    {"reduce", JP2_PROP_REDUCE, 1, kAll, kAll, JP2_ERR_DECODER_ONLY, 0, 0, 0, 0},
    {"abort user", JP2_PROP_ABORT_USER, 1, kAll, kAll, JP2_ERR_DECODER_ONLY, 0, 0, 0, 0},
    {"user value beyond 32 bits", JP2_PROP_WRITE_USER, ~JP2_Value(0), kAll, kAll, 0,
     JP2_PROP_WRITE_USER, 0, 0, ~JP2_Value(0)},
    {"SOP and EPH 4", JP2_PROP_SOP_EPH, 4, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"progression per tile", JP2_PROP_PROGRESSION, 2, 0, kAll, JP2_ERR_NOT_PER_TILE, 0, 0, 0, 0},
    {"progression 5", JP2_PROP_PROGRESSION, 5, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"progression RPCL", JP2_PROP_PROGRESSION, JP2_PROG_RPCL, kAll, kAll, 0, JP2_PROP_PROGRESSION,
     3, 0, JP2_PROG_RPCL},
    {"layers 32", JP2_PROP_LAYERS, 32, kAll, kAll, JP2_ERR_LIMIT, 0, 0, 0, 0},
    {"layers 0", JP2_PROP_LAYERS, 0, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"layers 65536", JP2_PROP_LAYERS, 65536, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"layers per component", JP2_PROP_LAYERS, 3, kAll, 0, JP2_ERR_NOT_PER_COMPONENT, 0, 0, 0, 0},
    {"layers 31", JP2_PROP_LAYERS, 31, kAll, kAll, 0, JP2_PROP_LAYERS, 2, 0, 31},
    {"target", JP2_PROP_TARGET_SIZE, 5000, kAll, kAll, 0, JP2_PROP_TARGET_SIZE, 0, 0, 5000},
    {"weighting 6", JP2_PROP_VISUAL_WEIGHTING, 6, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"weighting 9", JP2_PROP_VISUAL_WEIGHTING, 9, kAll, kAll, 0, JP2_PROP_VISUAL_WEIGHTING, 0, 0,
     9},
    {"step mode 2", JP2_PROP_STEP_MODE, 2, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"guard 8", JP2_PROP_GUARD_BITS, 8, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"guard one tile", JP2_PROP_GUARD_BITS, 4, 1, 0, 0, JP2_PROP_GUARD_BITS, 1, 0, 4},
    {"levels 17", JP2_PROP_LEVELS, 17, kAll, kAll, JP2_ERR_LIMIT, 0, 0, 0, 0},
    {"levels one tile", JP2_PROP_LEVELS, 3, 0, kAll, 0, JP2_PROP_LEVELS, 0, 1, 3},
    {"levels other tiles keep", JP2_PROP_LEVELS, 3, 0, kAll, 0, JP2_PROP_LEVELS, 1, 1, 5},
    {"block width 48", JP2_PROP_CBLK_WIDTH, 48, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"block width 2048", JP2_PROP_CBLK_WIDTH, 2048, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"block width 2", JP2_PROP_CBLK_WIDTH, 2, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"block width 128 with height 64", JP2_PROP_CBLK_WIDTH, 128, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0,
     0},
    {"block height 16", JP2_PROP_CBLK_HEIGHT, 16, 2, 1, 0, JP2_PROP_CBLK_HEIGHT, 2, 1, 16},
    {"style bit 0", JP2_PROP_CBLK_STYLE, 1, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"style 64", JP2_PROP_CBLK_STYLE, 64, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"style per tile", JP2_PROP_CBLK_STYLE, 2, 0, kAll, JP2_ERR_NOT_PER_TILE, 0, 0, 0, 0},
    {"style 62", JP2_PROP_CBLK_STYLE, 62, kAll, 1, 0, JP2_PROP_CBLK_STYLE, 3, 1, 62},
    {"quant 2 on reversible", JP2_PROP_QUANT_STYLE, 2, kAll, kAll, JP2_ERR_QUANT_STYLE,
     JP2_PROP_QUANT_STYLE, 0, 0, 0},
    {"quant 3", JP2_PROP_QUANT_STYLE, 3, kAll, kAll, JP2_ERR_VALUE, 0, 0, 0, 0},
    {"unknown id", 99, 0, kAll, kAll, JP2_ERR_PROPERTY, 0, 0, 0, 0},
    {"numeric value beyond 32 bits", JP2_PROP_LEVELS, JP2_Value(1) << 32 | 3, kAll, kAll,
     JP2_ERR_VALUE, JP2_PROP_LEVELS, 0, 0, 5},
    {"component 2 of 2", JP2_PROP_BITDEPTH, 8, kAll, 2, JP2_ERR_COMPONENT_INDEX, 0, 0, 0, 0},
    {"component -2", JP2_PROP_BITDEPTH, 8, kAll, -2, JP2_ERR_COMPONENT_INDEX, 0, 0, 0, 0},
    {"component 65535 is no 'all'", JP2_PROP_BITDEPTH, 8, kAll, 65535, JP2_ERR_COMPONENT_INDEX, 0,
     0, 0, 0},
    {"tile 4 of 4", JP2_PROP_LEVELS, 1, 4, kAll, JP2_ERR_TILE_INDEX, 0, 0, 0, 0},
    {"tile -2", JP2_PROP_LEVELS, 1, -2, kAll, JP2_ERR_TILE_INDEX, 0, 0, 0, 0},
    {"tile offset beyond the image", JP2_PROP_TILE_OFFSET_X, 1, kAll, kAll, 0,
     JP2_PROP_TILE_OFFSET_X, 0, 0, 1},
};

class Properties : public ::testing::TestWithParam<PropCase> {};

TEST_P(Properties, SetGivesItsCodeAndGetReadsBack) {
    const PropCase &k = GetParam();
    Session s(2);
    Prepare(s);
    EXPECT_EQ(s.Set(k.id, k.value, k.tile, k.component), k.rc);
    if (k.read_id != 0) {
        EXPECT_EQ(s.Get(k.read_id, k.read_tile, k.read_component), k.read_value);
        // A refused GetProp stores 0, so a row that expects 0, such as "quant 2 on reversible",
        // could match by accident. The return code rules that out.
        EXPECT_EQ(s.last_rc, 0);
    }
}

// Without a name generator the instances are numbered by their position in the table, so a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Compress, Properties, ::testing::ValuesIn(kProps));

// The defaults before any property is set.
TEST(CompressProperties, Defaults) {
    // No size is set here, yet the tile count already reads 1. The colour space is grey even for
    // three components, so a caller with RGB samples has to set sRGB itself.
    Session s(3);
    ASSERT_EQ(s.start_rc, 0);
    const struct {
        int32_t id;
        JP2_Value value;
    } defaults[] = {{JP2_PROP_COMPONENTS, 3},
                    {JP2_PROP_TILES, 1},
                    {JP2_PROP_FILE_FORMAT, 1},
                    {JP2_PROP_COLOR_SPACE, JP2_COLOR_GREY},
                    {JP2_PROP_OUTPUT_BUFFER_SIZE, 2048},
                    {JP2_PROP_LAYERS, 1},
                    {JP2_PROP_GUARD_BITS, 2},
                    {JP2_PROP_REVERSIBLE, 1},
                    {JP2_PROP_LEVELS, 5},
                    {JP2_PROP_CBLK_WIDTH, 64},
                    {JP2_PROP_CBLK_HEIGHT, 64},
                    {JP2_PROP_TARGET_SIZE, 0}};
    for (const auto &d : defaults) EXPECT_EQ(s.Get(d.id), d.value) << d.id;
}

// Side effects that need a sequence of calls.
TEST(CompressProperties, ReversibleAndQuantisationStyle) {
    Session s(1);
    Prepare(s);
    // Switching one tile to irreversible coding also moves its quantisation style from 0 to 2,
    // because a style must fit the filter. Tile 0 stays reversible and keeps style 0.
    ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, 0, 1, 0), 0);
    EXPECT_EQ(s.Get(JP2_PROP_QUANT_STYLE, 1, 0), 2u);
    EXPECT_EQ(s.Get(JP2_PROP_QUANT_STYLE, 0, 0), 0u);
    // Style 0 no longer fits tile 1, so nothing changes anywhere.
    EXPECT_EQ(s.Set(JP2_PROP_QUANT_STYLE, 0), JP2_ERR_QUANT_STYLE);
    // The style is tested against all addressed tiles before anything is stored, unlike the
    // code-block size, which is stored tile by tile.
    EXPECT_EQ(s.Get(JP2_PROP_QUANT_STYLE, 1, 0), 2u);
    ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, 0), 0);
    // Style 1 is accepted now that no tile is reversible any more; a reversible tile takes style 0
    // alone.
    EXPECT_EQ(s.Set(JP2_PROP_QUANT_STYLE, 1), 0);
    EXPECT_EQ(s.Get(JP2_PROP_QUANT_STYLE, 3, 0), 1u);
    // Going back to reversible resets the style to 0, so the 1 chosen above is lost and would have
    // to be set again after another switch.
    ASSERT_EQ(s.Set(JP2_PROP_REVERSIBLE, 1), 0);
    EXPECT_EQ(s.Get(JP2_PROP_QUANT_STYLE, 3, 0), 0u);
}

// The code-block size test runs element by element: tile 0 keeps the new width before tile 1,
// whose height is too large for it, refuses.
TEST(CompressProperties, BlockSizeTestStopsAtTheFailingElement) {
    Session s(1);
    Prepare(s);
    // The width has to shrink first: 16 x 256 is exactly the 4096 samples a code-block may hold,
    // whereas the default width 64 with height 256 would be refused.
    ASSERT_EQ(s.Set(JP2_PROP_CBLK_WIDTH, 16, 1, 0), 0);
    ASSERT_EQ(s.Set(JP2_PROP_CBLK_HEIGHT, 256, 1, 0), 0);
    // Tile 0 takes 32 x 64 = 2048 samples, then tile 1 would need 32 x 256 = 8192 and ends the
    // call. Tile 2 is not reached and keeps 64, so after this error a caller finds the new width
    // in some tiles and the old one in others.
    EXPECT_EQ(s.Set(JP2_PROP_CBLK_WIDTH, 32), JP2_ERR_VALUE);
    EXPECT_EQ(s.Get(JP2_PROP_CBLK_WIDTH, 0, 0), 32u);
    EXPECT_EQ(s.Get(JP2_PROP_CBLK_WIDTH, 1, 0), 16u);
    EXPECT_EQ(s.Get(JP2_PROP_CBLK_WIDTH, 2, 0), 64u);
}

// Geometry needs a grid first; a grid of more tiles than a codestream can index is refused at
// once and the old grid stays.
TEST(CompressProperties, GeometryChecks) {
    Session s(1);
    ASSERT_EQ(s.start_rc, 0);
    EXPECT_EQ(s.Set(JP2_PROP_TILE_WIDTH, 10), JP2_ERR_IMAGE_SIZE);
    EXPECT_EQ(s.Set(JP2_PROP_IMAGE_OFFSET_Y, 10), JP2_ERR_IMAGE_SIZE);
    ASSERT_EQ(s.Set(JP2_PROP_WIDTH, 2480), 0);
    ASSERT_EQ(s.Set(JP2_PROP_HEIGHT, 3508), 0);
    // 2480 / 10 = 248 columns. The tile height is still 0, which stands for the full height, so
    // there is one row of tiles.
    ASSERT_EQ(s.Set(JP2_PROP_TILE_WIDTH, 10), 0);
    EXPECT_EQ(s.Get(JP2_PROP_TILES), 248u);
    // One-line tiles would make 248 x 3508 = 869984 tiles, while the tile index in a codestream
    // has 16 bits.
    EXPECT_EQ(s.Set(JP2_PROP_TILE_HEIGHT, 1), JP2_ERR_LIMIT);
    EXPECT_EQ(s.Get(JP2_PROP_TILES), 248u);
    // The refused height is not kept either; the property and the grid stay in step.
    EXPECT_EQ(s.Get(JP2_PROP_TILE_HEIGHT), 0u);
    ASSERT_EQ(s.Set(JP2_PROP_IMAGE_OFFSET_X, 5), 0);
    // The grid is measured from its origin, so the offset adds to the image width: 5 + 2480 =
    // 2485.
    EXPECT_EQ(s.Get(JP2_PROP_GRID_WIDTH), 2485u);
    EXPECT_EQ(s.Get(JP2_PROP_IMAGE_OFFSET_X), 5u);
}

TEST(CompressProperties, GetPropArguments) {
    Session s(2);
    Prepare(s);
    JP2_Value v = 7;
    EXPECT_EQ(JP2_Compress_GetProp(nullptr, JP2_PROP_WIDTH, &v, 0, 0), JP2_ERR_BAD_HANDLE);
    EXPECT_EQ(JP2_Compress_GetProp(s.h, JP2_PROP_WIDTH, nullptr, 0, 0), JP2_ERR_NULL_POINTER);
    const struct {
        int32_t id, tile, component, rc;
    } rows[] = {
        {JP2_PROP_WIDTH, 99, 1, 0},  // the tile does not matter for sizes
        {JP2_PROP_WIDTH, 0, -1, JP2_ERR_COMPONENT_INDEX},
        {JP2_PROP_LEVELS, 4, 0, JP2_ERR_TILE_INDEX},
        {JP2_PROP_LEVELS, -1, 0, JP2_ERR_TILE_INDEX},
        {JP2_PROP_TILE_WIDTH, 99, 99, 0},  // global: neither matters
        {JP2_PROP_EXPAND, 0, 0, JP2_ERR_DECODER_ONLY},
        {JP2_PROP_CACHE_INPUT, 0, 0, JP2_ERR_PROPERTY},
        {JP2_PROP_STEP_MODE, 0, 0, JP2_ERR_PROPERTY},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(JP2_Compress_GetProp(s.h, r.id, &v, r.tile, r.component), r.rc) << r.id;
        // A refusal clears the caller's variable. The first row leaves a width in v, which the
        // refused second row must replace with 0, so a caller who ignores the code does not go on
        // with an old value.
        if (r.rc != 0) {
            EXPECT_EQ(v, 0u) << r.id;
        }
    }
}

// Every exported function refuses a null handle and one whose magic is gone.
TEST(CompressArguments, BadHandles) {
    // Just 16 words lie behind this pointer, all zero but the first, so a function must refuse
    // before it reads deeper into the handle or follows one of its pointers.
    uint32_t fake[16] = {54321};
    auto *bad = reinterpret_cast<JP2_Compressor *>(fake);
    for (JP2_Compressor *h : {static_cast<JP2_Compressor *>(nullptr), bad}) {
        JP2_Value v = 0;
        const uint8_t id[16] = {};
        JP2_Palette pal{};
        EXPECT_EQ(JP2_Compress_End(h), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_Image(h), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetProp(h, 1, 1, -1, -1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_GetProp(h, 1, &v, 0, 0), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetResolution(h, 1, 1, nullptr, 0, 0), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetPrecinct(h, 5, 5, -1, -1, -1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetROI(h, 0, 0, 0, 0), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetROI_Enhance(h, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetICC(h, id, 16), JP2_ERR_BAD_HANDLE);
        // Several calls here also pass null data. They must still report the handle, which fixes
        // the order of the checks: handle first, other arguments after it.
        EXPECT_EQ(JP2_Compress_SetLAB(h, nullptr), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetChannelDefs(h, nullptr, 0), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetPalette(h, &pal), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetXML_Data(h, id, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetIP_Data(h, id, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetUUID_Data(h, id, id, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetUUID_Info(h, id, 1, id, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_SetIPTC_Data(h, id, 1), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_BeginLines(h), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_PushLine(h, id, 0, 0), JP2_ERR_BAD_HANDLE);
        EXPECT_EQ(JP2_Compress_FinishLines(h), JP2_ERR_BAD_HANDLE);
    }
}

TEST(CompressArguments, Start) {
    sbtest::CountingAllocator alloc;
    // The pointer starts out non-null so that the checks below prove that a failed Start
    // overwrites it with null.
    JP2_Compressor *h = reinterpret_cast<JP2_Compressor *>(uintptr_t(16));
    EXPECT_EQ(JP2_Compress_Start(nullptr, nullptr, 0, nullptr, 0, 1), JP2_ERR_NULL_POINTER);
    // 16384 is the largest count taken, as the last Start shows. 65537 would turn into 1 if it
    // were cut to 16 bits, and the negative values would look huge if read as unsigned.
    for (int32_t n : {0, -1, 16385, 65537, INT32_MIN}) {
        EXPECT_EQ(JP2_Compress_Start(&h, nullptr, 0, nullptr, 0, n), JP2_ERR_COMPONENT_COUNT) << n;
        EXPECT_EQ(h, nullptr);
    }
    // The first allocation fails, so Start has no handle to give back and the caller has nothing
    // to end.
    alloc.FailAt(1);
    EXPECT_EQ(JP2_Compress_Start(&h, sbtest::CountingAllocator::Jp2Alloc, alloc.jp2_user(),
                                 sbtest::CountingAllocator::Jp2Free, alloc.jp2_user(), 3),
              JP2_ERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
    // The C heap when no callbacks are given.
    ASSERT_EQ(JP2_Compress_Start(&h, nullptr, 0, nullptr, 0, 16384), 0);
    EXPECT_EQ(JP2_Compress_End(h), 0);
}

// SetResolution: units, the reduction of large numerators, and its refusals.
TEST(CompressArguments, Resolution) {
    Session s(1);
    ASSERT_EQ(s.start_rc, 0);
    // SetResolution writes into these parameters in place, so the same pointer shows the result of
    // every call below.
    JP2_Params *p = s.h->params;
    // A resolution is stored per metre as num / den x 10^exp. An inch is 0.0254 m, so 300 per inch
    // becomes 300 / 254 x 10^4, about 11811 per metre.
    ASSERT_EQ(JP2_Compress_SetResolution(s.h, 300, 300, nullptr, JP2_RES_PER_INCH, 0), 0);
    EXPECT_EQ(p->capture_vr_num, 300);
    EXPECT_EQ(p->capture_vr_den, 254);
    EXPECT_EQ(p->capture_vr_exp, 4);
    // The stored numerators have 16 bits. 100000 does not fit and is divided by 10 without loss,
    // giving 10000 with exponent 1, while 72 fits as it is. The last argument picks the display
    // values rather than the capture ones.
    ASSERT_EQ(JP2_Compress_SetResolution(s.h, 100000, 72, nullptr, JP2_RES_PER_METRE, 1), 0);
    EXPECT_EQ(p->display_vr_num, 10000);
    EXPECT_EQ(p->display_vr_exp, 1);
    EXPECT_EQ(p->display_hr_num, 72);
    EXPECT_EQ(p->display_hr_exp, 0);
    // 123457 per centimetre: no factor of 10, odd, no common factor with 1: truncated.
    ASSERT_EQ(JP2_Compress_SetResolution(s.h, 123457, 5, nullptr, JP2_RES_PER_CM, 1), 0);
    EXPECT_EQ(p->display_vr_num, 12345);
    EXPECT_EQ(p->display_vr_exp, 3);
    // 2^17 per inch: halved with the denominator while both are even, then both truncated.
    ASSERT_EQ(JP2_Compress_SetResolution(s.h, 131072, 1, nullptr, JP2_RES_PER_INCH, 1), 0);
    EXPECT_EQ(p->display_vr_num, 32768);
    EXPECT_EQ(p->display_vr_den, 63);
    const JP2_ResolutionSpec zero{1, 0, 0, 1, 1, 0};
    const JP2_ResolutionSpec spec{7, 3, -2, 9, 4, 5};
    // The second field of the record is the vertical denominator, and a zero there is refused just
    // like a zero numerator.
    EXPECT_EQ(JP2_Compress_SetResolution(s.h, 0, 0, &zero, 0, 0), JP2_ERR_RESOLUTION_ZERO);
    EXPECT_EQ(JP2_Compress_SetResolution(s.h, 0, 1, nullptr, 0, 0), JP2_ERR_RESOLUTION_ZERO);
    EXPECT_EQ(JP2_Compress_SetResolution(s.h, 1, 1, nullptr, 3, 0), JP2_ERR_RESOLUTION_UNIT);
    EXPECT_EQ(JP2_Compress_SetResolution(s.h, 1, 1, nullptr, 0, 2), JP2_ERR_RESOLUTION_KIND);
    // A record is stored as given: the two plain numbers and the unit are not looked at, so zeros
    // and unit 99 do no harm beside it.
    ASSERT_EQ(JP2_Compress_SetResolution(s.h, 0, 0, &spec, 99, 0), 0);
    EXPECT_EQ(p->capture_vr_exp, -2);
    EXPECT_EQ(p->capture_hr_den, 4);
}

TEST(CompressArguments, PrecinctsAndRegions) {
    Session s(2);
    Prepare(s);
    const struct {
        int32_t ppx, ppy, tile, component, resolution, rc;
    } rows[] = {
        {16, 5, -1, -1, -1, JP2_ERR_PRECINCT_SIZE},
        {5, -1, -1, -1, 1, JP2_ERR_PRECINCT_SIZE},
        {0, 5, -1, -1, -1, JP2_ERR_PRECINCT_SIZE},
        {0, 0, -1, -1, 0, 0},
        {5, 5, -1, -1, 33, JP2_ERR_RESOLUTION_INDEX},
        {5, 5, -1, -1, -2, JP2_ERR_RESOLUTION_INDEX},
        {5, 5, -1, 2, 1, JP2_ERR_COMPONENT_INDEX},
        {5, 5, 4, 0, 1, JP2_ERR_TILE_INDEX},
        {7, 6, 3, 1, 2, 0},
    };
    // Precinct sizes are powers of two with exponents up to 15. Exponent 0 is taken for resolution
    // 0 alone, so {0, 5} for all resolutions is refused while {0, 0} for resolution 0 passes.
    for (const auto &r : rows) {
        EXPECT_EQ(JP2_Compress_SetPrecinct(s.h, r.ppx, r.ppy, r.tile, r.component, r.resolution),
                  r.rc)
            << r.ppx << " " << r.resolution;
    }
    EXPECT_EQ(s.h->params->precinct_width_exp[3][1][2], 7);
    EXPECT_EQ(s.h->params->precinct_height_exp[3][1][2], 6);
    // Tile 2 still has the default 15. Neither the refused rows, some of which addressed every
    // tile, nor the setting for tile 3 reached it.
    EXPECT_EQ(s.h->params->precinct_width_exp[2][1][2], 15);

    JP2_Image *im = s.h->image;
    // Region coordinates run from 0 to 1000, and an empty size selects the whole scale.
    ASSERT_EQ(JP2_Compress_SetROI(s.h, 0, 0, 0, 0), 0);
    // The far edge is clipped: 900 + 500 passes 1000, so 100 remains in both directions.
    ASSERT_EQ(JP2_Compress_SetROI(s.h, 900, 900, 500, 500), 0);
    // A start beyond the scale moves to 1000 and leaves no width, yet the region still takes a
    // slot and its height of 20 is kept.
    ASSERT_EQ(JP2_Compress_SetROI(s.h, 2000, 10, 5, 20), 0);
    EXPECT_EQ(im->roi_w[0], 1000u);
    EXPECT_EQ(im->roi_h[0], 1000u);
    EXPECT_EQ(im->roi_x[1], 900u);
    EXPECT_EQ(im->roi_w[1], 100u);
    EXPECT_EQ(im->roi_h[1], 100u);
    EXPECT_EQ(im->roi_x[2], 1000u);
    EXPECT_EQ(im->roi_w[2], 0u);
    EXPECT_EQ(im->roi_h[2], 20u);
    // With the three regions above this fills all 16 slots, so the next call is refused.
    for (int i = 3; i < 16; ++i) ASSERT_EQ(JP2_Compress_SetROI(s.h, 1, 1, 1, 1), 0);
    EXPECT_EQ(JP2_Compress_SetROI(s.h, 1, 1, 1, 1), JP2_ERR_ROI_COUNT);
    // The level is clamped to 0 to 10 instead of being refused.
    for (const auto &[level, stored] : {std::pair{-3, 0}, {4, 4}, {11, 10}}) {
        ASSERT_EQ(JP2_Compress_SetROI_Enhance(s.h, level), 0);
        EXPECT_EQ(im->roi_enhance, stored);
    }
}

// Descriptions keep copies of the caller's records; refusals change nothing.
TEST(CompressArguments, CopiesAndRefusals) {
    Session s(3);
    ASSERT_EQ(s.start_rc, 0);
    std::vector<JP2_ChannelDef> defs = {{0, 1}, {0, 2}, {0, 3}};
    EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, nullptr, 3), JP2_ERR_NULL_POINTER);
    EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, defs.data(), 65536), JP2_ERR_VALUE);
    ASSERT_EQ(JP2_Compress_SetChannelDefs(s.h, defs.data(), 3), 0);
    // Changing the caller's record after the call shows that the handle reads its own copy.
    defs[0].type = 9;
    EXPECT_EQ(s.h->channel_defs[0].type, 0u);
    // A failed copy keeps the old one.
    s.alloc.FailAt(s.alloc.allocations() + 1);
    // The allocator is set to fail on the very next request. The count stays 3 rather than the 2
    // asked for, so the stored records and their number still belong together.
    EXPECT_EQ(JP2_Compress_SetChannelDefs(s.h, defs.data(), 2), JP2_ERR_NO_MEMORY);
    EXPECT_EQ(s.h->channel_def_count, 3u);

    uint8_t depths[2] = {8, 8}, sign[2] = {0, 0};
    std::vector<uint32_t> c0(4, 1), c1(4, 2);
    uint32_t *cols[2] = {c0.data(), c1.data()};
    const struct {
        uint32_t entries, columns;
        uint8_t depth;
        int32_t rc;
    } rows[] = {{0, 2, 8, JP2_ERR_VALUE},
                {1025, 2, 8, JP2_ERR_VALUE},
                {4, 0, 8, JP2_ERR_VALUE},
                {4, 256, 8, JP2_ERR_VALUE},
                {4, 2, 0, JP2_ERR_VALUE},
                {4, 2, 33, JP2_ERR_VALUE},
                {4, 2, 12, 0}};
    // The valid row comes last because the checks after the loop read the palette it stored, with
    // a first column of 12 bits.
    for (const auto &r : rows) {
        depths[0] = r.depth;
        const JP2_Palette pal{r.entries, r.columns, depths, sign, cols};
        EXPECT_EQ(JP2_Compress_SetPalette(s.h, &pal), r.rc) << r.entries << " " << r.columns;
    }
    EXPECT_EQ(JP2_Compress_SetPalette(s.h, nullptr), JP2_ERR_NULL_POINTER);
    c0[3] = 77;
    ASSERT_NE(s.h->palette, nullptr);
    // Values are indexed by column and then entry; the caller's change to 77 does not reach the
    // stored 1.
    EXPECT_EQ(s.h->palette->values[0][3], 1u);
    EXPECT_EQ(s.h->palette->depths[0], 12);

    // Metadata on a bare codestream, and null data with a length.
    const uint8_t data[4] = {1, 2, 3, 4};
    // This runs while the format is still the default JP2, so the null pointer is the sole fault.
    // The same kind of call on a codestream is refused for its format instead.
    EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, nullptr, 4), JP2_ERR_NULL_POINTER);
    ASSERT_EQ(s.Set(JP2_PROP_FILE_FORMAT, JP2_FORMAT_CODESTREAM), 0);
    EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, data, 4), JP2_ERR_NEEDS_FILE_FORMAT);
    EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, data, 1, data, 4), JP2_ERR_NEEDS_FILE_FORMAT);
    // The format is checked before the pointer, so null is not what gets reported.
    EXPECT_EQ(JP2_Compress_SetLAB(s.h, nullptr), JP2_ERR_NEEDS_JPX);
    ASSERT_EQ(s.Set(JP2_PROP_FILE_FORMAT, JP2_FORMAT_JPX), 0);
    EXPECT_EQ(JP2_Compress_SetUUID_Info(s.h, data, 65536, data, 4), JP2_ERR_VALUE);
    EXPECT_EQ(JP2_Compress_SetUUID_Data(s.h, nullptr, data, 4), JP2_ERR_NULL_POINTER);
    // Null data is accepted when its length is 0.
    EXPECT_EQ(JP2_Compress_SetXML_Data(s.h, nullptr, 0), 0);
    EXPECT_EQ(s.End(), 0);
    EXPECT_EQ(s.alloc.live_blocks(), 0u);
}

// Once the image has been written (or a workspace exists) SetProp is ignored.
TEST(CompressProperties, IgnoredOnceTheImageStarted) {
    sbtest::Image img;
    img.Resize(16, 8, 1);
    Session s(1);
    ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
    ASSERT_EQ(JP2_Compress_Image(s.h), 0);
    EXPECT_EQ(s.Set(JP2_PROP_LEVELS, 2), 0);
    // 99 levels would normally be refused. After the start the result is 0 and nothing is stored,
    // so a caller cannot take 0 as proof that a late setting was applied.
    EXPECT_EQ(s.Set(JP2_PROP_LEVELS, 99), 0);
    EXPECT_EQ(s.Set(JP2_PROP_OUTPUT_BUFFER_SIZE, 4), 0);
    EXPECT_EQ(s.Get(JP2_PROP_LEVELS), 5u);
    EXPECT_EQ(s.Get(JP2_PROP_OUTPUT_BUFFER_SIZE), 2048u);
    // A second image on the same handle.
    EXPECT_EQ(JP2_Compress_Image(s.h), JP2_ERR_INTERNAL);
}

// Which code a call with several faults gets, for every property id, known or not. SetProp
// checks the started image, the component, the tile, a single tile, the kind of property, the
// value and then a single component; GetProp refuses decompressor ids first and reads handle
// properties without looking at the indexes.

// Beyond 32 bits: no numeric property takes it, callbacks and user values do.
constexpr JP2_Value kWide = ~JP2_Value(0);
// Past the highest property id, so that unknown ids on both sides are covered.
constexpr int32_t kFirstId = -1, kLastId = 80;

using Ids = std::set<int32_t>;

// Ids by how SetProp addresses them.
const Ids kSetPerTileComponent = {JP2_PROP_GUARD_BITS, JP2_PROP_REVERSIBLE, JP2_PROP_LEVELS,
                                  JP2_PROP_CBLK_WIDTH, JP2_PROP_CBLK_HEIGHT};
// An id belongs to at most one of the SetProp sets, and one found in none of them is expected to
// be unknown, apart from the component count, which is handled separately. A new property
// therefore has to be entered here and in the GetProp sets.
const Ids kSetPerComponent = {JP2_PROP_WIDTH,  JP2_PROP_HEIGHT,     JP2_PROP_BITDEPTH,
                              JP2_PROP_SIGNED, JP2_PROP_CBLK_STYLE, JP2_PROP_QUANT_STYLE};
const Ids kSetHandleNumbers = {JP2_PROP_TILE_WIDTH,       JP2_PROP_TILE_HEIGHT,
                               JP2_PROP_FILE_FORMAT,      JP2_PROP_IMAGE_OFFSET_X,
                               JP2_PROP_IMAGE_OFFSET_Y,   JP2_PROP_TILE_OFFSET_X,
                               JP2_PROP_TILE_OFFSET_Y,    JP2_PROP_COLOR_SPACE,
                               JP2_PROP_BYTE_ORDER,       JP2_PROP_OUTPUT_BUFFER_SIZE,
                               JP2_PROP_SOP_EPH,          JP2_PROP_PROGRESSION,
                               JP2_PROP_LAYERS,           JP2_PROP_TARGET_SIZE,
                               JP2_PROP_VISUAL_WEIGHTING, JP2_PROP_STEP_MODE};
const Ids kSetHandlePointers = {JP2_PROP_INPUT_CALLBACK, JP2_PROP_INPUT_USER,
                                JP2_PROP_WRITE_CALLBACK, JP2_PROP_WRITE_USER};
const Ids kSetReadOnly = {JP2_PROP_TILES, JP2_PROP_GRID_WIDTH, JP2_PROP_GRID_HEIGHT};
const Ids kDecoderOnly = {JP2_PROP_REDUCE,          JP2_PROP_EXPAND,      JP2_PROP_CACHE_INPUT,
                          JP2_PROP_OUTPUT_CALLBACK, JP2_PROP_OUTPUT_USER, JP2_PROP_ABORT_CALLBACK,
                          JP2_PROP_ABORT_USER};

// Ids by how GetProp addresses them; GetProp knows neither the input cache nor the step mode.
const Ids kGetHandle = {
    JP2_PROP_COMPONENTS,    JP2_PROP_TILE_WIDTH,         JP2_PROP_TILE_HEIGHT,
    JP2_PROP_TILES,         JP2_PROP_FILE_FORMAT,        JP2_PROP_GRID_WIDTH,
    JP2_PROP_GRID_HEIGHT,   JP2_PROP_IMAGE_OFFSET_X,     JP2_PROP_IMAGE_OFFSET_Y,
    JP2_PROP_TILE_OFFSET_X, JP2_PROP_TILE_OFFSET_Y,      JP2_PROP_COLOR_SPACE,
    JP2_PROP_BYTE_ORDER,    JP2_PROP_OUTPUT_BUFFER_SIZE, JP2_PROP_INPUT_CALLBACK,
    JP2_PROP_INPUT_USER,    JP2_PROP_WRITE_CALLBACK,     JP2_PROP_WRITE_USER,
    JP2_PROP_TARGET_SIZE};
const Ids kGetPerComponent = {JP2_PROP_WIDTH, JP2_PROP_HEIGHT, JP2_PROP_BITDEPTH, JP2_PROP_SIGNED};
// Reading is finer than writing for some ids: layers and progression are set for the whole handle,
// and the block and quantisation styles per component, yet all of them are read with a tile and a
// component.
const Ids kGetPerTileComponent = {
    JP2_PROP_SOP_EPH,     JP2_PROP_PROGRESSION, JP2_PROP_LAYERS,     JP2_PROP_VISUAL_WEIGHTING,
    JP2_PROP_GUARD_BITS,  JP2_PROP_REVERSIBLE,  JP2_PROP_LEVELS,     JP2_PROP_CBLK_WIDTH,
    JP2_PROP_CBLK_HEIGHT, JP2_PROP_CBLK_STYLE,  JP2_PROP_QUANT_STYLE};

bool In(const Ids &ids, int32_t id) {
    return ids.count(id) != 0;
}

// SetProp of kWide for every tile and component 0, once the indexes and the tile have passed.
int32_t SetCodeForComponentZero(int32_t id) {
    if (In(kSetPerTileComponent, id) || In(kSetPerComponent, id)) return JP2_ERR_VALUE;
    if (id == JP2_PROP_COMPONENTS) return JP2_ERR_VALUE;
    if (In(kSetReadOnly, id)) return JP2_ERR_READ_ONLY;
    if (In(kDecoderOnly, id)) return JP2_ERR_DECODER_ONLY;
    // The value is checked before the component, and pointers are not checked at all.
    if (In(kSetHandleNumbers, id)) return JP2_ERR_VALUE;
    if (In(kSetHandlePointers, id)) return JP2_ERR_NOT_PER_COMPONENT;
    return JP2_ERR_PROPERTY;
}

TEST(PropertyOrder, SetPropRefusals) {
    Session s(2);
    Prepare(s);
    for (int32_t id = kFirstId; id <= kLastId; ++id) {
        SCOPED_TRACE(id);
        // The calls remove one fault at a time: component 2 of 2, then tile 4 of 4, then the
        // single tile. All of them are refused for every id, so nothing is stored and one handle
        // can serve the whole loop.
        EXPECT_EQ(s.Set(id, kWide, 4, 2), JP2_ERR_COMPONENT_INDEX);
        EXPECT_EQ(s.Set(id, kWide, 4, 0), JP2_ERR_TILE_INDEX);
        // Ids that are not held per tile stop here, even unknown, read-only and decompressor ones,
        // before the kind of property is looked at.
        EXPECT_EQ(s.Set(id, kWide, 0, 0),
                  In(kSetPerTileComponent, id) ? JP2_ERR_VALUE : JP2_ERR_NOT_PER_TILE);
        EXPECT_EQ(s.Set(id, kWide, kAll, 0), SetCodeForComponentZero(id));
    }
}

// Once the image has started, through the whole-image call or the line drivers (a workspace
// without an image written), SetProp is ignored before any of its checks.
TEST(PropertyOrder, SetPropIsIgnoredOnceTheImageStarted) {
    // Both functions take just the handle, so one loop covers them. The image has one component
    // and one tile and is a bare codestream, which the line drivers require.
    for (auto start : {JP2_Compress_Image, JP2_Compress_BeginLines}) {
        sbtest::Image img;
        img.Resize(16, 8, 1);
        Session s(1);
        ASSERT_EQ(s.Describe(img, JP2_FORMAT_CODESTREAM), 0);
        ASSERT_EQ(start(s.h), 0);
        for (int32_t id = kFirstId; id <= kLastId; ++id) EXPECT_EQ(s.Set(id, kWide, 4, 2), 0) << id;
        EXPECT_EQ(s.Get(JP2_PROP_LEVELS), 5u);
    }
}

TEST(PropertyOrder, GetPropRefusals) {
    Session s(2);
    Prepare(s);
    for (int32_t id = kFirstId; id <= kLastId; ++id) {
        SCOPED_TRACE(id);
        // The input cache is a decompressor setting to SetProp, but GetProp treats it like an
        // unknown id and so checks the indexes first.
        const bool decoder = In(kDecoderOnly, id) && id != JP2_PROP_CACHE_INPUT;
        const bool handle = In(kGetHandle, id), component = In(kGetPerComponent, id);
        const bool readable = handle || component || In(kGetPerTileComponent, id);
        s.Get(id, 4, 2);
        // An unknown id with a bad component reports the component. It is named as unknown in the
        // third call alone, where both indexes are valid.
        EXPECT_EQ(s.last_rc, decoder ? JP2_ERR_DECODER_ONLY : handle ? 0 : JP2_ERR_COMPONENT_INDEX);
        s.Get(id, 4, 0);
        EXPECT_EQ(s.last_rc, decoder               ? JP2_ERR_DECODER_ONLY
                             : handle || component ? 0
                                                   : JP2_ERR_TILE_INDEX);
        s.Get(id, 0, 0);
        EXPECT_EQ(s.last_rc, decoder ? JP2_ERR_DECODER_ONLY : readable ? 0 : JP2_ERR_PROPERTY);
    }
}

}  // namespace
