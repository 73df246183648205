// The JP2/JPX file layer as the decoder reads it (ISO/IEC 15444-1 Annex I; the Lab colour space
// and any-ICC method of ISO/IEC 15444-2): the signature and file-type test, the top-level walk up
// to the codestream box, the header boxes that matter to decoding and the lists of metadata
// boxes. Box contents are untrusted: every box lies inside its parent and no field is read past
// its box; a table is sized only once its box is known to lie inside the input.
#pragma once

#include <cstdint>

#include "jp2/decoder/decompressor.h"

// 1 for a JP2/JPX file (brand or compatibility entry 'jp2 ' or 'jpx '), else 0; *after receives
// the position after the 'ftyp' box.
int32_t JP2_Box_DetectJP2(JP2_Decompressor *decoder, uint64_t *after, uint64_t start);
// Walks the top-level boxes from `start` up to 'jp2c', reading 'jp2h' and listing the metadata
// boxes; *codestream receives the position of the codestream. 0 or a negative code:
// JP2_ERR_SYNTAX for a box length of 2 to 7, an extended length below 16, a length of 0 before
// 'jp2c', a 'jp2h' inside 'jp2h' or a box that ends before its fields; JP2_ERR_LIMIT for an
// extended length of 2^32 or more; JP2_ERR_TRUNCATED for a table whose box runs past the input;
// JP2_ERR_SHORT_STREAM for a header past the input; the codes of the readers below.
int32_t JP2_Box_ReadHeaderBoxes(JP2_Decompressor *decoder, uint64_t *codestream, uint64_t start);
// 'cdef' and 'pclr' contents at `position`, `length` bytes of them; *used the bytes read.
int32_t JP2_Box_ReadCdef(JP2_Decompressor *decoder, uint64_t *used, uint64_t position,
                         uint64_t length);
int32_t JP2_Box_ReadPclr(JP2_Decompressor *decoder, uint64_t *used, uint64_t position,
                         uint64_t length);
// Appends a colour specification (the list takes the profile) and applies it when its
// precedence beats the best so far. 0, JP2_ERR_NO_MEMORY, JP2_ERR_LIMIT or the code of
// JP2_Box_SelectColorSpec.
int32_t JP2_Box_AddColorSpec(JP2_Decompressor *decoder, JP2_ColorSpecList *list, int32_t color,
                             int32_t precedence, int32_t approximation, uint8_t *profile,
                             uint32_t profile_length);
// Puts entry `index` in force: 0, JP2_ERR_COLOR_SPEC_INDEX or JP2_ERR_ICC_PROFILE.
int32_t JP2_Box_SelectColorSpec(JP2_Decompressor *decoder, JP2_ColorSpecList *list, uint32_t index);
// Lists the metadata boxes after the last box read; 0 or a negative code.
int32_t JP2_Box_ScanMetadata(JP2_Decompressor *decoder);
// The default Lab offsets of a Lab specification without parameters, from the depths of
// components 1 and 2 (8 bits when the image has fewer components); run after SIZ.
void JP2_Box_ApplyLabDefaults(JP2_Decompressor *decoder);

void JP2_List_Init(JP2_BoxList *list, uint32_t with_identifiers);
int32_t JP2_List_Append(JP2_Decompressor *decoder, JP2_BoxList *list, uint64_t position,
                        uint64_t length, const uint8_t *identifier);
void JP2_List_Free(JP2_Decompressor *decoder, JP2_BoxList *list);
void JP2_List_InitColorSpecs(JP2_ColorSpecList *list);
void JP2_List_FreeColorSpecs(JP2_Decompressor *decoder, JP2_ColorSpecList *list);
// Releases the 'cmap', 'cdef' and 'pclr' tables.
void JP2_Box_FreeTables(JP2_Decompressor *decoder);
