// Byte-level services of the box tree: data length and header position, header writing,
// pulling a box's data through its storage and copying them out, the 14-byte locator by which
// one box designates another, building and finding children, and big-endian fields at data
// offsets.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_LOCATOR_SIZE = 14;   // u64 offset, u32 length, u16 data reference
constexpr uint32_t JPM_FIND_IPTC_UUID = 1;  // Find_Child type: a 'uuid' with the IPTC identifier
// The identifier that the data of an IPTC 'uuid' box start with.
inline constexpr uint8_t JPM_IPTC_UUID[16] = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                              0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};

// The data length: 0 for a box over a source whose length is not known (empty, or running to
// the end); for a known length the larger of it and the held size; for a new superbox the
// larger of its laid-out length and the held size; else the held size.
int JPM_Box_Get_Data_Length(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *length);
// The stream and file offset of the header; both 0 without a data window; JPM_ERR_BAD_BOX_LENGTH
// when the data start leaves no room for the header.
int JPM_Box_Get_Header_Offset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              JPM_Data_Stream **stream, uint32_t *offset);
// The box length that header and locator carry for data of this length: 0 (runs to the end)
// only for a leaf with data of unknown length; an empty box or a superbox without children
// has just its header.
uint32_t JPM_Box_Written_Length(const JPM_Box *box, uint32_t data_length);
// Writes the header before the box's position (write window first) through the write object.
// Boxes of other files are not written. JPM_ERR_HEADER_SPACE when the position leaves no room
// for it, JPM_ERR_WRITE_FAILED.
int JPM_Box_Write_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         const JPM_IO_Object *write);
// Pulls a leaf's data into its storage in chunks (JPM_ERR_READ_FAILED when a box of known length
// is short; a box running to the end ends at its first short chunk, its held size then being its
// length).
int JPM_Box_Measure_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// The same pass, each chunk written after the header at the box's position (JPM_ERR_WRITE_FAILED
// when short).
int JPM_Box_Copy_Data_Out(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          const JPM_IO_Object *write);
// The locator of the box at its position: JPM_ERR_HEADER_SPACE without room for a header,
// JPM_ERR_INTERNAL for a stream that has no data-reference index.
int JPM_Box_Make_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint8_t locator[JPM_LOCATOR_SIZE]);

// A new box of the type inserted into parent at index, with a cache storage when a cache is
// given; the pointer handed out is borrowed (the parent owns the box). On failure nothing is
// left behind.
int JPM_Box_Add_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_External_Cache *cache, uint32_t index, uint32_t type, JPM_Box **child);
// The index of the n-th child (from 0) of the type; JPM_FIND_IPTC_UUID counts only IPTC uuid
// boxes. JPM_ERR_INTERNAL for a parent that is not a superbox, JPM_ERR_BAD_INDEX when there is
// no such child.
int JPM_Box_Find_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t n, uint32_t type, uint32_t *index);
// 1 when the first 16 data bytes are the IPTC identifier, else 0 (read errors included).
int JPM_Box_Is_IPTC_UUID(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);

// Big-endian fields at data offsets: readers give JPM_ERR_READ_FAILED when short, writers
// JPM_ERR_WRITE_FAILED and mark the box dirty. A 64-bit field is read as its low word; a high
// word other than 0 gives JPM_ERR_VALUE_TOO_LARGE.
int JPM_Box_Read_UInt8(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t offset, uint8_t *value);
int JPM_Box_Read_UInt16(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint16_t *value);
int JPM_Box_Read_UInt32(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t *value);
int JPM_Box_Read_UInt64(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t *value);
int JPM_Box_Write_UInt8(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint8_t value);
int JPM_Box_Write_UInt16(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint16_t value);
int JPM_Box_Write_UInt32(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint32_t value);
// Four 0 bytes, then the value.
int JPM_Box_Write_UInt64(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t offset, uint32_t value);
// 0 when data byte offset exists, else JPM_ERR_READ_FAILED: held bytes answer from the storage,
// others are asked of the source directly, so that no storage grows to reach them. A count or
// length from a file is checked this way before it sizes anything.
int JPM_Box_Check_Data_Reach(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t offset);
// Writes count bytes at offset (JPM_ERR_WRITE_FAILED when short).
int JPM_Box_Write_Bytes(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t count, const void *bytes);

// The u16 at offset 0 (the LObjID of an lhdr, the value count of a bcvl).
int JPM_Box_Read_UInt16_Checked(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint16_t *value);
// The byte at offset 2 of a bcvl.
int JPM_Box_Read_UInt8_At2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint8_t *value);
// Value i of a bcvl: JPM_ERR_BAD_INDEX when i is not below its count.
int JPM_Bcvl_Get_Value(JPM_Box *bcvl, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t i, uint16_t *value);

// A stored locator's fields at a data offset: offset (a high word other than 0 gives
// JPM_ERR_VALUE_TOO_LARGE), length and data reference.
struct JPM_Stored_Locator {
    uint32_t offset;
    uint32_t length;
    uint16_t data_reference;
};
int JPM_Box_Read_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint32_t at, JPM_Stored_Locator *locator);
// Writes the locator of the box in reference slot `slot` at data offset `at`; *written is 1
// when the slot held a box, else nothing is written.
int JPM_Box_Write_Slot_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint32_t slot, uint32_t at, int *written);

// Typed-contents helpers. A box without read object or data window and without data is new
// content: its record starts from its type's defaults.
int JPM_Box_Is_New_Content(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           int *is_new);

// The cached contents record of a box, made on first use: make(is_new, &record) allocates
// and fills it (from its type's defaults for new content, else from the data) and frees what
// it made when it fails. The record is then kept as the box's contents.
template <typename R, typename Make>
int JPM_Box_Cached_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            R **out, Make make) {
    if (!box || !out) return 0;
    *out = static_cast<R *>(box->contents);
    if (*out) return 0;
    int is_new = 0;
    if (int rc = JPM_Box_Is_New_Content(box, context, read, &is_new)) return rc;
    R *record = nullptr;
    if (int rc = make(is_new, &record)) return rc;
    box->contents = record;  // nothing was held, so nothing is freed in its place
    *out = record;
    return 0;
}

// The same for a plain record: fill(is_new, record) fills a zeroed R; on failure it is freed.
template <typename R, typename Fill>
int JPM_Box_Cached_Record(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          R **out, Fill fill) {
    return JPM_Box_Cached_Contents(box, context, read, out, [&](int is_new, R **record) {
        *record = JPM_Memory_New<R>(context);
        if (!*record) return JPM_ERR_NO_MEMORY;
        const int rc = fill(is_new, *record);
        if (rc) JPM_Memory_Free(context, record);
        return rc;
    });
}

// A field of a cached record: get(&record) fetches the record (null: nothing to read or
// change). The setter stores a different value and raises the record's flag (dirty, changed).
template <typename R, typename T, typename F, typename Get>
int JPM_Record_Set_Field(Get get, T R::*field, T value, F R::*flag) {
    R *record = nullptr;
    if (int rc = get(&record)) return rc;
    if (record && record->*field != value) {
        record->*field = value;
        record->*flag = 1;
    }
    return 0;
}

template <typename R, typename T, typename Get>
int JPM_Record_Get_Field(Get get, T R::*field, T *value) {
    if (!value) return 0;
    R *record = nullptr;
    if (int rc = get(&record)) return rc;
    if (record) *value = record->*field;
    return 0;
}

// Walks the children in order (reading each header) and keeps the first child of each type in
// the field that slot(type) names; slot gives null for types that are not indexed.
template <typename Slot>
int JPM_Box_Index_First_Children(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, Slot slot) {
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    for (uint32_t i = 0; i < count; ++i) {
        JPM_Box *child = nullptr;
        uint32_t type = 0;
        if (int rc = JPM_Box_Get_Child(box, context, read, i, &child)) return rc;
        if (int rc = JPM_Box_Get_Type(child, context, read, &type)) return rc;
        JPM_Box **field = slot(type);
        if (field && !*field) *field = child;
    }
    return 0;
}
