/*
 * Gets and returns the decoder's memory through the caller's callbacks, and places the handle's
 * parameter, image, scaling and output records in memory handed in by the caller. Each Size
 * function gives the bytes its Init partner needs, so the two must change together. Counted blocks
 * add to live_bytes, which is held under the handle's ceiling.
 */
#include "jp2/decoder/decompressor.h"

#include <cstring>

namespace {

// Room in front of a block for the allocation's own start, and the alignment slack after it.
constexpr uint64_t kBlockFront = 16;

}  // namespace

void *JP2_Decompress_Alloc(JP2_Decompressor *decoder, uint64_t size) {
    if (!decoder || !JP2_Memory_Fits32(size)) return nullptr;
    return decoder->alloc(uint32_t(size + kJP2_AllocSlack), decoder->alloc_user);
}

// Takes the pointer the allocation callback returned; a block from JP2_Decompress_AllocBlock must
// go through JP2_Decompress_FreeBlock instead.
int32_t JP2_Decompress_Free(JP2_Decompressor *decoder, void *block) {
    return decoder->release(block, decoder->release_user);
}

void *JP2_Decompress_AllocBlock(JP2_Decompressor *decoder, uint64_t size, bool counted,
                                int32_t *rc) {
    *rc = JP2_ERR_NO_MEMORY;
    // Subtracting from the ceiling avoids an overflowing sum, and the first test keeps that
    // subtraction from wrapping. With a ceiling of 100 and 70 live, 30 more pass but 40 are
    // refused, as 70 > 60.
    if (counted && (size > decoder->ceiling || decoder->live_bytes > decoder->ceiling - size)) {
        *rc = JP2_ERR_LIMIT;
        return nullptr;
    }
    if (size > UINT32_MAX) return nullptr;
    uint8_t *raw = static_cast<uint8_t *>(JP2_Decompress_Alloc(decoder, size + kBlockFront));
    if (!raw) return nullptr;
    uint8_t *block = JP2_Memory_Align16(raw + sizeof(void *));
    // The callback's own pointer is kept just below the aligned block, where
    // JP2_Decompress_FreeBlock finds it.
    std::memcpy(block - sizeof(void *), &raw, sizeof(void *));
    std::memset(block, 0, size_t(size));
    if (counted) decoder->live_bytes += size;
    *rc = 0;
    return block;
}

int32_t JP2_Decompress_FreeBlock(JP2_Decompressor *decoder, void *block, uint64_t size,
                                 bool counted) {
    if (!block) return 0;
    uint8_t *raw = nullptr;
    std::memcpy(&raw, static_cast<uint8_t *>(block) - sizeof(void *), sizeof(void *));
    // The block does not record its size, so the caller repeats the size and counted flag of the
    // allocation; the count stops at zero instead of wrapping.
    if (counted) decoder->live_bytes -= size <= decoder->live_bytes ? size : decoder->live_bytes;
    return JP2_Decompress_Free(decoder, raw);
}

// For 3 components each array rounds up to 16 bytes, so 11 arrays add 176 to the record.
void JP2_Decompress_SizeParams(uint64_t *size, uint32_t components) {
    // Seven per-component arrays of the parameter record, then the four per-component byte
    // arrays of the information record.
    *size = JP2_Round16(sizeof(JP2_DecoderParams)) + 7 * JP2_Round16(4 * uint64_t(components)) +
            4 * JP2_Round16(components);
}

int32_t JP2_Decompress_InitParams(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used,
                                  uint32_t components) {
    JP2_Carver carver{block, 0, false};
    JP2_DecoderParams *p = carver.Take<JP2_DecoderParams>(1);
    uint32_t **arrays[] = {&p->component_width, &p->component_height, &p->component_x0,
                           &p->component_y0,    &p->output_width,     &p->output_height,
                           &p->channel_table};
    for (uint32_t **a : arrays) *a = carver.Take<uint32_t>(components);
    uint8_t **bytes[] = {&decoder->info.depth, &decoder->info.is_signed, &decoder->info.x_sampling,
                         &decoder->info.y_sampling};
    // These arrays belong to the information record but share the parameter block, and so its
    // lifetime.
    for (uint8_t **a : bytes) *a = carver.Take<uint8_t>(components);
    decoder->params = p;
    *used = carver.total;
    return 0;
}

void JP2_Decompress_SizeImage(uint64_t *size, uint32_t components) {
    JP2_Image_Size(size, components);
    JP2_Memory_RoundUp16(size);
}

int32_t JP2_Decompress_InitImage(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used,
                                 uint32_t components) {
    const int32_t rc = JP2_Image_Init(block, used, components, &decoder->image);
    JP2_Memory_RoundUp16(used);
    return rc;
}

void JP2_Decompress_SizeScaling(uint64_t *size) {
    *size = JP2_Round16(sizeof(JP2_ScaleSettings));
}

int32_t JP2_Decompress_InitScaling(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used) {
    // Both factors start at 1, so output is unscaled until JP2_Decompress_SetProp changes one.
    JP2_ScaleSettings *s = reinterpret_cast<JP2_ScaleSettings *>(block);
    *s = {1, 1, 1, nullptr, nullptr};
    decoder->scaling = s;
    JP2_Decompress_SizeScaling(used);
    return 0;
}

int32_t JP2_Callback_InitOutputRecord(JP2_Decompressor *decoder, uint8_t *block, uint64_t *used) {
    decoder->output = reinterpret_cast<JP2_RowCallbackRecord *>(block);
    return JP2_Callback_SizeRecord(used);
}
