// The coding parameters of an image: component sizes, the tile-wise and tile-component-wise
// coding choices, the colour description, the rate target, resolutions and the row buffers.
// The record lives inside the compressor handle; its per-tile tables move to a block of their
// own while the image has more than one tile. The decompressor keeps a record of the same head.
#pragma once

#include <cstdint>

// Precinct exponents of one tile-component for resolutions 0..32.
constexpr int kJP2_PrecinctResolutions = 33;
using JP2_PrecinctExponents = uint8_t[kJP2_PrecinctResolutions];

constexpr uint8_t kJP2_DefaultPrecinctExp = 15;
constexpr uint8_t kJP2_DefaultCblkExp = 6;
constexpr uint8_t kJP2_DefaultLevels = 5;
constexpr uint8_t kJP2_DefaultGuardBits = 2;

// Byte orders of 16- and 32-bit input samples.
constexpr int32_t kJP2_LittleEndian = 0;
constexpr int32_t kJP2_BigEndian = 1;

// Per tile: pointer to one entry per tile. Per tile and component: pointer to one pointer per
// tile, each to one entry per component. Indexing is always [tile][component].
struct JP2_Params {
    uint8_t *sop_eph;      // per tile: bit 0 SOP before every packet, bit 1 EPH after its header
    uint8_t *progression;  // per tile: JP2_PROG_*
    uint32_t *layers;      // per tile: quality layers 1..31

    JP2_PrecinctExponents **precinct_width_exp;   // per tile and component: PPx by resolution
    JP2_PrecinctExponents **precinct_height_exp;  // per tile and component: PPy by resolution
    uint8_t **cblk_style;       // per tile and component: code-block style bits 0..5
    uint8_t **cblk_width_exp;   // per tile and component: xcb
    uint8_t **cblk_height_exp;  // per tile and component: ycb
    uint8_t **levels;           // per tile and component: decomposition levels 0..16
    uint32_t **reversible;      // per tile and component: 1 = 5/3, 0 = 9/7
    uint8_t **quant_style;      // per tile and component: 0 none, 1 derived, 2 expounded
    uint8_t **guard_bits;       // per tile and component: 0..7

    uint32_t *component_width;   // per component: samples, 0 = not set
    uint32_t *component_height;  // per component
    uint32_t *component_signed;  // per component: 1 = signed samples

    uint32_t target_size;      // bytes of the whole output
    int32_t rate_mode;         // 0 no size target, 2 size target
    int32_t input_byte_order;  // kJP2_LittleEndian / kJP2_BigEndian of the row buffer
    int32_t host_byte_order;   // JP2_Codec_HostByteOrder()

    int32_t color_space;     // JP2_COLOR_*
    int32_t fallback_color;  // enumerated colour written before an unrestricted ICC profile
    int32_t has_fallback;    // 1 when fallback_color is written
    int32_t icc_restricted;  // 1 for a restricted ICC profile
    int32_t icc_channels;    // channels of the profile's data colour space
    uint8_t *icc_profile;    // the handle's copy of the profile (block of its own)
    uint32_t icc_length;

    uint32_t lab_rl, lab_ol, lab_ra, lab_oa, lab_rb, lab_ob, lab_il;  // CIE Lab range/offset
    int32_t lab_default;  // 1 = default Lab parameters, none written

    uint8_t use_mct;  // component transform, decided at image start

    uint16_t capture_vr_num, capture_vr_den;  // capture resolution, all 0 = none
    int8_t capture_vr_exp;
    uint16_t capture_hr_num, capture_hr_den;
    int8_t capture_hr_exp;
    uint16_t display_vr_num, display_vr_den;  // display resolution, all 0 = none
    int8_t display_vr_exp;
    uint16_t display_hr_num, display_hr_den;
    int8_t display_hr_exp;

    uint8_t *row_buffer;    // one input row of XTsiz samples (image workspace)
    int32_t *work_line;     // XTsiz 32-bit values
    int32_t *mct_lines[3];  // three lines of XTsiz values, only with use_mct

    // The block returned by the allocation callback that holds the per-tile tables while the
    // grid has more than one tile; null while they live in the handle. Released by Retile or
    // at the end of the compressor.
    void *tile_tables_block;
};

// 0 on a little-endian machine, 1 on a big-endian one.
int32_t JP2_Codec_HostByteOrder();
