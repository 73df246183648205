// Memory conventions of the JPEG 2000 codec, shared by compressor and decompressor: the C-heap
// default callbacks, 16-byte rounding of sizes and carve positions, and the row-callback record.
// Every size here is 64-bit so that no sum of record sizes can wrap before it is checked against
// the 32-bit argument of the allocation callback.
#pragma once

#include <cstdint>

#include "jp2_codec.h"

// Slack added to every allocation so that its first piece can start on a 16-byte boundary.
constexpr uint32_t kJP2_AllocSlack = 15;

// The C-heap allocation and release used when a caller gives no callbacks; user is ignored.
void *JP2_Memory_DefaultAlloc(uint32_t size, JP2_Value user);
int32_t JP2_Memory_DefaultFree(void *block, JP2_Value user);

// Rounds *size up to a multiple of 16 in place (0 stays 0). Sizes are 64-bit, so
// the rounding itself cannot wrap for any record size the codec computes.
void JP2_Memory_RoundUp16(uint64_t *size);

constexpr uint64_t JP2_Round16(uint64_t size) {
    return (size + 15) & ~uint64_t(15);
}

// The next address at or after p that is a multiple of 16.
inline uint8_t *JP2_Memory_Align16(void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t *>((a + 15) & ~uintptr_t(15));
}

// True when a computed size, with the allocation slack, fits the 32-bit size argument of the
// allocation callback.
constexpr bool JP2_Memory_Fits32(uint64_t size) {
    return size <= uint64_t(UINT32_MAX) - kJP2_AllocSlack;
}

// The caller's source of input rows (compressor) or sink of decoded rows (decompressor).
// The compressor's line drivers store JP2_PushedRowsMarker() in `callback`: rows are pushed, no
// callback is called.
struct JP2_RowCallbackRecord {
    JP2_RowCallback callback;
    JP2_Value user;
};

// Marker value of JP2_RowCallbackRecord::callback while rows are pushed by the line drivers.
inline JP2_RowCallback JP2_PushedRowsMarker() {
    return reinterpret_cast<JP2_RowCallback>(uintptr_t(1));
}

// Size of the row-callback record, rounded up to 16.
int32_t JP2_Callback_SizeRecord(uint64_t *size);

// Carves 16-aligned pieces one after the other from a block, or, with a null cursor, only adds
// up their rounded sizes; the same sequence of Take calls sizes and lays out a record. A piece
// that would take the total past what one allocation can hold sets `overflow`.
struct JP2_Carver {
    uint8_t *cursor;
    uint64_t total;
    bool overflow;

    template <typename T>
    T *Take(uint64_t count) {
        constexpr uint64_t kLimit = uint64_t(UINT32_MAX) - kJP2_AllocSlack;
        if (overflow || count > kLimit / sizeof(T)) {
            overflow = true;
            return nullptr;
        }
        uint64_t bytes = JP2_Round16(count * sizeof(T));
        if (total + bytes > kLimit) {
            overflow = true;
            return nullptr;
        }
        total += bytes;
        if (!cursor) return nullptr;
        T *p = reinterpret_cast<T *>(cursor);
        cursor += bytes;
        return p;
    }
};
