// Which refusal wins when a property call is wrong in several ways at once: every id from one
// below the first to one above the last, through a bad handle, a null result address, bad tiles
// and bad channels, and the values each settable property refuses. The expected code follows
// from the order of the checks: handle, result address, the id's scope (ids read from the
// handle look at no index), the channel, the tile, then the property itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "decoder_fixture.h"
#include "jp2_decompress.h"
#include "started_decoder.h"

namespace {

using jp2test::Codestream;
using jp2test::StartedDecoder;

constexpr int32_t kFirstId = JP2_PROP_WIDTH - 2;
constexpr int32_t kLastId = JP2_PROP_QUANT_STYLE + 1;
constexpr int32_t kCompressorOnlyId = 64;
constexpr JP2_Value kUntouched = 0x5A5A;
// The image: two tiles side by side, two 8-bit components, no component transform.
constexpr uint32_t kTiles = 2, kChannels = 2, kTileSide = 16;

// What GetProp looks at before the property: nothing, the channel, or the channel and the tile.
enum class Scope { kHandle, kChannel, kTile };

// What SetProp accepts.
enum class Set { kReadOnly, kEncoderOnly, kUnknown, kColour, kByteOrder, kReduce, kExpand, kAny };

struct Expected {
    int32_t id;
    Scope scope;
    int32_t get_rc;  // with every index valid
    Set set;
};

constexpr Expected kTable[] = {
    {JP2_PROP_WIDTH, Scope::kChannel, 0, Set::kReadOnly},
    {JP2_PROP_HEIGHT, Scope::kChannel, 0, Set::kReadOnly},
    {JP2_PROP_COMPONENTS, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_BITDEPTH, Scope::kChannel, 0, Set::kReadOnly},
    {JP2_PROP_SIGNED, Scope::kChannel, 0, Set::kReadOnly},
    {JP2_PROP_TILE_WIDTH, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_TILE_HEIGHT, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_TILES, Scope::kHandle, 0, Set::kUnknown},
    {JP2_PROP_FILE_FORMAT, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_GRID_WIDTH, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_GRID_HEIGHT, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_IMAGE_OFFSET_X, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_IMAGE_OFFSET_Y, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_TILE_OFFSET_X, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_TILE_OFFSET_Y, Scope::kHandle, 0, Set::kReadOnly},
    {JP2_PROP_COLOR_SPACE, Scope::kHandle, 0, Set::kColour},
    {JP2_PROP_BYTE_ORDER, Scope::kHandle, 0, Set::kByteOrder},
    {JP2_PROP_OUTPUT_BUFFER_SIZE, Scope::kHandle, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_REDUCE, Scope::kTile, JP2_ERR_PROPERTY, Set::kReduce},
    {JP2_PROP_EXPAND, Scope::kTile, JP2_ERR_PROPERTY, Set::kExpand},
    {JP2_PROP_CACHE_INPUT, Scope::kTile, JP2_ERR_PROPERTY, Set::kAny},
    {JP2_PROP_INPUT_CALLBACK, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_INPUT_USER, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_WRITE_CALLBACK, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_WRITE_USER, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_OUTPUT_CALLBACK, Scope::kHandle, 0, Set::kAny},
    {JP2_PROP_OUTPUT_USER, Scope::kHandle, 0, Set::kAny},
    {JP2_PROP_ABORT_CALLBACK, Scope::kTile, 0, Set::kAny},
    {JP2_PROP_ABORT_USER, Scope::kTile, 0, Set::kAny},
    {JP2_PROP_SOP_EPH, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_PROGRESSION, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_LAYERS, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_TARGET_SIZE, Scope::kHandle, JP2_ERR_ENCODER_ONLY, Set::kUnknown},
    {kCompressorOnlyId, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kUnknown},
    {JP2_PROP_VISUAL_WEIGHTING, Scope::kTile, JP2_ERR_ENCODER_ONLY, Set::kEncoderOnly},
    {JP2_PROP_STEP_MODE, Scope::kTile, JP2_ERR_PROPERTY, Set::kUnknown},
    {JP2_PROP_GUARD_BITS, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_REVERSIBLE, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_LEVELS, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_CBLK_WIDTH, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_CBLK_HEIGHT, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_CBLK_STYLE, Scope::kTile, 0, Set::kReadOnly},
    {JP2_PROP_QUANT_STYLE, Scope::kTile, JP2_ERR_PROPERTY, Set::kReadOnly},
};

// Ids without a row are unknown to both calls and addressed by channel and tile.
Expected Lookup(int32_t id) {
    for (const Expected &e : kTable)
        if (e.id == id) return e;
    return {id, Scope::kTile, JP2_ERR_PROPERTY, Set::kUnknown};
}

bool IsPowerOfTwo(JP2_Value v) {
    return v != 0 && (v & (v - 1)) == 0;
}

bool IsColourCode(JP2_Value v) {
    for (JP2_Value code : {JP2_COLOR_GREY, JP2_COLOR_SRGB, JP2_COLOR_SYCC, JP2_COLOR_ICC,
                           JP2_COLOR_CMYK, JP2_COLOR_LAB})
        if (v == code) return true;
    return false;
}

// SetProp on the started grey image, whose components start at the origin (no reduce factor
// can make one vanish, no expand factor up to the largest passes 32 bits).
int32_t ExpectedSet(Set set, JP2_Value v) {
    constexpr JP2_Value kMaxExpand = 32;
    if (set == Set::kColour && !IsColourCode(v)) return JP2_ERR_VALUE;
    if (set == Set::kColour) return v == JP2_COLOR_GREY ? 0 : JP2_ERR_COLOR_SPACE;
    if (set == Set::kByteOrder) return v <= 1 ? 0 : JP2_ERR_VALUE;
    if (set == Set::kReduce) return IsPowerOfTwo(v) && v <= UINT32_MAX ? 0 : JP2_ERR_VALUE;
    if (set == Set::kExpand && v > kMaxExpand) return JP2_ERR_SCALE;
    if (set == Set::kExpand) return IsPowerOfTwo(v) ? 0 : JP2_ERR_VALUE;
    if (set == Set::kAny) return 0;
    // The refusals whatever the value, in the order of the first three kinds.
    constexpr int32_t kRefusals[] = {JP2_ERR_READ_ONLY, JP2_ERR_ENCODER_ONLY, JP2_ERR_PROPERTY};
    return kRefusals[static_cast<int>(set)];
}

bool IsIndex(int32_t index, uint32_t count) {
    return index >= 0 && uint32_t(index) < count;
}

std::vector<uint8_t> TwoTilesTwoComponents() {
    Codestream cs;
    cs.Soc().Siz(kTiles * kTileSide, kTileSide, kChannels, 8, kTileSide, kTileSide).Cod().Qcd();
    for (uint32_t t = 0; t < kTiles; ++t) cs.Sot(t).Sod({0x00});
    cs.Eoc();
    return cs.bytes;
}

class PropertyRefusals : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(started_.rc(), 0); }

    StartedDecoder started_{TwoTilesTwoComponents()};
    // Not a decoder: a zeroed block without the magic.
    alignas(16) uint8_t not_a_handle_[256] = {};
    JP2_Decompressor *fake() { return reinterpret_cast<JP2_Decompressor *>(not_a_handle_); }
};

TEST_F(PropertyRefusals, GetPropOrderOfChecksForEveryId) {
    const int32_t tiles[] = {INT32_MIN, -1, 0, 1, int32_t(kTiles), INT32_MAX};
    const int32_t channels[] = {INT32_MIN, -1, 0, 1, int32_t(kChannels), INT32_MAX};
    JP2_Decompressor *handles[] = {started_.d(), nullptr, fake()};
    for (int32_t id = kFirstId; id <= kLastId; ++id) {
        const Expected e = Lookup(id);
        for (JP2_Decompressor *h : handles)
            for (bool address : {true, false})
                for (int32_t tile : tiles)
                    for (int32_t channel : channels) {
                        int32_t want = e.get_rc;
                        if (h != started_.d())
                            want = JP2_ERR_BAD_HANDLE;
                        else if (!address)
                            want = JP2_ERR_NULL_POINTER;
                        else if (e.scope != Scope::kHandle && !IsIndex(channel, kChannels))
                            want = JP2_ERR_COMPONENT_INDEX;
                        else if (e.scope == Scope::kTile && !IsIndex(tile, kTiles))
                            want = JP2_ERR_TILE_INDEX;
                        JP2_Value v = kUntouched;
                        const int32_t rc =
                            JP2_Decompress_GetProp(h, id, address ? &v : nullptr, tile, channel);
                        ASSERT_EQ(rc, want) << "id " << id << " tile " << tile << " channel "
                                            << channel << " address " << address;
                        // The result is cleared once the handle and the address are accepted,
                        // and stays clear on every refusal after that.
                        if (rc == JP2_ERR_BAD_HANDLE || !address)
                            EXPECT_EQ(v, kUntouched) << id;
                        else if (rc != 0)
                            EXPECT_EQ(v, 0u) << id;
                    }
    }
}

TEST_F(PropertyRefusals, SetPropOrderOfChecksForEveryId) {
    const JP2_Value values[] = {0,
                                1,
                                2,
                                3,
                                4,
                                JP2_COLOR_GREY,
                                JP2_COLOR_SRGB,
                                25,
                                32,
                                33,
                                JP2_COLOR_LAB,
                                64,
                                UINT32_MAX,
                                JP2_Value(UINT32_MAX) + 1,
                                UINTPTR_MAX};
    for (int32_t id = kFirstId; id <= kLastId; ++id) {
        const Expected e = Lookup(id);
        for (JP2_Value v : values) {
            EXPECT_EQ(JP2_Decompress_SetProp(nullptr, id, v), JP2_ERR_BAD_HANDLE) << id;
            EXPECT_EQ(JP2_Decompress_SetProp(fake(), id, v), JP2_ERR_BAD_HANDLE) << id;
            EXPECT_EQ(JP2_Decompress_SetProp(started_.d(), id, v), ExpectedSet(e.set, v))
                << "id " << id << " value " << v;
        }
    }
    // The values stored on the way are put back; the handle still reads and ends cleanly.
    for (int32_t id : {JP2_PROP_OUTPUT_CALLBACK, JP2_PROP_OUTPUT_USER, JP2_PROP_ABORT_CALLBACK,
                       JP2_PROP_ABORT_USER, JP2_PROP_BYTE_ORDER})
        ASSERT_EQ(JP2_Decompress_SetProp(started_.d(), id, 0), 0) << id;
    ASSERT_EQ(JP2_Decompress_SetProp(started_.d(), JP2_PROP_REDUCE, 1), 0);
    EXPECT_EQ(started_.Get(JP2_PROP_WIDTH), kTiles * kTileSide);
}

}  // namespace
