#include "sdk/core/render_services.h"

namespace {

// The built-in transforms cannot be used, which callers take as "leave the samples unconverted".

int BuiltinCreate(JPM_ICC_Transform *, uint8_t *, uint32_t, uint32_t) {
    return JPM_ICC_NO_TRANSFORM;
}

int BuiltinApplyGray(JPM_ICC_Transform *, const uint8_t *, uint8_t *, uint32_t) {
    return JPM_ICC_NO_TRANSFORM;
}

int BuiltinApplyRGB(JPM_ICC_Transform *, const uint8_t *, const uint8_t *, const uint8_t *,
                    uint8_t *, uint8_t *, uint8_t *, uint32_t) {
    return JPM_ICC_NO_TRANSFORM;
}

int BuiltinDestroy(JPM_ICC_Transform *) {
    return 0;
}

constexpr JPM_Render_Services kBuiltin = {
    BuiltinCreate,
    BuiltinApplyGray,
    BuiltinDestroy,
    BuiltinCreate,
    BuiltinApplyRGB,
    BuiltinDestroy,
    // No renderer: no plan and no preview function.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The record in force: the installed one with its null functions filled from the built-in one.
JPM_Render_Services g_services = kBuiltin;
// The record a reset restores: kBuiltin unless a renderer made itself the built-in one.
JPM_Render_Services g_builtin = kBuiltin;

template <typename Fn>
Fn Or(Fn installed, Fn builtin) {
    return installed ? installed : builtin;
}

}  // namespace

const JPM_Render_Services *JPM_Render_Get_Services() {
    return &g_services;
}

void JPM_Render_Set_Services(const JPM_Render_Services *services) {
    if (!services) {
        g_services = g_builtin;
        return;
    }
    // Plan and preview functions are taken as they are; a missing ICC one is the built-in.
    g_services = *services;
    g_services.icc_create_gray = Or(services->icc_create_gray, kBuiltin.icc_create_gray);
    g_services.icc_apply_gray = Or(services->icc_apply_gray, kBuiltin.icc_apply_gray);
    g_services.icc_destroy_gray = Or(services->icc_destroy_gray, kBuiltin.icc_destroy_gray);
    g_services.icc_create_rgb = Or(services->icc_create_rgb, kBuiltin.icc_create_rgb);
    g_services.icc_apply_rgb = Or(services->icc_apply_rgb, kBuiltin.icc_apply_rgb);
    g_services.icc_destroy_rgb = Or(services->icc_destroy_rgb, kBuiltin.icc_destroy_rgb);
}

const JPM_Render_Services *JPM_Render_Builtin_Services() {
    return &g_builtin;
}

void JPM_Render_Install_Builtin(const JPM_Render_Services *services) {
    g_services = kBuiltin;
    JPM_Render_Set_Services(services);
    g_builtin = g_services;
}

int JPM_Render_Has_Plans() {
    const JPM_Render_Services &s = g_services;
    return s.create_plan && s.free_plan && s.set_mode && s.get_mode && s.get_flags &&
                   s.get_status && s.has_mask && s.has_image && s.get_object_id && s.setup_region &&
                   s.setup_thumbnail && s.get_row_kind && s.composite_row && s.copy_mask_row
               ? 1
               : 0;
}
