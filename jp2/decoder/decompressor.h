// The decoder handle and the records hung on it: one block from the caller's allocation
// callback holds the handle, the input record, the parameter record, the image record, the
// output-callback record and the scaling record, each on a 16-byte boundary. Every later block
// comes from JP2_Decompress_Alloc; blocks whose size follows from file values are also counted
// against a decoder-wide ceiling of live bytes, so that no input can make the decoder hold more.
// The readers build on these records; opening and releasing a decoder is
// jp2/decoder/handle_lifecycle.h, above them.
#pragma once

#include <cstdint>

#include "jp2/common/codec_memory.h"
#include "jp2/common/coding_tree.h"
#include "jp2_codec.h"
#include "jp2_decompress.h"

// Ceiling of the live bytes that file values size (the input cache is not counted).
constexpr uint64_t kJP2_DecoderCeiling = uint64_t(512) << 20;
// A header that declares far more samples than its data could fill is refused before anything
// is laid out for the tile: the samples of a tile, over its components, may be
// kJP2_SampleAllowance (a blank tile of that size passes in any input) plus
// kJP2_SamplesPerInputByte for each byte of the input (JP2_Decompress_SampleAllowance). Real
// pages code a few hundred samples per byte at the most (a grey page at 1:100 codes 100), but a
// blank one codes millions: a white A0 colour page at 600 dpi (1.67G samples) takes a few hundred
// bytes, so the allowance holds such a page in one tile. Memory follows the tile's width and the
// data, not its samples, and the caller's row callback can stop a decode that writes too many.
constexpr uint64_t kJP2_SampleAllowance = uint64_t(1) << 31;
constexpr uint64_t kJP2_SamplesPerInputByte = 4096;
// The coding trees hold a record for every precinct and band of the tile, and what the data
// builds below them: the tag trees of a precinct once a packet of it is not empty (some 20 bytes
// per code-block), the record of a code-block once a packet includes it (some 200 bytes, for a
// first inclusion of at least 7 header bits). Together they may take kJP2_TreeAllowance plus
// kJP2_TreeBytesPerInputByte for each byte of the input, within the ceiling
// (JP2_Decompress_TreeAllowance); a stream that builds more is refused. A blank page needs what
// its few non-empty precincts hold, a page whose every code-block is coded some 250 bytes per
// byte of input at the most.
constexpr uint64_t kJP2_TreeAllowance = uint64_t(32) << 20;
constexpr uint64_t kJP2_TreeBytesPerInputByte = 4096;
// The packet headers of a pass visit code-blocks in steps: every code-block whose bits they read
// and every span of code-blocks they pass over in a row (where a node of the inclusion tree above
// them says they read none). A pass may take kJP2_StepAllowance plus kJP2_StepsPerInputByte for
// each byte of the input (JP2_Decompress_StepAllowance); a stream that takes more is refused.
// Real streams take under one step per byte (pages in 4 x 4 blocks in up to 14 layers), a step
// some 60 ns; a stream made to pass over many spans per bit read takes some 40.
constexpr uint64_t kJP2_StepAllowance = uint64_t(1) << 20;
constexpr uint64_t kJP2_StepsPerInputByte = 16;
// Most components a codestream may declare.
constexpr uint32_t kJP2_MaxComponents = 16384;

// A list of boxes or COM segments: file position (of an 8-byte header) and length.
struct JP2_BoxList {
    uint64_t *positions;
    uint64_t *lengths;
    uint8_t *identifiers;  // 16 bytes per entry, 'uuid' list only
    uint32_t has_identifiers;
    uint32_t count;
    uint32_t capacity;
    void *block;
};

struct JP2_ColorSpecList {
    int32_t *colors;
    int32_t *approximations;
    int32_t *precedences;
    uint32_t *profile_lengths;
    uint8_t **profiles;  // owned; twice the length each (the second half serves the ICC getter)
    JP2_ColorSpecInfo *exported;
    uint32_t count;
    uint32_t capacity;
    int32_t best_index;
    int32_t best_precedence;  // -1000 when empty
    void *block;
};

// 'cmap' entry.
struct JP2_ComponentMapping {
    uint32_t component;
    uint32_t mapping_type;  // 0 direct, 1 through the palette
    uint32_t column;
};

// 'cdef' entry.
struct JP2_ChannelDefinition {
    uint32_t channel;
    uint32_t type;
    uint32_t association;
};

// One POC entry; ends exclusive, values as read.
struct JP2_ProgressionChange {
    uint32_t order;
    uint32_t c0, c1;
    uint32_t l1;
    uint32_t r0, r1;
};

// Byte sizes of the blocks the marker readers make and the tile records release: a slot block of
// `count` PPM or PPT slots (their lengths, then their offsets) and a progression list of `count`
// entries.
inline uint64_t JP2_Marker_SlotBytes(uint32_t count) {
    return 2 * JP2_Round16(8 * uint64_t(count));
}
inline uint64_t JP2_Marker_ChangeBytes(uint32_t count) {
    return uint64_t(count) * sizeof(JP2_ProgressionChange);
}

// The input record: the read callback and the chain of cache blocks that
// jp2/decoder/input_cache.h reads through.
struct JP2_Decompressor;
struct JP2_InputCache {
    JP2_ReadCallback read;
    JP2_Value read_user;
    uint64_t highest;  // largest end offset of any read so far
    uint32_t block_count;
    uint64_t cached;     // input bytes from offset 0 on that the blocks hold
    uint8_t *first;      // first block
    uint32_t enabled;    // property 25
    uint64_t first_sot;  // position of the first SOT marker: where every packet pass starts
    uint8_t **table;     // block k at entry k, so an offset finds its block at once
    uint32_t table_capacity;
    uint8_t complete;           // 1 once the whole input is cached
    uint8_t length_known;       // 1 once the input length has been found
    uint64_t length;            // input length when known
    JP2_Decompressor *decoder;  // allocation of further blocks
};

// The colour code of a space the decoder does not know: none met yet, or one it cannot read.
constexpr int32_t kJP2_UnknownColour = 0;

// The parameter record in the decoder's form.
struct JP2_DecoderParams {
    uint32_t *component_width, *component_height;  // per component, full size
    uint32_t *component_x0, *component_y0;
    uint32_t *output_width, *output_height;
    uint32_t *channel_table;  // output channel -> codestream component
    int32_t output_byte_order, host_byte_order;
    int32_t color;  // JP2_COLOR_*, kJP2_UnknownColour until a colour specification is met
    int32_t icc_restricted, icc_channels;
    uint8_t *icc_profile;
    uint32_t icc_length;
    JP2_LabParams lab;
    int32_t lab_default;  // 1 when lab holds the defaults
    int32_t lab_pending;  // 1 when the defaults wait for the SIZ depths
    int32_t component_transform;
    JP2_ResolutionSpec capture, display;
    void *packed_row;
    int32_t *work_row;
};

struct JP2_ScaleSettings {
    int32_t one_to_one;
    int32_t reduce;
    int32_t expand;
    void *first, *second;
};

struct JP2_Decompressor {
    uint32_t magic;  // JP2_DECOMPRESSOR_MAGIC while alive
    JP2_AllocCallback alloc;
    JP2_Value alloc_user;
    JP2_FreeCallback release;
    JP2_Value release_user;
    JP2_AbortCallback abort;
    JP2_Value abort_user;
    JP2_InputCache *input;
    JP2_DecoderParams *params;
    JP2_Image *image;
    JP2_RowCallbackRecord *output;
    JP2_ScaleSettings *scaling;
    JP2_Information info;
    uint64_t last_box_position, last_box_length;
    JP2_BoxList xml, jp2i, uuid, uinf, com;
    uint64_t com_position, com_length, com_tile_end;  // COM-scan state
    uint32_t com_done;
    uint8_t *scratch;
    uint32_t scratch_size;
    JP2_ColorSpecList colors;
    JP2_ComponentMapping *cmap;
    uint32_t cmap_count;
    JP2_Palette *palette;
    uint32_t cdef_count;
    JP2_ChannelDefinition *cdef;
    JP2_ChannelDef *channel_map;
    uint32_t channel_map_count;
    uint32_t current_channel;

    uint32_t component_count;  // found before parsing; the per-component arrays hold this many
    uint64_t live_bytes;       // counted against the ceiling
    uint64_t ceiling;
    uint64_t tree_bytes;    // of the live coding trees, counted against what the input allows them
    uint64_t header_steps;  // code-block steps of the current pass's packet headers
    uint64_t codestream_start;
    // Main-header coding values that every tile record starts from: one tile and its Csiz
    // tile-components (no geometry, no trees), with the main header's progression changes.
    JP2_Tile *defaults;
    uint64_t defaults_bytes;
    // Tile records (image->tiles, made as a pass meets the tiles): their capacity, and the map
    // from tile index to record, in pages of kJP2_TilePage entries (record + 1; 0 for none)
    // made as the tiles of a page appear.
    uint32_t tile_capacity;
    uint32_t **tile_pages;
    uint32_t tile_page_count;
    uint64_t info_tiles_bytes;  // the information entries of every tile, from GetInformation
    void *info_blocks;          // chain of the blocks describing the tiles that have records
    uint8_t siz_read;
    // Tile-part headers are read twice: first only checked (nothing stored), then applied, so
    // that a header that fails half-way changes nothing.
    uint8_t header_check_only;
    // A tile-part header fault that must end the whole pass (and the image) rather than drop the
    // tile-part: a coding style outside Part 1, a later tile-part that changes the tile's coding,
    // a record that cannot be allocated. 0 while there is none.
    int32_t pass_refusal;
    void *row_block;  // the work rows, from JP2_Decompress_AllocBlock
    uint64_t row_bytes;
    void *block;           // the handle block as allocated
    uint64_t tier1_calls;  // code-blocks decoded since the start (tests count them)
    // The image's output rows (packed row, stored rows, origins), from JP2_Output_AllocRows.
    void *output_block;
    uint64_t output_bytes;
};

inline bool JP2_Decompress_IsHandle(const JP2_Decompressor *d) {
    return d != nullptr && d->magic == JP2_DECOMPRESSOR_MAGIC;
}

// A block of size + 15 bytes from the allocation callback, or null (also when the size does not
// fit its 32-bit argument); carve from JP2_Memory_Align16 of it.
void *JP2_Decompress_Alloc(JP2_Decompressor *decoder, uint64_t size);
// The release callback's result for a block from JP2_Decompress_Alloc.
int32_t JP2_Decompress_Free(JP2_Decompressor *decoder, void *block);
// A zeroed, 16-aligned block of size bytes. With `counted` (a size that follows from file
// values) *rc becomes JP2_ERR_LIMIT when it would take the live bytes past the ceiling;
// JP2_ERR_NO_MEMORY when the callback refuses. The allocation's own start is kept in front of
// the block, so it asks the callback for 31 bytes more than the size.
void *JP2_Decompress_AllocBlock(JP2_Decompressor *decoder, uint64_t size, bool counted,
                                int32_t *rc);
// Releases such a block (null is ignored) with the size and flag it was taken with; the release
// callback's result.
int32_t JP2_Decompress_FreeBlock(JP2_Decompressor *decoder, void *block, uint64_t size,
                                 bool counted);

// The bytes the ceiling still allows (1 when none, so that a carver's limit stays set).
inline uint64_t JP2_Decompress_Room(const JP2_Decompressor *decoder) {
    return decoder->live_bytes < decoder->ceiling ? decoder->ceiling - decoder->live_bytes : 1;
}

// One work area in two passes: layout(carver) sizes it on a carver limited to the room left,
// then lays it out in one counted block, which *block and *bytes receive (also when the
// layout fails, so that the caller releases it). 0, JP2_ERR_LIMIT, JP2_ERR_NO_MEMORY or the
// layout's code.
template <typename Layout>
int32_t JP2_Decompress_CarveBlock(JP2_Decompressor *decoder, Layout layout, void **block,
                                  uint64_t *bytes) {
    JP2_Carver sizing{nullptr, 0, false, JP2_Decompress_Room(decoder)};
    int32_t rc = layout(&sizing);
    if (rc != 0) return rc;
    if (sizing.overflow) return JP2_ERR_LIMIT;
    void *area = JP2_Decompress_AllocBlock(decoder, sizing.total, true, &rc);
    if (!area) return rc;
    *block = area;
    *bytes = sizing.total;
    JP2_Carver carving{static_cast<uint8_t *>(area), 0, false, 0};
    return layout(&carving);
}

// Makes room for one entry more than `count` in an array of counted blocks: the capacity doubles
// from `first` up to `most`, the entries move over. 0, JP2_ERR_LIMIT, JP2_ERR_NO_MEMORY or the
// release callback's result.
template <typename T>
int32_t JP2_Decompress_Grow(JP2_Decompressor *decoder, T **array, uint32_t *capacity,
                            uint32_t count, uint32_t first, uint32_t most) {
    if (count < *capacity) return 0;
    uint64_t grown = *capacity ? 2 * uint64_t(*capacity) : first;
    if (grown > most) grown = most;
    if (grown <= count) return JP2_ERR_LIMIT;
    int32_t rc = 0;
    T *moved = static_cast<T *>(JP2_Decompress_AllocBlock(decoder, grown * sizeof(T), true, &rc));
    if (!moved) return rc;
    for (uint32_t i = 0; i < count; ++i) moved[i] = (*array)[i];
    rc = JP2_Decompress_FreeBlock(decoder, *array, uint64_t(*capacity) * sizeof(T), true);
    *array = moved;
    *capacity = uint32_t(grown);
    return rc;
}

void JP2_Decompress_SizeParams(uint64_t *size, uint32_t components);
int32_t JP2_Decompress_InitParams(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used,
                                  uint32_t components);
// The image record of the shared coding tree with its table areas and per-component arrays.
void JP2_Decompress_SizeImage(uint64_t *size, uint32_t components);
int32_t JP2_Decompress_InitImage(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used,
                                 uint32_t components);
void JP2_Decompress_SizeScaling(uint64_t *size);
int32_t JP2_Decompress_InitScaling(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used);
int32_t JP2_Callback_InitOutputRecord(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used);
