// Byte-level services of the box tree: data length and header position, header writing,
// pulling a box's data through its storage and copying them out, the 14-byte locator by which
// one box designates another, building and finding children, and big-endian fields at data
// offsets.
#pragma once

#include <cstdint>

#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_LOCATOR_SIZE = 14;   // u64 offset, u32 length, u16 data reference
constexpr uint32_t JPM_FIND_IPTC_UUID = 1;  // Find_Child type: a 'uuid' with the IPTC identifier

// The data length: 0 for a box over a source whose length is not known (empty, or running to
// the end); for a known length the larger of it and the held size; for a new superbox the
// larger of its laid-out length and the held size; else the held size.
int JPM_Box_Get_Data_Length(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint32_t *length);
// The stream and file offset of the header; both 0 without a data window; -94 when the data
// start leaves no room for the header.
int JPM_Box_Get_Header_Offset(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                              JPM_Data_Stream **stream, uint32_t *offset);
// The box length that header and locator carry for data of this length: 0 (runs to the end)
// only for a leaf with data of unknown length; an empty box or a superbox without children
// has just its header.
uint32_t JPM_Box_Written_Length(const JPM_Box *box, uint32_t data_length);
// Writes the header before the box's position (write window first) through the write object.
// Boxes of other files are not written. -1008 when the position leaves no room for it, -71.
int JPM_Box_Write_Header(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         const JPM_IO_Object *write);
// Pulls a leaf's data into its storage in chunks (-70 when a box of known length is short; a
// box running to the end ends at its first short chunk, its held size then being its length).
int JPM_Box_Measure_Data(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// The same pass, each chunk written after the header at the box's position (-71 when short).
int JPM_Box_Copy_Data_Out(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          const JPM_IO_Object *write);
// The locator of the box at its position: -1008 without room for a header, -500 for a stream
// that has no data-reference index.
int JPM_Box_Make_Locator(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         uint8_t locator[JPM_LOCATOR_SIZE]);

// A new box of the type inserted into parent at index, with a cache storage when a cache is
// given; the pointer handed out is borrowed (the parent owns the box). On failure nothing is
// left behind.
int JPM_Box_Add_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_External_Cache *cache, uint32_t index, uint32_t type, JPM_Box **child);
// The index of the n-th child (from 0) of the type; JPM_FIND_IPTC_UUID counts only IPTC uuid
// boxes. -500 for a parent that is not a superbox, -5 when there is no such child.
int JPM_Box_Find_Child(JPM_Box *parent, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t n, uint32_t type, uint32_t *index);
// 1 when the first 16 data bytes are the IPTC identifier, else 0 (read errors included).
int JPM_Box_Is_IPTC_UUID(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);

// Big-endian fields at data offsets: readers give -70 when short, writers -71 and mark the box
// dirty. A 64-bit field is read as its low word; a high word other than 0 gives -92.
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
// Writes count bytes at offset (-71 when short).
int JPM_Box_Write_Bytes(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t offset, uint32_t count, const void *bytes);

// The u16 at offset 0 (the LObjID of an lhdr, the value count of a bcvl).
int JPM_Box_Read_UInt16_Checked(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint16_t *value);
// The byte at offset 2 of a bcvl.
int JPM_Box_Read_UInt8_At2(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint8_t *value);
// Value i of a bcvl: -5 when i is not below its count.
int JPM_Bcvl_Get_Value(JPM_Box *bcvl, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t i, uint16_t *value);
