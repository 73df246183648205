/*
 * Reads, checks, edits and writes colour specification boxes, and works out the base colour of a
 * page or object from its bclr box. A colr box is parsed once into a cached record; setters change
 * only that record and mark it, and JPM_Colr_Write later puts it into the box data. A bclr box
 * caches an index of its bcvl, colr and bpcc children, which is rebuilt when dirty. The base
 * colour is computed in three working bytes: values are scaled to 8 bits, converted by profile or
 * by colour code, and copied out only if the requested output type can be produced.
 */
#include "sdk/core/code_maps.h"
#include "sdk/core/icc_profile.h"
#include "sdk/core/pixel_convert.h"
#include "sdk/core/render_services.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/image_header_boxes.h"

namespace {

constexpr uint32_t kMethodAt = 0;
constexpr uint32_t kPrecedenceAt = 1;
constexpr uint32_t kApproximationAt = 2;
// EnumCS and an ICC profile begin at the same byte; the method decides which of them is there.
constexpr uint32_t kEnumCSAt = 3;
constexpr uint32_t kProfileAt = 3;
constexpr uint32_t kEnumeratedSize = 7;
constexpr uint32_t kLabWithParametersSize = 35;  // EnumCS followed by seven u32 parameters
// Profile lengths count from byte 3 and so include EnumCS: 7 - 3 = 4 for a plain space, 35 - 3 =
// 32 for Lab with parameters.
constexpr uint32_t kEnumeratedProfileLength = 4;
constexpr uint32_t kLabProfileLength = 32;
// Marks a new record whose space has not been set. JPM_Colr_Check does not accept it, so an
// enumerated box cannot pass until a real space is chosen.
constexpr uint32_t kEmptyEnumCS = 255;

constexpr uint32_t kEnumBilevel = 0;
constexpr uint32_t kEnumYCbCr2 = 3;
constexpr uint32_t kEnumLab = 14;
constexpr uint32_t kEnumSRGB = 16;
constexpr uint32_t kEnumGreyscale = 17;
constexpr uint32_t kEnumSYCC = 18;

constexpr uint32_t kValueDepthAt = 2;  // bcvl: the depth byte of all values
constexpr int kMaxDepth = 16;
constexpr int kByteDepth = 8;
constexpr int kBaseColorMismatch = JPM_ERR_BAD_PAGE_HEADER;  // bcvl against colr or bpcc

int ReadColr(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
             JPM_Colr_Record *r) {
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
    // Too short for METH, PREC and APPROX: nothing could be read, so nothing is accepted.
    if (length == 1 || length == 2) return JPM_ERR_BAD_COLR;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kMethodAt, &r->method)) return rc;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kPrecedenceAt, &r->precedence)) return rc;
    if (int rc = JPM_Box_Read_UInt8(box, context, read, kApproximationAt, &r->approximation))
        return rc;
    // EnumCS is read only for the enumerated method; under ICC the same four bytes are the start
    // of the profile.
    if (r->method == JPM_COLR_ENUMERATED) {
        if (int rc = JPM_Box_Read_UInt32(box, context, read, kEnumCSAt, &r->enumcs)) return rc;
    }
    // A 7-byte box gives 4 and a 35-byte box gives 32, the two lengths that JPM_Colr_Check
    // compares with.
    r->profile_length = length - kProfileAt;
    return 0;
}

// One body for all the setters, with the field chosen by member pointer. It returns 1 for a
// change, 0 for none and an error otherwise; the setters tell an error from 1 by its negative
// sign.
template <typename T>
int SetColrField(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                 T JPM_Colr_Record::*field, T value) {
    JPM_Colr_Record *r = nullptr;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    // Setting the value already held leaves the changed mark alone, so it causes no write-back by
    // itself.
    if (!r || r->*field == value) return 0;
    r->*field = value;
    r->changed = 1;
    return 1;  // changed
}

// Whether a box holds what it was built with rather than data read from a file.
bool BuiltInMemory(const JPM_Box *box, const JPM_IO_Object *read) {
    return !read || !box->data_window;
}

// The pixel type that a decoder delivers for a colour specification whose component 0 has
// depth depth0 (asked only for greyscale).
template <typename Depth0>
int PixelTypeOf(JPM_Box *colr, JPM_Memory_Context *context, const JPM_IO_Object *read,
                Depth0 depth0, int *value) {
    // Without a colour specification the pixels count as grey.
    if (!colr) {
        *value = JPM_COLOR_GREY;
        return 0;
    }
    JPM_Colr_Record *r = nullptr;
    if (int rc = JPM_Colr_Get_Contents(colr, context, read, &r)) return rc;
    int type = JPM_COLOR_GREY;
    if (r->method == JPM_COLR_ENUMERATED) {
        switch (r->enumcs) {
            case kEnumBilevel:
                type = JPM_COLOR_BITONAL;
                break;
            case kEnumYCbCr2:
            case kEnumSRGB:
            case kEnumSYCC:
                type = JPM_COLOR_SRGB;
                break;
            case kEnumLab:
                type = JPM_COLOR_LAB;
                break;
            // Greyscale alone needs the depth, so it is fetched through the callback here and a
            // depth that cannot be read does not fail the other spaces.
            case kEnumGreyscale: {
                int depth = 0;
                if (int rc = depth0(&depth)) return rc;
                // A negative depth means signed samples, so both forms of one bit count as
                // bi-level.
                if (depth == 1 || depth == -1) type = JPM_COLOR_BITONAL;
                break;
            }
            default:
                break;
        }
    } else if (r->method == JPM_COLR_ICC) {
        // The profile's channel count alone decides: 3 gives RGB and any other count stays grey.
        int channels = 0;
        if (int rc = JPM_Colr_Get_Channel_Count(colr, context, read, &channels)) return rc;
        if (channels == 3) type = JPM_COLOR_SRGB;
    }
    *value = type;
    return 0;
}

// Value v of depth d (1 to 16, signed samples offset by half their range) to 8 bits, scaled
// so that the top value becomes 255.
uint8_t ScaleBaseValue(uint32_t v, int depth) {
    // Adding half the range moves the signed minimum to 0. At depth -8, 0x80 becomes 256, which
    // the final mask turns into 0, while 0x7F becomes 255.
    if (depth < 0) {
        depth = -depth;
        v += 1u << (depth - 1);
    }
    // Deeper values keep their top 8 bits: at depth 12, 0xABC becomes 0xAB.
    if (depth > kByteDepth) v >>= (depth - kByteDepth);
    // At depth 4, 15 becomes (16 << 4) - 1 = 255, 7 becomes 127 and 0 becomes 15.
    if (depth < kByteDepth) v = ((v + 1) << (kByteDepth - depth)) - 1;
    return uint8_t(v & 0xFF);
}

// Grey g as output type t; false where t has no grey form.
bool GreyToOutput(uint8_t g, int type, uint8_t *out) {
    // g arrives by value, so out may be the very array it was taken from, as both callers do.
    // Bi-level output is among the types refused.
    switch (type) {
        case JPM_COLOR_GREY:
            out[0] = g;
            return true;
        case JPM_COLOR_SRGB:
            out[0] = out[1] = out[2] = g;
            return true;
        case JPM_COLOR_LAB:
            out[0] = g;
            out[1] = out[2] = 0;
            return true;
        default:
            return false;
    }
}

// Converts the working bytes through the ICC profile of colr: grey (n 1) in place then into
// type t, RGB (n 3) in place for every t. *store is cleared where the output stays untouched.
int ConvertIcc(JPM_Box *colr, JPM_Memory_Context *context, const JPM_IO_Object *read, int n,
               int type, uint8_t *bytes, bool *store) {
    *store = false;
    // Other channel counts are not an error: the call succeeds with *store false and the caller's
    // colour stays as it was.
    if (n != 1 && n != 3) return 0;
    uint8_t *profile = nullptr;
    uint32_t length = 0;
    if (int rc = JPM_Colr_Copy_Profile(colr, context, read, &profile, &length)) return rc;
    const JPM_Render_Services *services = JPM_Render_Get_Services();
    JPM_ICC_Transform transform{};
    int rc = 0;
    // A create call returns 0 on success. If no transform can be made, rc stays 0 and the scaled
    // bytes go on unconverted, so an unusable profile does not fail the base colour.
    if (n == 1 && services->icc_create_gray(&transform, profile, length, 1) == 0) {
        rc = JPM_Pixel_Apply_ICC_Grey(bytes, bytes, &transform, 1);
        services->icc_destroy_gray(&transform);
    } else if (n == 3 && services->icc_create_rgb(&transform, profile, length, 1) == 0) {
        rc = JPM_Pixel_Apply_ICC_RGB(bytes, bytes, &transform, 1);
        services->icc_destroy_rgb(&transform);
    }
    // The profile copy is released before rc is tested, so a failed conversion frees it as well.
    JPM_Memory_Free(context, &profile);
    if (rc) return JPM_ERR_INTERNAL;
    *store = n == 3 || GreyToOutput(bytes[0], type, bytes);
    return 0;
}

// Converts working bytes of colour code c into output type t in place; false where the
// output stays untouched.
bool ConvertBase(int color, int type, uint8_t *bytes) {
    // RGB and Lab pass only to their own type, and sYCC only to RGB. Bi-level can share the grey
    // path because BaseBytes has already made it 0 or 255.
    switch (color) {
        case JPM_COLOR_BITONAL:
        case JPM_COLOR_GREY:
            return GreyToOutput(bytes[0], type, bytes);
        case JPM_COLOR_SRGB:
            return type == JPM_COLOR_SRGB;
        case JPM_COLOR_LAB:
            return type == JPM_COLOR_LAB;
        case JPM_COLOR_SYCC:
            if (type != JPM_COLOR_SRGB) return false;
            JPM_Pixel_SYCC_To_RGB(bytes, bytes, 1);
            return true;
        default:
            return false;
    }
}

// The working bytes of the base colour's values: bi-level from value 0 alone, else each of
// the n components scaled to 8 bits.
int BaseBytes(JPM_Box *box, JPM_Bclr_Index *index, JPM_Memory_Context *context,
              const JPM_IO_Object *read, int n, int color, uint8_t *bytes) {
    // Bi-level needs no depth: value 0 becomes 255 and any other value 0.
    if (color == JPM_COLOR_BITONAL) {
        uint16_t v = 0;
        if (int rc = JPM_Bcvl_Get_Value(index->bcvl, context, read, 0, &v)) return rc;
        bytes[0] = v == 0 ? 255 : 0;
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        uint16_t v = 0;
        int depth = 0;
        if (int rc = JPM_Bcvl_Get_Value(index->bcvl, context, read, uint32_t(i), &v)) return rc;
        if (int rc = JPM_Bclr_Get_Component_Bits(box, context, read, uint16_t(i), &depth))
            return rc;
        // Checked before scaling, as the values are 16 bits wide and ScaleBaseValue shifts by
        // amounts taken from the depth.
        if (depth > kMaxDepth || depth < -kMaxDepth) return kBaseColorMismatch;
        bytes[i] = ScaleBaseValue(v, depth);
    }
    return 0;
}

int FillBclrIndex(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                  JPM_Bclr_Index *index) {
    // The callback names the slot for a child type, or null for a type that the index does not
    // keep.
    if (int rc = JPM_Box_Index_First_Children(box, context, read, [&](uint32_t type) {
            return type == JPM_Fourcc("bcvl")   ? &index->bcvl
                   : type == JPM_Fourcc("colr") ? &index->colr
                   : type == JPM_Fourcc("bpcc") ? &index->bpcc
                                                : static_cast<JPM_Box **>(nullptr);
        }))
        return rc;
    // Cleared only after the whole scan has succeeded, so after an error the next
    // JPM_Bclr_Index_Get scans again.
    index->dirty = 0;
    return 0;
}

// The index, allocated and attached when missing (JPM_ERR_NO_MEMORY).
int BclrIndexRecord(JPM_Box *box, JPM_Memory_Context *context, JPM_Bclr_Index **out) {
    *out = static_cast<JPM_Bclr_Index *>(box->contents);
    // An existing index is returned as it is, dirty or not; bringing it up to date is the caller's
    // part.
    if (*out) return 0;
    auto *index = JPM_Memory_New<JPM_Bclr_Index>(context);
    if (!index) return JPM_ERR_NO_MEMORY;
    // A new index starts dirty, so attaching it before it is filled cannot make it look current.
    JPM_Bclr_Index_Reset(index);
    box->contents = index;
    *out = index;
    return 0;
}

}  // namespace

// Every reader and setter of colr fields comes through here, so they all see the same cached
// record, including edits not yet written.
int JPM_Colr_Get_Contents(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          JPM_Colr_Record **out) {
    return JPM_Box_Cached_Record(box, context, read, out, [&](int is_new, JPM_Colr_Record *r) {
        if (is_new) {
            // A new box starts as changed, so the first JPM_Colr_Write stores its fields even if
            // no setter was called.
            r->changed = 1;
            r->enumcs = kEmptyEnumCS;
            return 0;
        }
        return ReadColr(box, context, read, r);
    });
}

int JPM_Colr_Check(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Colr_Record *r = nullptr;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    // ICC is accepted without looking at the profile; any other method except the enumerated one
    // is refused.
    if (!r || r->method == JPM_COLR_ICC) return 0;
    if (r->method != JPM_COLR_ENUMERATED) return JPM_ERR_BAD_COLR;
    switch (r->enumcs) {
        case kEnumBilevel:
        case kEnumYCbCr2:
        case kEnumSRGB:
        case kEnumGreyscale:
        case kEnumSYCC:
            return r->profile_length == kEnumeratedProfileLength ? 0 : JPM_ERR_BAD_COLR;
        // Lab may come with its seven parameters or without them, hence two valid lengths where
        // the other spaces have one.
        case kEnumLab:
            return r->profile_length == kEnumeratedProfileLength ||
                           r->profile_length == kLabProfileLength
                       ? 0
                       : JPM_ERR_BAD_COLR;
        default:
            return JPM_ERR_BAD_COLR;
    }
}

int JPM_Colr_Write(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    JPM_Colr_Record *r = nullptr;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (!r || !r->changed) return 0;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kMethodAt, r->method)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kPrecedenceAt, r->precedence)) return rc;
    if (int rc = JPM_Box_Write_UInt8(box, context, read, kApproximationAt, r->approximation))
        return rc;
    // For ICC only the three leading bytes are written; the profile behind them and the data
    // length are left alone.
    if (r->method == JPM_COLR_ENUMERATED) {
        if (int rc = JPM_Box_Write_UInt32(box, context, read, kEnumCSAt, r->enumcs)) return rc;
        uint32_t length = 0;
        if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
        // Lab keeps its parameters; any other space is exactly its EnumCS.
        const uint32_t keep = r->enumcs == kEnumLab && length >= kLabWithParametersSize
                                  ? kLabWithParametersSize
                                  : kEnumeratedSize;
        // Trims what an earlier space left behind: a 35-byte Lab box changed to sRGB is cut to 7
        // bytes, while a 35-byte box that is still Lab keeps its length.
        if (int rc = JPM_Box_Set_Data_Length(box, context, read, keep)) return rc;
        r->profile_length = keep - kProfileAt;
    }
    // Cleared last, so a write that fails part way is done again in full by the next call.
    r->changed = 0;
    return 0;
}

// As in the other getters here, a null value pointer is a successful no-op, and *value keeps its
// old content when there is no record.
int JPM_Colr_Get_Method(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint8_t *value) {
    JPM_Colr_Record *r = nullptr;
    if (!value) return 0;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (r) *value = r->method;
    return 0;
}

int JPM_Colr_Get_EnumCS(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t *value) {
    JPM_Colr_Record *r = nullptr;
    if (!value) return 0;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (r) *value = r->enumcs;
    return 0;
}

int JPM_Colr_Get_Profile_Length(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint32_t *value) {
    JPM_Colr_Record *r = nullptr;
    if (!value) return 0;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (!r) return 0;
    // The page compressor writes the profile straight into the data of a new box.
    if (r->method == JPM_COLR_ICC && BuiltInMemory(box, read)) {
        uint32_t length = 0;
        if (int rc = JPM_Box_Get_Data_Length(box, context, read, &length)) return rc;
        *value = length > kProfileAt ? length - kProfileAt : 0;
        return 0;
    }
    *value = r->profile_length;
    return 0;
}

// On success the caller owns the copy and frees it with JPM_Memory_Free. An empty profile gives
// success with null and 0, and the outputs are also null and 0 after an error.
int JPM_Colr_Copy_Profile(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                          uint8_t **profile, uint32_t *length) {
    if (!profile || !length) return 0;
    *profile = nullptr;
    *length = 0;
    uint32_t n = 0;
    if (int rc = JPM_Colr_Get_Profile_Length(box, context, read, &n)) return rc;
    if (n == 0) return 0;
    // Tests the offset of the last profile byte before allocating, so a length larger than the
    // data is refused without reserving memory for it. For n = 500 that offset is 502; the 64-bit
    // sum cannot wrap.
    if (int rc = JPM_Box_Check_Data_Reach(box, context, read, uint64_t(kProfileAt) + n - 1))
        return rc;
    auto *copy = static_cast<uint8_t *>(JPM_Memory_Alloc(context, n));
    if (!copy) return JPM_ERR_NO_MEMORY;
    uint32_t got = 0;
    if (int rc = JPM_Box_Read_Data(box, context, read, kProfileAt, n, &got, copy)) {
        JPM_Memory_Free(context, &copy);
        return rc;
    }
    *profile = copy;
    *length = got;
    return 0;
}

// For ICC each call copies and parses the profile afresh, as the count is not kept in the record;
// the enumerated case needs only the cached space.
int JPM_Colr_Get_Channel_Count(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               int *value) {
    JPM_Colr_Record *r = nullptr;
    if (!value) return 0;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (!r) return 0;
    if (r->method == JPM_COLR_ENUMERATED) {
        const uint32_t e = r->enumcs;
        *value = e == kEnumYCbCr2 || e == kEnumLab || e == kEnumSRGB || e == kEnumSYCC ? 3 : 1;
        return 0;
    }
    // A method that is neither enumerated nor ICC counts as one channel, in line with the grey
    // that JPM_Colr_Get_Color reports for it.
    if (r->method != JPM_COLR_ICC) {
        *value = 1;
        return 0;
    }
    uint8_t *profile = nullptr;
    uint32_t length = 0;
    if (int rc = JPM_Colr_Copy_Profile(box, context, read, &profile, &length)) return rc;
    int channels = 0;
    const int rc = JPM_ICC_Parse_Profile(nullptr, profile, length, nullptr, &channels);
    // Freed before rc is tested, so the copy is released whether or not the profile could be
    // parsed.
    JPM_Memory_Free(context, &profile);
    if (rc) return rc;
    *value = channels;
    return 0;
}

// ICC gets a code of its own, by which JPM_Bclr_Get_Base_Color chooses the profile conversion over
// the fixed ones.
int JPM_Colr_Get_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       int *value) {
    JPM_Colr_Record *r = nullptr;
    if (!value) return 0;
    if (int rc = JPM_Colr_Get_Contents(box, context, read, &r)) return rc;
    if (!r) return 0;
    if (r->method == JPM_COLR_ENUMERATED)
        *value = JPM_Map_EnumCS_To_Color(r->enumcs);
    else
        *value = r->method == JPM_COLR_ICC ? JPM_COLOR_ICC : JPM_COLOR_GREY;
    return 0;
}

// Changes the method alone: the space and the profile length stay, so a caller switching to the
// enumerated method sets EnumCS as well. The inner result 1 is reported as 0.
int JPM_Colr_Set_Method(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint8_t value) {
    const int rc = SetColrField(box, context, read, &JPM_Colr_Record::method, value);
    return rc < 0 ? rc : 0;
}

int JPM_Colr_Set_Precedence(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            uint8_t value) {
    const int rc = SetColrField(box, context, read, &JPM_Colr_Record::precedence, value);
    return rc < 0 ? rc : 0;
}

int JPM_Colr_Set_Approximation(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                               uint8_t value) {
    const int rc = SetColrField(box, context, read, &JPM_Colr_Record::approximation, value);
    return rc < 0 ? rc : 0;
}

int JPM_Colr_Set_EnumCS(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                        uint32_t value) {
    const int rc = SetColrField(box, context, read, &JPM_Colr_Record::enumcs, value);
    if (rc < 0) return rc;
    // A changed space starts with the bare EnumCS length, which lets JPM_Colr_Check accept the
    // record before it is written. A result of 1 also proves that the record is attached, so the
    // cast is valid.
    if (rc == 1)
        static_cast<JPM_Colr_Record *>(box->contents)->profile_length = kEnumeratedProfileLength;
    return 0;
}

// Sets the dirty mark and forgets the three children without freeing them, since the index only
// borrows them.
int JPM_Bclr_Index_Reset(JPM_Bclr_Index *index) {
    if (index) *index = JPM_Bclr_Index{1, nullptr, nullptr, nullptr};
    return 0;
}

// The reset comes first so that no pointer to a child that has since gone survives the scan. If
// the scan fails the index stays dirty.
int JPM_Bclr_Index_Build(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                         JPM_Bclr_Index *index) {
    if (!box || !index) return 0;
    JPM_Bclr_Index_Reset(index);
    return FillBclrIndex(box, context, read, index);
}

// Has to follow a change to the box's children. It only sets the mark; the old pointers remain
// until the next JPM_Bclr_Index_Get. A box without an index needs nothing, as a new one starts
// dirty.
int JPM_Bclr_Index_Invalidate(JPM_Box *box) {
    if (box && box->contents) static_cast<JPM_Bclr_Index *>(box->contents)->dirty = 1;
    return 0;
}

// Unlike JPM_Bclr_Index_Parse this does not require any child, so slots of the returned index may
// be null.
int JPM_Bclr_Index_Get(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                       JPM_Bclr_Index **out) {
    if (!box || !out) return 0;
    *out = nullptr;
    JPM_Bclr_Index *index = nullptr;
    if (int rc = BclrIndexRecord(box, context, &index)) return rc;
    if (index->dirty) {
        if (int rc = JPM_Bclr_Index_Build(box, context, read, index)) return rc;
    }
    *out = index;
    return 0;
}

int JPM_Bclr_Index_Parse(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    if (!box) return 0;
    uint32_t count = 0;
    if (int rc = JPM_Box_Get_Child_Count(box, context, read, &count)) return rc;
    if (count == 0 && !read) return 0;  // still being built
    JPM_Bclr_Index *index = nullptr;
    if (int rc = BclrIndexRecord(box, context, &index)) return rc;
    // Builds even if the index is clean, so the check judges the children as they are now.
    if (int rc = JPM_Bclr_Index_Build(box, context, read, index)) return rc;
    if (!index->bcvl) return JPM_ERR_NO_BASE_COLOR_VALUE;
    if (!index->colr) return JPM_ERR_NO_BASE_COLOR_SPACE;
    uint16_t values = 0;
    int channels = 0;
    if (int rc = JPM_Box_Read_UInt16_Checked(index->bcvl, context, read, &values)) return rc;
    if (int rc = JPM_Colr_Get_Channel_Count(index->colr, context, read, &channels)) return rc;
    // Spare values are allowed but missing ones are not: a 3-channel space with 2 values is
    // refused.
    if (channels > values) return kBaseColorMismatch;
    // Reached only after every check has passed, so a refused box is not marked as parsed here.
    return JPM_Box_Set_Parsed(box, 1);
}

int JPM_Bclr_Get_Component_Bits(JPM_Box *box, JPM_Memory_Context *context,
                                const JPM_IO_Object *read, uint16_t component, int *value) {
    if (!box || !value) return 0;
    JPM_Bclr_Index *index = nullptr;
    if (int rc = JPM_Bclr_Index_Get(box, context, read, &index)) return rc;
    uint16_t values = 0;
    uint8_t bits = 0;
    if (int rc = JPM_Box_Read_UInt16_Checked(index->bcvl, context, read, &values)) return rc;
    // Components count from 0, so with 3 values the highest accepted index is 2.
    if (component >= values) return JPM_ERR_BAD_INDEX;
    if (int rc = JPM_Box_Read_UInt8(index->bcvl, context, read, kValueDepthAt, &bits)) return rc;
    // This depth byte says that the components differ; each then has its own byte in bpcc, at the
    // offset of its index, and that byte replaces the shared one.
    if (bits == JPM_DEPTHS_IN_BPCC) {
        if (!index->bpcc) return JPM_ERR_READ_FAILED;
        if (int rc = JPM_Box_Read_UInt8(index->bpcc, context, read, component, &bits)) return rc;
    }
    *value = JPM_Depth_From_Byte(bits);
    return 0;
}

// Hands the shared mapping a callback for component 0's depth, which is called only when the space
// is greyscale.
int JPM_Bclr_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *value) {
    if (!box || !value) return 0;
    JPM_Bclr_Index *index = nullptr;
    if (int rc = JPM_Bclr_Index_Get(box, context, read, &index)) return rc;
    return PixelTypeOf(
        index->colr, context, read,
        [&](int *depth) { return JPM_Bclr_Get_Component_Bits(box, context, read, 0, depth); },
        value);
}

// The same mapping as for bclr, with the colour and the depth taken from the image header box
// instead.
int JPM_Jp2h_Get_Pixel_Type(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *value) {
    if (!box || !value) return 0;
    JPM_Box *colr = nullptr;
    if (int rc = JPM_Jp2h_Get_Colr(box, context, read, &colr)) return rc;
    return PixelTypeOf(
        colr, context, read,
        [&](int *depth) { return JPM_Jp2h_Get_Bit_Depth(box, context, read, 0, depth); }, value);
}

int JPM_Bclr_Get_Base_Color(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int type, uint8_t *color) {
    if (!box || !color) return 0;
    JPM_Bclr_Index *index = nullptr;
    if (int rc = JPM_Bclr_Index_Get(box, context, read, &index)) return rc;
    // An incomplete base colour is not an error here: color keeps what the caller put in it, so
    // callers should preset a default.
    if (!index->colr || !index->bcvl) return 0;
    int n = 0, c = JPM_COLOR_GREY;
    if (int rc = JPM_Colr_Get_Channel_Count(index->colr, context, read, &n)) return rc;
    if (int rc = JPM_Colr_Get_Color(index->colr, context, read, &c)) return rc;
    // The working array holds three bytes, so this test must come before BaseBytes fills one per
    // channel.
    if (n > 3) return 0;
    uint8_t bytes[3] = {0, 0, 0};
    if (int rc = BaseBytes(box, index, context, read, n, c, bytes)) return rc;
    bool store = false;
    if (c == JPM_COLOR_ICC) {
        if (int rc = ConvertIcc(index->colr, context, read, n, type, bytes, &store)) return rc;
    } else {
        store = ConvertBase(c, type, bytes);
    }
    // Grey value 200 at depth 8 with RGB output stores 200, 200, 200. Three bytes are written for
    // grey output too, so color must have room for three.
    if (store) {
        color[0] = bytes[0];
        color[1] = bytes[1];
        color[2] = bytes[2];
    }
    return 0;
}

// Fits the check to the signature of the operations table; the file argument is not needed.
int JPM_Colr_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Colr_Check(box, context, read);
}

// The table's entry for bclr, which also builds the index as part of the check.
int JPM_Bclr_Check_Op(JPM_Box *box, JPM_File *, JPM_Memory_Context *context,
                      const JPM_IO_Object *read) {
    return JPM_Bclr_Index_Parse(box, context, read);
}
