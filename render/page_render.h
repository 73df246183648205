// The page renderer: one plan per layout object of the current page, which chooses the object's
// mask and image objects, decodes them, maps them onto the requested output rectangle and
// composites their rows. These are the plan functions of the renderer's services record.
#pragma once

#include <cstdint>

#include "sdk/core/render_services.h"

int JPM_Render_Create_Plan(JPM_Render_Plan **plan, JPM_Memory_Context *context,
                           const JPM_IO_Object *read, JPM_Box *lobj);
int JPM_Render_Free_Plan(JPM_Render_Plan **plan, JPM_Memory_Context *context);
int JPM_Render_Set_Mode(JPM_Render_Plan *plan, int mode);
int JPM_Render_Get_Mode(const JPM_Render_Plan *plan, int *mode);
int JPM_Render_Get_Flags(const JPM_Render_Plan *plan, uint32_t *flags);
int JPM_Render_Get_Status(const JPM_Render_Plan *plan, int *status);
int JPM_Render_Has_Mask(const JPM_Render_Plan *plan, int *has);
int JPM_Render_Has_Image(const JPM_Render_Plan *plan, int *has);
int JPM_Render_Get_Object_Id(const JPM_Render_Plan *plan, uint16_t *id);
// Decodes the chosen objects not yet decoded; a failing object only sets its flags.
int JPM_Render_Decode_Objects(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                              const JPM_IO_Object *read, int output_type);
// Numerator or denominator 0: JPM_ERR_BAD_VALUE.
// The limits (null: the defaults) hold for this set-up and the decoding it does.
int JPM_Render_Setup_Region(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                            const JPM_IO_Object *read, const JPM_Render_Limits *limits,
                            uint32_t page_width, uint32_t page_height, int output_type,
                            uint32_t numerator, uint32_t denominator, int rotation,
                            JPM_Page_Rectangle region);
int JPM_Render_Setup_Thumbnail(JPM_Render_Plan *plan, JPM_Memory_Context *context,
                               const JPM_IO_Object *read, const JPM_Render_Limits *limits,
                               uint32_t width, uint32_t height, int output_type, int rotation);
int JPM_Render_Get_Row_Kind(const JPM_Render_Plan *plan, int *kind);
int JPM_Render_Composite_Row(JPM_Render_Plan *plan, uint8_t *row, uint32_t y, int page_type,
                             int grey, int *white_base);
// Writes the plan's mask bits of output row y (1 = black) at its bit offset in the row, which
// the caller has cleared.
int JPM_Render_Copy_Mask_Row(JPM_Render_Plan *plan, uint8_t *row, uint32_t y);

// Blend of source s onto destination v under mask value m (0 shows s, 255 keeps v).
uint8_t JPM_Render_Blend(uint8_t v, uint8_t s, uint8_t m);
