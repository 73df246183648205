/*
 * Reads and writes typed big-endian values in a box's data, and puts a box's header and data into
 * the output file. Field readers go through ReadField and field writers through
 * JPM_Box_Write_Bytes, which turn a short transfer into an error. The output routines take the
 * box's place from JPM_Box_Get_Position, where the start is that of the data, so the header lies
 * just before it and the position must be settled first. A data length of 0 can mean that the
 * source does not tell the length, and the callers treat it so.
 */
#include "sdk/jpm/box_access.h"

#include <cstring>

#include "sdk/core/big_endian.h"
#include "sdk/jpm/data_stream.h"

namespace {

// Size of the stack buffer, and so the most that one read or write of a pass moves.
constexpr uint32_t kChunk = 1024;
// A 32-bit length field of 1 announces that the real length follows the type as a 64-bit number.
constexpr uint32_t kLBoxExtended = 1;

// Depends on long_header, so callers run JPM_Box_Read_Header first.
uint32_t HeaderSize(const JPM_Box *box) {
    return box->long_header ? JPM_LONG_HEADER_SIZE : JPM_HEADER_SIZE;
}

// Picks the boxes whose own bytes must be copied to the main file. A superbox has its content in
// its children, an empty box has none, and a box positioned in a separate stream stays there.
bool CopiesData(const JPM_Box *box) {
    if (box->is_superbox || !box->in_main_file || box->empty) return false;
    JPM_Data_Stream *stream = nullptr;
    JPM_Box_Get_Position(box, &stream, nullptr, nullptr);
    return stream == nullptr;
}

// Reads the data from offset 0 in chunks; with a write object each chunk goes out after the
// header at the box's position.
int ChunkedPass(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                const JPM_IO_Object *write) {
    uint32_t length = 0;
    // A length of 0 leaves the end unknown, and the loop then runs until a chunk comes back short.
    // A known length of 2500 is read as 1024, 1024 and 452 bytes.
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    uint32_t start = 0;
    JPM_Box_Get_Position(box, nullptr, &start, nullptr);
    const bool known = length != 0;
    uint64_t remaining = known ? length : kChunk;
    uint32_t offset = 0;
    uint8_t buffer[kChunk];
    while (remaining > 0) {
        const uint32_t chunk = remaining < kChunk ? uint32_t(remaining) : kChunk;
        uint32_t got = 0;
        int rc = JPM_Box_Read_Data(box, context, read, offset, chunk, &got, buffer);
        // A failed read is tolerated at first because it may still have delivered bytes: these are
        // written, and the short count below decides whether the pass failed.
        if (rc && rc != JPM_ERR_READ_FAILED) return rc;
        if (write && got) {
            // The sum is formed in 64 bits, so the 32-bit position passed to the write cannot
            // wrap.
            if (uint64_t(start) + offset + got > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
            if (JPM_IO_Transfer(write, buffer, start + offset, got, nullptr) != int(got))
                return JPM_ERR_WRITE_FAILED;
        }
        // With an unknown length, remaining stays at kChunk and full chunks keep being asked for.
        if (known) remaining -= got;
        if (uint64_t(offset) + got > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
        offset += got;
        // A short chunk is the normal end when the length is unknown, but missing data when it was
        // given.
        if (got < chunk) return known ? JPM_ERR_READ_FAILED : 0;
    }
    return 0;
}

// Succeeds only when all size bytes arrived. A read that reports success with fewer bytes becomes
// JPM_ERR_READ_FAILED, so callers never decode a partly filled buffer.
int ReadField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t offset,
              uint32_t size, uint8_t *bytes) {
    uint32_t got = 0;
    int rc = JPM_Box_Read_Data(box, context, read, offset, size, &got, bytes);
    if (rc) return rc;
    return got == size ? 0 : JPM_ERR_READ_FAILED;
}

}  // namespace

// Combines the length the source gives with the bytes held in storage. The larger one wins, since
// written data may reach past the source: a window of 100 with 120 bytes held gives 120. A result
// of 0 is ambiguous: no data, or a source that leaves the length open.
int JPM_Box_Get_Data_Length(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *length) {
    if (!box || !length) return 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    const uint32_t held = JPM_Storage_Get_Held_Size(box->storage);
    const uint32_t window = box->data_window ? box->data_window->length : 0;
    // A box that is empty in its file has nothing in its source: what it holds is its length.
    if (window == 0 && read && box->data_window && !box->source_empty) {
        *length = 0;
    } else if (window != 0) {
        *length = window > held ? window : held;
    } else if (box->is_superbox && !box->data_window) {
        // A superbox without a source window may hold nothing itself, so the length it was laid
        // out with counts too.
        const uint32_t laid = box->write_window ? box->write_window->length : 0;
        *length = laid > held ? laid : held;
    } else {
        *length = held;
    }
    return 0;
}

// The window starts at the data, so the header size is subtracted: data at 108 behind an 8-byte
// header gives 100. A box without a source window returns 0 with both outputs cleared.
int JPM_Box_Get_Header_Offset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              JPM_Data_Stream **stream, uint32_t *offset) {
    if (!box || !stream || !offset) return 0;
    *stream = nullptr;
    *offset = 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    if (!box->data_window) return 0;
    const uint32_t size = HeaderSize(box);
    if (box->data_window->start < size) return JPM_ERR_BAD_BOX_LENGTH;
    *stream = box->data_window->stream;
    *offset = box->data_window->start - size;
    return 0;
}

// The value for the length field, header included: 100 data bytes behind an 8-byte header give
// 108. A plain box with no known data that is not marked empty gets 0, which in this box format
// means that it runs to the end of the file. Empty boxes and superboxes get the bare header size
// instead.
uint32_t JPM_Box_Written_Length(const JPM_Box *box, uint32_t data_length) {
    if (data_length == 0 && !box->empty && !box->is_superbox) return 0;
    return data_length + HeaderSize(box);
}

int JPM_Box_Write_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         const JPM_IO_Object *write) {
    if (!box || !box->in_main_file) return 0;
    JPM_Data_Stream *stream = nullptr;
    uint32_t start = 0, length = 0;
    JPM_Box_Get_Position(box, &stream, &start, &length);
    // A box positioned in a separate stream is not part of the main file, so no header is written
    // for it.
    if (stream) return 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    const uint32_t size = HeaderSize(box);
    // The header goes in front of the data, and start - size would wrap below zero without this
    // check.
    if (start < size) return JPM_ERR_HEADER_SPACE;
    // Keeps the 32-bit sum in JPM_Box_Written_Length from wrapping.
    if (uint64_t(length) + size > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    const uint32_t box_length = JPM_Box_Written_Length(box, length);
    uint8_t header[JPM_LONG_HEADER_SIZE];
    if (box->long_header) {
        JPM_BE_Put32(header, kLBoxExtended);
        JPM_BE_Put32(header + 4, box->type);
        JPM_BE_Put64(header + 8, box_length);
    } else {
        JPM_BE_Put32(header, box_length);
        JPM_BE_Put32(header + 4, box->type);
    }
    if (JPM_IO_Transfer(write, header, start - size, size, nullptr) != int(size))
        return JPM_ERR_WRITE_FAILED;
    return 0;
}

// Runs the same pass as JPM_Box_Copy_Data_Out without a write object, so data that cannot be read
// in full is reported before any output is touched.
int JPM_Box_Measure_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    return CopiesData(box) ? ChunkedPass(box, context, read, nullptr) : 0;
}

int JPM_Box_Copy_Data_Out(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          const JPM_IO_Object *write) {
    if (!box) return 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    return CopiesData(box) ? ChunkedPass(box, context, read, write) : 0;
}

// Fills the 14 bytes that point to a box: 8 for the offset of its header, 4 for its whole length
// and 2 for the data reference. The reference stays 0 for a box that has no separate stream.
int JPM_Box_Make_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint8_t locator[JPM_LOCATOR_SIZE]) {
    if (!box || !locator) return 0;
    if (int rc = JPM_Box_Read_Header(box, context, read)) return rc;
    JPM_Data_Stream *stream = nullptr;
    uint32_t start = 0;
    JPM_Box_Get_Position(box, &stream, &start, nullptr);
    const uint32_t size = HeaderSize(box);
    if (start < size) return JPM_ERR_HEADER_SPACE;
    // A laid-out box is named with its new length: a superbox of the source whose children
    // changed no longer has the length its source gave it.
    uint32_t length = 0;
    if (box->write_window) {
        length = box->write_window->length;
    } else if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) {
        return rc;
    }
    if (uint64_t(length) + size > UINT32_MAX) return JPM_ERR_BOX_TOO_LARGE;
    uint16_t reference = 0;
    if (stream) {
        JPM_Stream_Get_Reference_Index(stream, &reference);
        // Index 0 already stands for a box without a stream, so a stream that still has it would
        // be named as the wrong place.
        if (reference == 0) return JPM_ERR_INTERNAL;
    }
    JPM_BE_Put64(locator, start - size);
    JPM_BE_Put32(locator + 8, JPM_Box_Written_Length(box, length));
    JPM_BE_Put16(locator + 12, reference);
    return 0;
}

// Creates a box, moves it to the cache if one is given, and inserts it at index. On a failure of
// either step the new box is released and *child stays null.
int JPM_Box_Add_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_External_Cache *cache, uint32_t index, uint32_t type, JPM_Box **child) {
    if (!parent || !child) return 0;
    *child = nullptr;
    JPM_Box *box = nullptr;
    if (int rc = JPM_Box_Create(&box, context, type)) return rc;
    int rc = 0;
    if (cache) rc = JPM_Box_Move_To_Cache(box, context, read, JPM_STORAGE_CACHE, cache);
    if (!rc) rc = JPM_Box_Insert_Child(parent, context, read, box, index);
    if (rc) {
        JPM_Box_Release(&box, context);
        return rc;
    }
    *child = box;
    return 0;
}

// Finds the match number n, counted from 0, and returns its index among all children. With
// children uuid, colr, uuid, type uuid and n = 1 give index 2. Fewer matches give
// JPM_ERR_BAD_INDEX.
int JPM_Box_Find_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t n, uint32_t type, uint32_t *index) {
    if (!parent || !index) return 0;
    int superbox = 0;
    if (int rc = JPM_Box_Is_Superbox(parent, context, read, &superbox)) return rc;
    if (!superbox) return JPM_ERR_INTERNAL;
    *index = 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(parent, context, read, &count)) return rc;
    // This value is no real box type: it asks for uuid boxes whose identifier is the IPTC one, so
    // the type is compared first and the data only for uuid boxes.
    const bool iptc = type == JPM_FIND_IPTC_UUID;
    const uint32_t wanted = iptc ? JPM_Fourcc("uuid") : type;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = parent->children[i];
        uint32_t child_type = 0;
        if (int rc = JPM_Box_Get_Type(child, context, read, &child_type)) return rc;
        if (child_type != wanted) continue;
        if (iptc && !JPM_Box_Is_IPTC_UUID(child, context, read)) continue;
        if (seen++ == n) {
            *index = i;
            return 0;
        }
    }
    return JPM_ERR_BAD_INDEX;
}

// A box too short for the identifier, or one that cannot be read, counts as no match; the error
// itself is not passed on.
int JPM_Box_Is_IPTC_UUID(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    uint8_t id[sizeof JPM_IPTC_UUID];
    if (!box || ReadField(box, context, read, 0, sizeof id, id) != 0) return 0;
    return std::memcmp(id, JPM_IPTC_UUID, sizeof id) == 0 ? 1 : 0;
}

int JPM_Box_Read_UInt8(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t offset, uint8_t *value) {
    if (!box || !value) return 0;
    return ReadField(box, context, read, offset, 1, value);
}

int JPM_Box_Read_UInt16(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint16_t *value) {
    if (!box || !value) return 0;
    uint8_t b[2];
    if (int rc = ReadField(box, context, read, offset, 2, b)) return rc;
    *value = JPM_BE_Get16(b);
    return 0;
}

int JPM_Box_Read_UInt32(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t *value) {
    if (!box || !value) return 0;
    uint8_t b[4];
    if (int rc = ReadField(box, context, read, offset, 4, b)) return rc;
    *value = JPM_BE_Get32(b);
    return 0;
}

// Reads the high word, then the low one. The bytes 00 00 00 01 00 00 00 00 are refused, and *value
// is then left untouched.
int JPM_Box_Read_UInt64(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t *value) {
    if (!box || !value) return 0;
    uint32_t high = 0;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, offset, &high)) return rc;
    // Offsets and lengths are 32-bit here: a value that needs the high word cannot be kept.
    if (high != 0) return JPM_ERR_VALUE_TOO_LARGE;
    if (uint64_t(offset) + 4 > UINT32_MAX) return JPM_ERR_READ_FAILED;
    return JPM_Box_Read_UInt32(box, context, read, offset + 4, value);
}

// Tells whether the data byte at offset can really be had, so the offset counts from 0 and a
// length of 100 ends at 99. Held bytes need no read; beyond them one byte is fetched from the
// source as proof.
int JPM_Box_Check_Data_Reach(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t offset) {
    if (!box) return 0;
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    if (offset < JPM_Storage_Get_Held_Size(box->storage)) return 0;
    // A length from the header proves nothing: the source itself must hold the byte.
    const JPM_Data_Window *w = box->data_window;
    // A length of 0 is no limit here, because it may be unknown. The window is tested for null
    // before its start is used, and the sum must fit the 32-bit position of the read.
    if (offset >= UINT32_MAX || (length != 0 && offset >= length) || box->empty || !w ||
        box->source_empty || uint64_t(w->start) + offset > UINT32_MAX)
        return JPM_ERR_READ_FAILED;
    uint8_t byte = 0;
    return JPM_IO_Transfer(read, &byte, uint32_t(w->start + offset), 1, w->stream) == 1
               ? 0
               : JPM_ERR_READ_FAILED;
}

// Offsets count from the start of the box's data. A partial write is reported as
// JPM_ERR_WRITE_FAILED, though the bytes already stored are not taken back.
int JPM_Box_Write_Bytes(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t count, const void *bytes) {
    if (!box) return 0;
    uint32_t written = 0;
    if (int rc = JPM_Box_Write_Data(box, context, read, offset, count, &written, bytes)) return rc;
    return written == count ? 0 : JPM_ERR_WRITE_FAILED;
}

int JPM_Box_Write_UInt8(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint8_t value) {
    return JPM_Box_Write_Bytes(box, context, read, offset, 1, &value);
}

int JPM_Box_Write_UInt16(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint16_t value) {
    uint8_t b[2];
    JPM_BE_Put16(b, value);
    return JPM_Box_Write_Bytes(box, context, read, offset, 2, b);
}

int JPM_Box_Write_UInt32(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint32_t value) {
    uint8_t b[4];
    JPM_BE_Put32(b, value);
    return JPM_Box_Write_Bytes(box, context, read, offset, 4, b);
}

// The high four bytes come out as 0, which is what JPM_Box_Read_UInt64 requires to read the value
// back.
int JPM_Box_Write_UInt64(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint32_t value) {
    uint8_t b[8];
    JPM_BE_Put64(b, value);
    return JPM_Box_Write_Bytes(box, context, read, offset, 8, b);
}

int JPM_Box_Read_UInt16_Checked(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint16_t *value) {
    return JPM_Box_Read_UInt16(box, context, read, 0, value);
}

int JPM_Box_Read_UInt8_At2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint8_t *value) {
    return JPM_Box_Read_UInt8(box, context, read, 2, value);
}

int JPM_Bcvl_Get_Value(JPM_Box *bcvl, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t i, uint16_t *value) {
    if (!bcvl || !value) return 0;
    uint16_t count = 0;
    if (int rc = JPM_Box_Read_UInt16(bcvl, context, read, 0, &count)) return rc;
    if (i >= count) return JPM_ERR_BAD_INDEX;
    // Entries of two bytes start at offset 3, after the 16-bit count and one more byte, so i = 2
    // is read at 7. As i is below a 16-bit count, the offset cannot overflow.
    return JPM_Box_Read_UInt16(bcvl, context, read, 3 + 2 * i, value);
}

// Reads the layout that JPM_Box_Make_Locator writes. The fields are filled one by one, so a
// failure can leave the first ones already changed.
int JPM_Box_Read_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t at, JPM_Stored_Locator *locator) {
    if (!box || !locator) return 0;
    // Checked once for the whole locator, so at + 8 and at + 12 cannot wrap.
    if (uint64_t(at) + JPM_LOCATOR_SIZE > UINT32_MAX) return JPM_ERR_READ_FAILED;
    if (int rc = JPM_Box_Read_UInt64(box, context, read, at, &locator->offset)) return rc;
    if (int rc = JPM_Box_Read_UInt32(box, context, read, at + 8, &locator->length)) return rc;
    return JPM_Box_Read_UInt16(box, context, read, at + 12, &locator->data_reference);
}

// Stores the locator of the box referred to by slot in this box's data at offset at. An empty slot
// is no error: it returns 0, and only *written tells the two outcomes apart.
int JPM_Box_Write_Slot_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t slot, uint32_t at, int *written) {
    if (written) *written = 0;
    JPM_Box *target = nullptr;
    JPM_Box_Get_Reference(box, slot, &target);
    if (!target) return 0;
    uint8_t locator[JPM_LOCATOR_SIZE];
    if (int rc = JPM_Box_Make_Locator(target, context, read, locator)) return rc;
    if (int rc = JPM_Box_Write_Bytes(box, context, read, at, JPM_LOCATOR_SIZE, locator)) return rc;
    if (written) *written = 1;
    return 0;
}

// New means that there is no source to read from and no data yet. The length alone would not do,
// because a box with a source can also report 0 when its length is unknown.
int JPM_Box_Is_New_Content(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int *is_new) {
    if (!box || !is_new) return 0;
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    *is_new = (!read || !box->data_window) && length == 0;
    return 0;
}
