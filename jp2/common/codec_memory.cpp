/*
 * Backs the codec's default memory callbacks with the C heap and rounds sizes up to 16, leaving
 * null size pointers alone.
 */
#include "jp2/common/codec_memory.h"

#include <cstdlib>

void *JP2_Memory_DefaultAlloc(uint32_t size, JP2_Value) {
    return std::malloc(size);
}

int32_t JP2_Memory_DefaultFree(void *block, JP2_Value) {
    std::free(block);
    return 0;
}

void JP2_Memory_RoundUp16(uint64_t *size) {
    if (size) *size = JP2_Round16(*size);
}

int32_t JP2_Callback_SizeRecord(uint64_t *size) {
    if (size) *size = JP2_Round16(sizeof(JP2_RowCallbackRecord));
    return 0;
}
