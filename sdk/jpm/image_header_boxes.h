// The boxes that describe a coded image as JPEG 2000 defines them: the signature 'jP  ', the
// image header 'ihdr', the colour specification 'colr', the base colour 'bclr' with its values
// 'bcvl', and the JP2 header 'jp2h' that groups an image's header boxes. Each offers its check,
// typed getters and setters, and the values derived from them: pixel type, signed component
// depths and a base colour in an output pixel type.
#pragma once

#include <cstdint>

#include "jpm_resolution.h"
#include "sdk/jpm/box_tree.h"

constexpr uint32_t JPM_SIGNATURE_SIZE = 4;
constexpr uint32_t JPM_IHDR_SIZE = 14;
constexpr uint16_t JPM_IHDR_MAX_COMPONENTS = 16384;
constexpr uint8_t JPM_DEPTHS_IN_BPCC = 255;  // depth byte: the depths stand per component
constexpr uint8_t JPM_COLR_ENUMERATED = 1;   // METH
constexpr uint8_t JPM_COLR_ICC = 2;

// The depth byte as a signed depth: low 7 bits + 1, negative when bit 7 marks signed samples.
int JPM_Depth_From_Byte(uint8_t byte);

int JPM_Signature_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Signature_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);

// JPM_ERR_BAD_IHDR for HEIGHT 0, WIDTH 0, NC 0 or above 16384 (in this order); a box shorter
// than 14 bytes fails with the read error.
int JPM_Ihdr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Ihdr_Get_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value);
int JPM_Ihdr_Get_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t *value);
int JPM_Ihdr_Get_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t *value);
int JPM_Ihdr_Get_Bits(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t *value);
int JPM_Ihdr_Get_Compression(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint8_t *value);
int JPM_Ihdr_Set_Height(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value);
int JPM_Ihdr_Set_Width(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       uint32_t value);
int JPM_Ihdr_Set_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t value);
int JPM_Ihdr_Set_Bits(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value);
int JPM_Ihdr_Set_Compression(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint8_t value);
int JPM_Ihdr_Set_UnkC(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      uint8_t value);
int JPM_Ihdr_Set_IPR(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                     uint8_t value);

struct JPM_Colr_Record {
    int changed;  // 1 when a setter changed a field since the load or the last write-back
    uint32_t profile_length;
    uint8_t method;
    uint8_t precedence;
    uint8_t approximation;
    uint32_t enumcs;  // 0 unless METH is 1; 255 for an empty new box
};

// Loads the record once; a box of 1 or 2 data bytes is JPM_ERR_BAD_COLR.
int JPM_Colr_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Colr_Record **out);
int JPM_Colr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
// METH, PREC, APPROX and for an enumerated space EnumCS; an enumerated box is cut to 7 bytes,
// except that a Lab box keeps its seven parameters.
int JPM_Colr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Colr_Get_Method(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint8_t *value);
int JPM_Colr_Get_EnumCS(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value);
// The record's; for an ICC box built in memory its current data length - 3.
int JPM_Colr_Get_Profile_Length(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint32_t *value);
// Colour channels: from EnumCS, or from the ICC profile's data colour space
// (JPM_ERR_BAD_ICC_PROFILE, JPM_ERR_NO_MEMORY, JPM_ERR_READ_FAILED).
int JPM_Colr_Get_Channel_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               int *value);
int JPM_Colr_Get_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       int *value);
int JPM_Colr_Set_Method(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint8_t value);
int JPM_Colr_Set_Precedence(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint8_t value);
int JPM_Colr_Set_Approximation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint8_t value);
int JPM_Colr_Set_EnumCS(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value);
// A copy of the ICC profile of a colr (profile length bytes from offset 3), in a block from the
// context that the caller frees; null with length 0 for an empty profile. Its last byte is
// shown to be there before anything is allocated.
int JPM_Colr_Copy_Profile(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint8_t **profile, uint32_t *length);

struct JPM_Bclr_Index {
    int dirty;  // 1: rebuild before use
    JPM_Box *bcvl, *colr, *bpcc;
};

// JPM_ERR_NO_BASE_COLOR_VALUE without bcvl, JPM_ERR_NO_BASE_COLOR_SPACE without colr,
// JPM_ERR_BAD_PAGE_HEADER when the bcvl holds fewer values than the colr has channels; marks the
// box parsed.
int JPM_Bclr_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read);
int JPM_Bclr_Index_Reset(JPM_Bclr_Index *index);
int JPM_Bclr_Index_Build(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Bclr_Index *index);
int JPM_Bclr_Index_Invalidate(JPM_Box *box);
// The index, made or rebuilt when missing or dirty.
int JPM_Bclr_Index_Get(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Bclr_Index **out);
int JPM_Bclr_Get_Component_Bits(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint16_t component, int *value);
int JPM_Bclr_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *value);
// The base colour in output pixel type `type` (3 bytes); untouched where the conversion has no
// result. JPM_ERR_BAD_PAGE_HEADER for a depth above 16 bits, JPM_ERR_INTERNAL when an ICC
// transform fails.
int JPM_Bclr_Get_Base_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int type, uint8_t *color);

struct JPM_Jp2h_Index {
    int dirty;  // 1: rebuild before use
    JPM_Box *ihdr, *bpcc, *colr, *pclr, *cmap, *cdef, *res;
};

// The index, built from the children when missing or dirty.
int JPM_Jp2h_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Jp2h_Index **out);
int JPM_Jp2h_Get_Ihdr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **ihdr);
int JPM_Jp2h_Get_Colr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                      JPM_Box **colr);
int JPM_Jp2h_Get_Component_Count(JPM_Box *box, JPM_Memory_Context *context,
                                 const JPM_IO_Object *read, uint16_t *value);
// JPM_ERR_BAD_INDEX for a component not below NC, JPM_ERR_READ_FAILED for a depth that a missing
// or short bpcc should hold.
int JPM_Jp2h_Get_Bit_Depth(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                           uint16_t component, int *value);
int JPM_Jp2h_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *value);
// The capture (0) or display (1) resolution of the image: the defaults (numerators 0,
// denominators 1, exponents 0) without a 'res ' child, whatever the selector; with one, its
// record, and JPM_ERR_BAD_RESOLUTION_SELECTOR for another selector.
int JPM_Jp2h_Get_Resolution(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            JPM_Resolution *resolution, int selector);

// Checks of the per-type table.
int JPM_Signature_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                           const JPM_IO_Object *read);
int JPM_Ihdr_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Colr_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
int JPM_Bclr_Check_Op(JPM_Box *box, JPM_File *file, JPM_Memory_Context *context,
                      const JPM_IO_Object *read);
