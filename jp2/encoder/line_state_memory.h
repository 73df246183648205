// Memory of the transforms' line states: one zeroed block per tile-component, sized and carved
// by the same sequence of carver takes, and released through the record's own block reference.
#pragma once

#include <cstdint>
#include <cstring>

#include "jp2/common/codec_memory.h"
#include "jp2/encoder/compressor.h"

// Runs carve(&carver) once to size the pieces and once more to lay them out in one zeroed block
// from the compressor's allocator; *block receives the allocation. 0, or JP2_ERR_NO_MEMORY when
// one allocation cannot hold the pieces or the allocator refuses (carve then never lays out).
template <typename Carve>
int32_t JP2_LineState_Carve(JP2_Compressor *compressor, void **block, Carve carve) {
    JP2_Carver sizing{nullptr, 0, false};
    carve(&sizing);
    if (sizing.overflow) return JP2_ERR_NO_MEMORY;
    void *b = JP2_Compress_Alloc(compressor, sizing.total);
    if (!b) return JP2_ERR_NO_MEMORY;
    std::memset(b, 0, sizing.total + kJP2_AllocSlack);
    JP2_Carver laying{JP2_Memory_Align16(b), 0, false};
    carve(&laying);
    *block = b;
    return 0;
}

// Clears the tile-component's reference and frees the record's block; 0 or the free callback's
// status (0 when there is no record).
template <typename State>
int32_t JP2_LineState_Free(JP2_Compressor *compressor, State *&reference) {
    if (!reference) return 0;
    void *block = reference->block;
    reference = nullptr;
    return JP2_Compress_Free(compressor, block);
}
