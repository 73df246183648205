/*
 * Binds the renderer's functions into one constant record and returns its address, so that callers
 * reach them through function pointers. The record is static: it needs no set-up or release, and
 * each call returns the same pointer.
 */
#include "render/renderer_services.h"

#include "render/icc_transform.h"
#include "render/page_render.h"
#include "render/preview_decode.h"

namespace {

// Filled by position, so the order must match the members of JPM_Render_Services; swapping two
// entries of equal signature, such as JPM_Render_Has_Mask and JPM_Render_Has_Image, would still
// compile.
constexpr JPM_Render_Services kRenderer = {
    JPM_ICC_Create_Gray_Transform, JPM_ICC_Apply_Gray_Transform, JPM_ICC_Destroy_Gray_Transform,
    JPM_ICC_Create_RGB_Transform,  JPM_ICC_Apply_RGB_Transform,  JPM_ICC_Destroy_RGB_Transform,
    JPM_Render_Create_Plan,        JPM_Render_Free_Plan,         JPM_Render_Set_Mode,
    JPM_Render_Get_Mode,           JPM_Render_Get_Flags,         JPM_Render_Get_Status,
    JPM_Render_Has_Mask,           JPM_Render_Has_Image,         JPM_Render_Get_Object_Id,
    JPM_Render_Setup_Region,       JPM_Render_Setup_Thumbnail,   JPM_Render_Get_Row_Kind,
    JPM_Render_Composite_Row,      JPM_Render_Copy_Mask_Row,     JPM_Decode_Preview,
    JPM_Decode_Preview_Rows,
};

}  // namespace

const JPM_Render_Services *JPM_Render_Renderer_Services() {
    return &kRenderer;
}
