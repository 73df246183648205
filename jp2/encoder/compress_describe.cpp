// The exported descriptions of an image beyond its properties: resolution, precincts,
// regions of interest, colour, channel definitions, palette and metadata boxes.
#include <cstring>

#include "jp2/common/icc_check.h"
#include "jp2/encoder/box_writer.h"
#include "jp2/encoder/compressor.h"
#include "jp2_compress.h"

namespace {

constexpr int32_t kAll = -1;
constexpr uint32_t kMaxU16 = 65535;
constexpr uint32_t kMaxPrecinctExp = 15;
constexpr int32_t kMaxResolution = 32;
constexpr uint32_t kThousand = 1000;
constexpr int32_t kMaxRoiEnhance = 10;
constexpr uint32_t kMaxPaletteEntries = 1024;
constexpr uint32_t kMaxPaletteColumns = 255;
constexpr uint32_t kMaxPaletteDepth = 32;
constexpr uint32_t kMaxChannelDefs = 65535;
// Per inch: 10^4 / 254 per metre; per centimetre 10^2.
constexpr uint16_t kInchDenominator = 254;
constexpr int8_t kInchExponent = 4;
constexpr int8_t kCentimetreExponent = 2;

JP2_Compressor *Live(JP2_Compressor *h) {
    return JP2_Compress_IsHandle(h) ? h : nullptr;
}

// Brings a numerator into 16 bits, keeping numerator / denominator x 10^exponent as close as
// the steps allow: powers of ten into the exponent, common factors out of both.
void Reduce(uint64_t *num, uint64_t *den, int32_t *exp) {
    // Each pass tries the exact steps first and loses precision only when none applies. The
    // numerator shrinks every time, so the loop ends, and the denominator never grows or reaches
    // 0. For example 1000000 / 1 x 10^0 becomes 10000 / 1 x 10^2.
    while (*num > kMaxU16) {
        if (*num % 10 == 0) {
            *num /= 10;
            ++*exp;
            continue;
        }
        if (*den > 1 && *num % 2 == 0 && *den % 2 == 0) {
            *num /= 2;
            *den /= 2;
            continue;
        }
        // Looks for the largest divisor from 9 down to 2 that both numbers share. With a
        // denominator of 1 none can match.
        uint64_t divisor = 0;
        for (uint64_t d = 9; d >= 2 && divisor == 0; --d) {
            if (*num % d == 0 && *den % d == 0) divisor = d;
        }
        // The last two branches round down. 70001 / 254 has no exact step and becomes 35000 / 127.
        // Once the denominator is 1, a decimal digit is dropped instead, so 65537 becomes 6553
        // with the exponent raised by one.
        if (divisor != 0) {
            *num /= divisor;
            *den /= divisor;
        } else if (*den > 1) {
            *num /= 2;
            *den /= 2;
        } else {
            *num /= 10;
            ++*exp;
        }
    }
}

// Swaps in the new block before the old one is freed and returns the result of that free, or 0 if
// there was none. Callers must already have pointed their records at the new copy, since pointers
// into the old block end here. A null block simply clears the field.
int32_t SetDescriptionBlock(JP2_Compressor *h, void **block_field, void *block) {
    void *old = *block_field;
    *block_field = block;
    return old ? JP2_Compress_Free(h, old) : 0;
}

// A null pointer with length 0 is accepted as empty data.
bool NeedsData(const uint8_t *data, uint32_t length) {
    return data == nullptr && length != 0;
}

}  // namespace

int32_t JP2_Compress_SetResolution(JP2_Compressor *handle, uint32_t vertical, uint32_t horizontal,
                                   const JP2_ResolutionSpec *spec, int32_t unit, int32_t kind) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    JP2_ResolutionSpec r{};
    // A given spec is taken over as it stands, and vertical, horizontal and unit are then not
    // looked at.
    if (spec) {
        if (spec->vertical_denominator == 0 || spec->horizontal_denominator == 0)
            return JP2_ERR_RESOLUTION_ZERO;
        r = *spec;
    } else {
        if (vertical == 0 || horizontal == 0) return JP2_ERR_RESOLUTION_ZERO;
        // The factor turns the unit into samples per metre: 300 per inch is stored as 300 / 254 x
        // 10^4, about 11811, and 118 per centimetre as 118 x 10^2.
        uint64_t den = 1;
        int32_t exp = 0;
        switch (unit) {
            case JP2_RES_PER_INCH:
                den = kInchDenominator;
                exp = kInchExponent;
                break;
            case JP2_RES_PER_CM:
                exp = kCentimetreExponent;
                break;
            case JP2_RES_PER_METRE:
                break;
            default:
                return JP2_ERR_RESOLUTION_UNIT;
        }
        // Each direction is reduced on its own copy, so the two may end with different
        // denominators and exponents.
        uint64_t vn = vertical, vd = den, hn = horizontal, hd = den;
        int32_t ve = exp, he = exp;
        Reduce(&vn, &vd, &ve);
        Reduce(&hn, &hd, &he);
        r = {uint16_t(vn), uint16_t(vd), int8_t(ve), uint16_t(hn), uint16_t(hd), int8_t(he)};
    }
    JP2_Params *p = h->params;
    // Nothing has been stored up to here, so an unknown kind leaves both resolutions as they were.
    if (kind == JP2_RES_CAPTURE) {
        p->capture_vr_num = r.vertical_numerator;
        p->capture_vr_den = r.vertical_denominator;
        p->capture_vr_exp = r.vertical_exponent;
        p->capture_hr_num = r.horizontal_numerator;
        p->capture_hr_den = r.horizontal_denominator;
        p->capture_hr_exp = r.horizontal_exponent;
    } else if (kind == JP2_RES_DISPLAY) {
        p->display_vr_num = r.vertical_numerator;
        p->display_vr_den = r.vertical_denominator;
        p->display_vr_exp = r.vertical_exponent;
        p->display_hr_num = r.horizontal_numerator;
        p->display_hr_den = r.horizontal_denominator;
        p->display_hr_exp = r.horizontal_exponent;
    } else {
        return JP2_ERR_RESOLUTION_KIND;
    }
    return 0;
}

int32_t JP2_Compress_SetPrecinct(JP2_Compressor *handle, int32_t ppx, int32_t ppy, int32_t tile,
                                 int32_t component, int32_t resolution) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    // The sizes are exponents of two, 0 to 15. An exponent of 0 is accepted only when resolution 0
    // is named: a call for all resolutions is refused, because it would also set the higher ones,
    // whose precincts are split in half between the subbands.
    if (ppx < 0 || ppy < 0 || uint32_t(ppx) > kMaxPrecinctExp || uint32_t(ppy) > kMaxPrecinctExp ||
        (resolution != 0 && (ppx == 0 || ppy == 0)))
        return JP2_ERR_PRECINCT_SIZE;
    if (resolution < kAll || resolution > kMaxResolution) return JP2_ERR_RESOLUTION_INDEX;
    const JP2_Image *im = h->image;
    if (component < kAll || (component != kAll && uint32_t(component) >= im->Csiz))
        return JP2_ERR_COMPONENT_INDEX;
    if (tile < kAll || (tile != kAll && uint32_t(tile) >= im->tile_count))
        return JP2_ERR_TILE_INDEX;
    // The arguments are checked before this test, so a bad index is reported even after the start.
    // A valid call then returns 0 and changes nothing, since the tree was laid out from the old
    // exponents.
    if (im->image_written || h->workspace) return 0;
    JP2_Params *p = h->params;
    for (uint32_t t = 0; t < im->tile_count; ++t) {
        if (tile != kAll && t != uint32_t(tile)) continue;
        for (uint32_t c = 0; c < im->Csiz; ++c) {
            if (component != kAll && c != uint32_t(component)) continue;
            // All 33 entries are open to the call whatever the component's number of levels, so a
            // later change of levels finds its precinct sizes already set.
            for (int32_t r = 0; r <= kMaxResolution; ++r) {
                if (resolution != kAll && r != resolution) continue;
                p->precinct_width_exp[t][c][r] = uint8_t(ppx);
                p->precinct_height_exp[t][c][r] = uint8_t(ppy);
            }
        }
    }
    return 0;
}

int32_t JP2_Compress_SetROI(JP2_Compressor *handle, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t hgt) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    JP2_Image *im = h->image;
    if (im->roi_count >= uint32_t(kJP2_MaxRegions)) return JP2_ERR_ROI_COUNT;
    // Positions and sizes are thousandths of the image, and a start beyond the far edge is pulled
    // back to it.
    if (x > kThousand) x = kThousand;
    if (y > kThousand) y = kThousand;
    // A width of 0 means up to the edge, and a larger one is cut there: x = 700 with w = 500 gives
    // 300. Comparing with what remains, instead of adding x and w, avoids an overflow for huge
    // widths.
    if (w == 0 || w >= kThousand - x) w = kThousand - x;
    if (hgt == 0 || hgt >= kThousand - y) hgt = kThousand - y;
    const uint32_t i = im->roi_count++;
    im->roi_x[i] = x;
    im->roi_y[i] = y;
    im->roi_w[i] = w;
    im->roi_h[i] = hgt;
    return 0;
}

int32_t JP2_Compress_SetROI_Enhance(JP2_Compressor *handle, int32_t level) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    // Levels outside the range are clamped, not refused: -3 is stored as 0 and 25 as 10.
    h->image->roi_enhance =
        uint8_t(level < 0 ? 0 : (level > kMaxRoiEnhance ? kMaxRoiEnhance : level));
    return 0;
}

int32_t JP2_Compress_SetICC(JP2_Compressor *handle, const uint8_t *profile, uint32_t length) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (!profile) return JP2_ERR_NULL_POINTER;
    JP2_ICC_Header header{};
    int32_t restricted = 0, channels = 0;
    // The header is checked first, so a profile that fails changes nothing in the handle.
    int32_t rc = JP2_ICC_CheckHeader(&header, profile, length, &restricted, &channels);
    if (rc != 0) return rc;
    const uint32_t format = h->image->file_format;
    int32_t fallback = 0;
    // A restricted profile fits any file format with boxes, while other profiles need JPX.
    if (restricted) {
        if (format == JP2_FORMAT_CODESTREAM) return JP2_ERR_NEEDS_FILE_FORMAT;
    } else {
        if (format != JP2_FORMAT_JPX) return JP2_ERR_NEEDS_JPX;
        // Grey, RGB and YCbCr profiles also get an enumerated colour space as fallback. For other
        // profiles it stays 0 and has_fallback is cleared below. ICC signatures have four
        // characters, hence the space after RGB.
        if (header.color_space == JP2_ICC_Signature("GRAY")) fallback = JP2_COLOR_GREY;
        if (header.color_space == JP2_ICC_Signature("RGB ")) fallback = JP2_COLOR_SRGB;
        if (header.color_space == JP2_ICC_Signature("YCbr")) fallback = JP2_COLOR_SYCC;
    }
    // The new copy is made before the old one goes, so that a failure changes nothing.
    void *block = JP2_Compress_Alloc(h, length);
    if (!block) return JP2_ERR_NO_MEMORY;
    // Readers use the aligned address, but the raw block address is the one kept for freeing.
    uint8_t *copy = JP2_Memory_Align16(block);
    std::memcpy(copy, profile, length);
    JP2_Params *p = h->params;
    p->color_space = JP2_COLOR_ICC;
    p->icc_restricted = restricted;
    p->icc_channels = channels;
    p->has_fallback = fallback != 0;
    if (fallback != 0) p->fallback_color = fallback;
    p->icc_profile = copy;
    p->icc_length = length;
    // The parameters already point at the new copy, so the old profile can go.
    return SetDescriptionBlock(h, &h->icc_block, block);
}

int32_t JP2_Compress_SetLAB(JP2_Compressor *handle, const JP2_LabParams *lab) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (h->image->file_format != JP2_FORMAT_JPX) return JP2_ERR_NEEDS_JPX;
    JP2_Params *p = h->params;
    // A null lab selects the defaults through lab_default and leaves the stored ranges and offsets
    // untouched.
    if (lab) {
        p->lab_rl = lab->rl;
        p->lab_ol = lab->ol;
        p->lab_ra = lab->ra;
        p->lab_oa = lab->oa;
        p->lab_rb = lab->rb;
        p->lab_ob = lab->ob;
        p->lab_il = lab->il;
    }
    p->lab_default = lab ? 0 : 1;
    p->color_space = JP2_COLOR_LAB;
    // A fallback left over from an earlier ICC profile must not stay with the new colour space.
    p->has_fallback = 0;
    return 0;
}

int32_t JP2_Compress_SetChannelDefs(JP2_Compressor *handle, const JP2_ChannelDef *defs,
                                    uint32_t count) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (!defs && count != 0) return JP2_ERR_NULL_POINTER;
    if (count > kMaxChannelDefs) return JP2_ERR_VALUE;
    void *block = nullptr;
    JP2_ChannelDef *copy = nullptr;
    // A count of 0 skips the allocation, so block and copy stay null and the call removes the
    // definitions set earlier.
    if (count != 0) {
        block = JP2_Compress_Alloc(h, uint64_t(count) * sizeof(JP2_ChannelDef));
        if (!block) return JP2_ERR_NO_MEMORY;
        copy = reinterpret_cast<JP2_ChannelDef *>(JP2_Memory_Align16(block));
        std::memcpy(copy, defs, sizeof(JP2_ChannelDef) * count);
    }
    // Pointer and count change together before the old block is freed, so the handle never refers
    // to freed definitions.
    h->channel_defs = copy;
    h->channel_def_count = count;
    return SetDescriptionBlock(h, &h->channel_defs_block, block);
}

int32_t JP2_Compress_SetPalette(JP2_Compressor *handle, const JP2_Palette *pal) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (!pal || !pal->depths || !pal->is_signed || !pal->values) return JP2_ERR_NULL_POINTER;
    const uint32_t ne = pal->entries, npc = pal->columns;
    if (ne == 0 || ne > kMaxPaletteEntries || npc == 0 || npc > kMaxPaletteColumns)
        return JP2_ERR_VALUE;
    // Every column is checked before anything is allocated, so a bad depth or a null column leaves
    // the current palette in place. The caller must supply npc depths and signed flags, and ne
    // values in each column.
    for (uint32_t j = 0; j < npc; ++j) {
        if (pal->depths[j] == 0 || pal->depths[j] > kMaxPaletteDepth) return JP2_ERR_VALUE;
        if (!pal->values[j]) return JP2_ERR_NULL_POINTER;
    }
    // One block: the record, depths, signed flags, column pointers, then every column.
    JP2_Carver sizer{nullptr, 0, false};
    sizer.Take<JP2_Palette>(1);
    sizer.Take<uint8_t>(npc);
    sizer.Take<uint8_t>(npc);
    sizer.Take<uint32_t *>(npc);
    for (uint32_t j = 0; j < npc; ++j) sizer.Take<uint32_t>(ne);
    void *block = JP2_Compress_Alloc(h, sizer.total);
    if (!block) return JP2_ERR_NO_MEMORY;
    // The second pass has to take the same types and counts in the same order as the sizing pass,
    // or the pieces could need more room than was allocated.
    JP2_Carver carver{JP2_Memory_Align16(block), 0, false};
    JP2_Palette *copy = carver.Take<JP2_Palette>(1);
    // The handle still holds its old palette here, so only the new block has to be given back.
    if (!copy) {
        JP2_Compress_Free(h, block);
        return JP2_ERR_NO_MEMORY;
    }
    copy->entries = ne;
    copy->columns = npc;
    copy->depths = carver.Take<uint8_t>(npc);
    copy->is_signed = carver.Take<uint8_t>(npc);
    copy->values = carver.Take<uint32_t *>(npc);
    std::memcpy(copy->depths, pal->depths, npc);
    std::memcpy(copy->is_signed, pal->is_signed, npc);
    for (uint32_t j = 0; j < npc; ++j) {
        // The column pointers are set to this block and not copied from the caller, whose arrays
        // are not needed after the call.
        copy->values[j] = carver.Take<uint32_t>(ne);
        std::memcpy(copy->values[j], pal->values[j], sizeof(uint32_t) * ne);
    }
    h->palette = copy;
    return SetDescriptionBlock(h, &h->palette_block, block);
}

namespace {

// Metadata before the image is deferred; after it, the codestream box gets its length and the
// box is appended at the end of the output.
enum class Meta { Xml, Ipr, Uuid, UuidInfo };

// The meaning depends on the kind: id is one UUID for Uuid and a list of count UUIDs for UuidInfo,
// where data holds the location. Xml and Ipr use only data and length.
struct MetaArgs {
    const uint8_t *id;
    const uint8_t *data;
    uint32_t length;
    uint32_t count;
};

int32_t AppendMeta(JP2_Compressor *h, Meta kind, const MetaArgs &a) {
    int32_t rc = JP2_Box_PatchCodestreamLength(h);
    if (rc != 0) return rc;
    JP2_Image *im = h->image;
    // The first IPR box added after the image also writes a byte of 1 at ipr_position in the
    // output already produced. ipr_patched is set only once that write succeeds, so later boxes
    // skip it and a failed write is tried again.
    if (kind == Meta::Ipr && !im->ipr_patched) {
        const uint8_t one = 1;
        rc = JP2_Stream_Write(h->stream, &one, im->ipr_position, 1);
        if (rc != 0) return rc;
        im->ipr_patched = 1;
    }
    uint32_t out = 0;
    // The end is read after both patches, just before the box is written there.
    const uint32_t end = h->stream->end_position;
    switch (kind) {
        case Meta::Xml:
            return JP2_Box_WriteXML(h, &out, end, a.data, a.length);
        case Meta::Ipr:
            return JP2_Box_WriteIPR(h, &out, end, a.data, a.length);
        case Meta::Uuid:
            return JP2_Box_WriteUUID(h, &out, end, a.id, a.data, a.length);
        default:
            return JP2_Box_WriteUUIDInfo(h, &out, end, a.id, a.count, a.data, a.length);
    }
}

int32_t DeferMeta(JP2_Compressor *h, Meta kind, const MetaArgs &a) {
    switch (kind) {
        case Meta::Xml:
            return JP2_Box_DeferXML(h, a.data, a.length);
        case Meta::Ipr: {
            const int32_t rc = JP2_Box_DeferIPR(h, a.data, a.length);
            // The flag is raised only if the box was really deferred, so a failed call does not
            // announce one.
            if (rc == 0) h->image->ipr_flag = 1;
            return rc;
        }
        case Meta::Uuid:
            return JP2_Box_DeferUUID(h, a.id, a.data, a.length);
        default:
            return JP2_Box_DeferUUIDInfo(h, a.id, a.count, a.data, a.length);
    }
}

int32_t SetMeta(JP2_Compressor *handle, Meta kind, const MetaArgs &a) {
    JP2_Compressor *h = Live(handle);
    if (!h) return JP2_ERR_BAD_HANDLE;
    if (h->image->file_format == JP2_FORMAT_CODESTREAM) return JP2_ERR_NEEDS_FILE_FORMAT;
    if (NeedsData(a.data, a.length)) return JP2_ERR_NULL_POINTER;
    // Uuid always needs an id. UuidInfo needs the list only when count is not 0, so an empty list
    // with just a location is accepted.
    if ((kind == Meta::Uuid || kind == Meta::UuidInfo) && !a.id && (kind == Meta::Uuid || a.count))
        return JP2_ERR_NULL_POINTER;
    // The limit keeps the number of ids within 16 bits.
    if (kind == Meta::UuidInfo && a.count > kMaxU16) return JP2_ERR_VALUE;
    return h->image->image_written ? AppendMeta(h, kind, a) : DeferMeta(h, kind, a);
}

}  // namespace

int32_t JP2_Compress_SetXML_Data(JP2_Compressor *handle, const uint8_t *data, uint32_t length) {
    return SetMeta(handle, Meta::Xml, {nullptr, data, length, 0});
}

int32_t JP2_Compress_SetIP_Data(JP2_Compressor *handle, const uint8_t *data, uint32_t length) {
    return SetMeta(handle, Meta::Ipr, {nullptr, data, length, 0});
}

int32_t JP2_Compress_SetUUID_Data(JP2_Compressor *handle, const uint8_t *id, const uint8_t *data,
                                  uint32_t length) {
    return SetMeta(handle, Meta::Uuid, {id, data, length, 0});
}

int32_t JP2_Compress_SetUUID_Info(JP2_Compressor *handle, const uint8_t *ids, uint32_t count,
                                  const uint8_t *location, uint32_t length) {
    // The location takes the data slot, so the null check in SetMeta covers it as well.
    return SetMeta(handle, Meta::UuidInfo, {ids, location, length, count});
}

int32_t JP2_Compress_SetIPTC_Data(JP2_Compressor *handle, const uint8_t *data, uint32_t length) {
    // IPTC data travels as an ordinary UUID box under a fixed id, so the rules for UUID boxes
    // apply unchanged.
    return JP2_Compress_SetUUID_Data(handle, kJP2_IptcUuid, data, length);
}
