/*
 * Turns one layout object into a mask raster, an image raster or both, from a fax or JPEG 2000
 * codestream or, without a codestream, from a fill colour alone. The object's boxes are read
 * first, then a reduction is chosen, then rasters are made at the reduced size, and only then does
 * the codestream run into them. Both decoders deliver rows through callbacks, which share a
 * context struct on the caller's stack and clip to the raster with the object's offsets. Rasters
 * start out filled, so pixels that the callbacks do not reach show the base colour. Functions
 * return 0 or an error code, and an error from the decode takes precedence over one from freeing
 * memory.
 */
#include "render/object_decode.h"

#include <cstring>

#include "jp2_decompress.h"
#include "jpm_codes.h"
#include "mrc/fax/fax_decoder.h"
#include "mrc/fax/fax_memory.h"
#include "sdk/core/code_maps.h"
#include "sdk/core/icc_profile.h"
#include "sdk/core/int_math.h"
#include "sdk/core/pixel_convert.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/box_tree.h"
#include "sdk/jpm/image_header_boxes.h"
#include "sdk/jpm/object_boxes.h"
#include "sdk/jpm/ohdr_box.h"

namespace {

// Values of the object header's type byte. MakeRasters makes no raster for a value outside these
// three, and the decode of such an object then ends with 0 and two null rasters.
constexpr uint8_t kObjectMask = 0;
constexpr uint8_t kObjectImage = 1;
constexpr uint8_t kObjectBoth = 2;
// Sizes the per-channel arrays of JP2_Context, so DecodeJP2 refuses a larger channel count before
// anything indexes them.
constexpr int kMaxChannels = 3;
// Samples of up to 16 bits take one or two bytes, which is what SampleBytes and the skip
// arithmetic in JP2Line build on.
constexpr int kMaxDepth = 16;
constexpr uint32_t kColrEnumerated = 1;
constexpr uint32_t kEnumBilevel = 0;
constexpr uint32_t kFaxTailBytes = 8;  // zero bytes the fax reader may look at past the data
constexpr uint32_t kBitsPerByte = 8;
constexpr int32_t kJp2BigEndian = 1;
constexpr int32_t kLineFailed = -3;
// Luminance weights out of 1024 for a colour object drawn on a grey page.
constexpr uint32_t kLumaR = 306, kLumaG = 601, kLumaB = 117, kLumaShift = 10;

// Mirrors the bit order by swapping nibbles, then bit pairs, then neighbouring bits: 0x01 becomes
// 0x10, then 0x40, then 0x80.
uint8_t ReverseBits(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The width and height left to decode once the offsets are taken off the coded size.
uint32_t Shown(uint32_t raster, uint32_t coded, uint32_t offset) {
    // Testing the offset first keeps the subtraction from wrapping. With a raster of 100 and an
    // offset of 50, a coded size of 120 shows 70 pixels and a coded size of 200 shows 100.
    if (offset >= coded) return 0;
    return coded - offset < raster ? coded - offset : raster;
}

// What FaxRow needs to place a coded row in the raster. It lives on DecodeFax's stack and reaches
// the callback through row_user, so it is valid only while the page is being decoded. Offsets and
// coded width are in pixels of the coded image.
struct Fax_Context {
    JPM_Raster *target;
    int polarity;
    uint32_t ovoff, ohoff, coded_width;
};

// Sets (one) or clears bits [from, to) of a bitonal row: partial bytes bit by bit, whole
// bytes at once.
void PaintBits(uint8_t *row, uint32_t from, uint32_t to, bool one) {
    // The leftmost pixel of a byte is its highest bit, so column 0 is 0x80 and column 7 is 0x01.
    auto paint = [&](uint32_t x) {
        const auto bit = uint8_t(0x80u >> (x % kBitsPerByte));
        row[x / kBitsPerByte] =
            one ? uint8_t(row[x / kBitsPerByte] | bit) : uint8_t(row[x / kBitsPerByte] & ~bit);
    };
    // Needs from <= to, or the count of whole bytes below would wrap. For bits 3 to 21 this loop
    // paints 3 to 7, the memset covers 8 to 15, and the last loop paints 16 to 20.
    for (; from < to && from % kBitsPerByte; ++from) paint(from);
    const uint32_t whole = (to - from) / kBitsPerByte;
    std::memset(row + from / kBitsPerByte, one ? 0xFF : 0, whole);
    for (from += whole * kBitsPerByte; from < to; ++from) paint(from);
}

// Converts one coded row from run lengths to mask pixels: the shown columns are first painted
// transparent (1 bits, or 255 in a grey raster), then the opaque runs are painted over them as 0.
// It returns 0 for rows outside the raster too, as skipping them is not a failure.
int FaxRow(const int32_t *runs, uint32_t y, void *user) {
    auto *c = static_cast<Fax_Context *>(user);
    JPM_Raster *r = c->target;
    // The first test guards the subtraction in the second, which would wrap for a row above the
    // vertical offset.
    if (y < c->ovoff || y - c->ovoff >= r->height) return 0;
    const uint32_t n = Shown(r->width, c->coded_width, c->ohoff);
    uint8_t *row = r->pixels + JPM_Raster_Row_Bytes(r->pixel_type, r->width) * (y - c->ovoff);
    const bool bitonal = r->pixel_type == JPM_COLOR_BITONAL;
    // The shown columns start transparent; columns past them keep the fill.
    if (bitonal) {
        PaintBits(row, 0, n, true);
    } else {
        std::memset(row, UINT8_MAX, n);
    }
    // Runs alternate white and black from the first; the opaque colour depends on polarity.
    uint64_t start = 0;
    // Positions are kept in 64 bits so that an offset plus a width, or a long run added to the
    // start, cannot wrap.
    const uint64_t end = uint64_t(c->ohoff) + n;
    // The loop ends by position, not by a count of runs: it stops once the runs have reached the
    // last shown column or the coded width.
    for (uint32_t i = 0; start < end && start < c->coded_width; ++i) {
        // A negative length counts as an empty run. It still takes its turn, so the colours go on
        // alternating by index.
        const uint64_t run_end = start + uint64_t(uint32_t(runs[i] < 0 ? 0 : runs[i]));
        const bool black = i % 2 == 1;
        // With polarity set the black runs are opaque, otherwise the white ones are.
        const bool opaque = c->polarity ? black : !black;
        // Cuts the run to the shown window. With an offset of 10 and runs of 5 white and 20 black,
        // the black run spans 5 to 25, is cut to 10 to 25, and lands in raster columns 0 to 15.
        const uint64_t a = start < c->ohoff ? c->ohoff : start;
        const uint64_t b = run_end < end ? run_end : end;
        if (opaque && a < b) {
            const auto from = uint32_t(a - c->ohoff), to = uint32_t(b - c->ohoff);
            if (bitonal) {
                PaintBits(row, from, to, false);
            } else {
                std::memset(row + from, 0, to - from);
            }
        }
        start = run_end;
    }
    return 0;
}

// Maps the three fax coders to the decoder's modes. DecodeFax calls it first, so a coder without a
// mode is refused before the raster or any memory is touched.
int FaxMode(int coder, uint32_t *mode) {
    switch (coder) {
        case JPM_CODER_MH:
            *mode = JPM_FAX_MODE_T4_1D;
            return 0;
        case JPM_CODER_MR:
            *mode = JPM_FAX_MODE_T4_2D;
            return 0;
        case JPM_CODER_MMR:
            *mode = JPM_FAX_MODE_T6;
            return 0;
        default:
            return JPM_ERR_UNSUPPORTED_CODER;
    }
}

// Loads the whole codestream into one buffer, puts its bits in the order the decoder takes, and
// lets FaxRow write straight into the raster.
int DecodeFax(JPM_Raster *target, JPM_Memory_Context *context, const JPM_IO_Object *read,
              uint64_t byte_ceiling, uint32_t coded_width, uint32_t coded_height, uint32_t ohoff,
              uint32_t ovoff, int polarity, int coder, JPM_Box *codestream) {
    uint32_t mode = 0;
    if (int rc = FaxMode(coder, &mode)) return rc;
    uint32_t length = 0;
    if (int rc = JPM_Box_Get_Data_Length(codestream, context, read, &length)) return rc;
    // An empty codestream is treated as a 0 by 0 image, so the raster is filled and the function
    // returns 0 without starting the decoder.
    if (length == 0) coded_width = coded_height = 0;
    const uint32_t w = Shown(target->width, coded_width, ohoff);
    const uint32_t h = Shown(target->height, coded_height, ovoff);
    // Everything shows the fill until a decoded row replaces it, also rows a short stream
    // never delivers.
    if (int rc = JPM_Raster_Fill_Outside(target, 0, 0)) return rc;
    if (w == 0 || h == 0 || !target->pixels) return 0;
    // Worked out in 64 bits so that a length near 2^32 does not wrap. A length of 5 gives 13,
    // rounded up to 16. The result is a multiple of 4 and therefore even, which lets the byte swap
    // below work in whole pairs.
    const uint64_t bytes = (uint64_t(length) + kFaxTailBytes + 3) / 4 * 4;
    // The ceiling is checked before the allocation, so a huge declared length is refused without
    // asking for the memory.
    if (bytes > byte_ceiling) return JPM_ERR_NO_MEMORY;
    auto *buffer = static_cast<uint8_t *>(JPM_Memory_Alloc(context, int64_t(bytes)));
    if (!buffer) return JPM_ERR_NO_MEMORY;
    std::memset(buffer + bytes - kFaxTailBytes, 0, kFaxTailBytes);
    uint32_t got = 0;
    int rc = JPM_Box_Read_Data(codestream, context, read, 0, length, &got, buffer);
    if (rc == 0) {
        for (uint64_t i = 0; i < bytes; ++i) buffer[i] = ReverseBits(buffer[i]);
        // On a big-endian host the bytes of each pair change places, so that a 16-bit load from an
        // even position gives the same value as on a little-endian host.
        if (JPM_Host_Is_Big_Endian()) {
            for (uint64_t i = 0; i + 1 < bytes; i += 2) {
                const uint8_t t = buffer[i];
                buffer[i] = buffer[i + 1];
                buffer[i + 1] = t;
            }
        }
        // The context and the buffer are both borrowed by the decoder and have to outlive the page
        // call, which is why the buffer is freed only after it.
        Fax_Context fc = {target, polarity, ovoff, ohoff, coded_width};
        JPM_Fax_Decoder d = {};
        d.coded_length = length;
        d.coded_data = buffer;
        d.width = coded_width;
        d.height = coded_height;
        d.mode = mode;
        d.row_callback = FaxRow;
        d.row_user = &fc;
        d.alloc = JPM_Memory_Alloc_Callback;
        d.alloc_user = context;
        d.free = JPM_Decode_Fax_Free;
        d.free_user = context;
        // FaxRow writes into the raster as rows arrive, so rows delivered before a failure stay
        // there and only the return code reports the error.
        if (JPM_Fax_Decode_Page(&d) != 0) rc = JPM_ERR_DECODER_FAILED;
    }
    // Reached after a failed read or decode as well, so the buffer is released on each path that
    // allocated it.
    const int freed = JPM_Memory_Free(context, &buffer);
    return rc ? rc : freed;
}

// State shared by DecodeJP2, ReadComponents and the two decoder callbacks, which receive its
// address as a JP2_Value and cast it back. It must stay in place until the decoder has been ended.
// A null image_pixels means that no image samples are kept, and a null mask that no mask is.
struct JP2_Context {
    int color;
    int channels;
    int output_components;
    int is_signed[kMaxChannels];
    int depth[kMaxChannels];
    // Where image samples go: the raster's rows, or a three-channel work buffer for a colour
    // object on a grey page.
    uint8_t *image_pixels;
    // Bytes from one row to the next in image_pixels. It differs from the raster's own row size
    // when the work buffer is in use.
    uint64_t image_stride;
    uint32_t image_width, image_height;
    JPM_Raster *mask;
    JPM_Memory_Context *context;
    const JPM_IO_Object *read;
    JPM_Box *codestream;
    uint32_t codestream_length;
    uint32_t mask_component;
    int mask_depth;
    int mask_signed;
    int polarity;
    uint32_t ovoff, ohoff;  // at the decoded resolution
    uint32_t reduction;     // resolution levels dropped: the decoder's reduce factor is 2^k
};

// Input callback: copies up to count bytes of the codestream at offset and returns how many it
// got. A failed box read returns 0, the same as an offset at or past the end.
int32_t JP2Read(void *buffer, uint32_t offset, uint32_t count, JP2_Value user) {
    auto *c = reinterpret_cast<JP2_Context *>(user);
    if (!c || !buffer || offset >= c->codestream_length) return 0;
    // Cuts the request to what is left: with 100 bytes of codestream, offset 90 and count 32 give
    // 10. The next line keeps the count within the signed return type.
    uint32_t n = c->codestream_length - offset < count ? c->codestream_length - offset : count;
    if (n > uint32_t(INT32_MAX)) n = uint32_t(INT32_MAX);
    uint32_t got = 0;
    if (JPM_Box_Read_Data(c->codestream, c->context, c->read, offset, n, &got, buffer)) return 0;
    return int32_t(got);
}

// Rounds up to whole bytes: depths 1 to 8 take one byte, and a depth of 12 gives 19 / 8 = 2.
uint32_t SampleBytes(int depth) {
    return uint32_t(depth + 7) / kBitsPerByte;
}

// Writes n samples as bits from raster column g on. A sample counts as set when any of its bytes
// is nonzero, so neither byte order nor sign matters; polarity swaps the result.
void MaskBits(const JP2_Context *c, const uint8_t *s, uint32_t g, uint32_t n, uint8_t *row) {
    const uint32_t b = SampleBytes(c->mask_depth);
    for (uint32_t i = 0; i < n; ++i) {
        bool nonzero = false;
        for (uint32_t k = 0; k < b; ++k) nonzero = nonzero || s[uint64_t(i) * b + k];
        const bool one = c->polarity ? !nonzero : nonzero;
        const uint32_t x = g + i;
        const auto bit = uint8_t(0x80u >> (x % kBitsPerByte));
        if (one) {
            row[x / kBitsPerByte] |= bit;
        } else {
            row[x / kBitsPerByte] &= uint8_t(~bit);
        }
    }
    // The rest of the last partial byte reads 0.
    const uint32_t end = g + n;
    // With end at 13 the remainder is 5 and the mask's low byte is 0xF8, which keeps columns 8 to
    // 12 and clears 13 to 15. A piece further right that shares this byte has to be written after
    // this one, or its first bits are lost.
    if (end % kBitsPerByte) row[end / kBitsPerByte] &= uint8_t(0xFF00u >> (end % kBitsPerByte));
}

// Output callback: takes a horizontal piece of one row of one component and writes it into the
// image, the mask or both. The two targets are tested separately, so a component that is both a
// colour channel and the mask component reaches both.
int32_t JP2Line(void *samples, uint32_t component, uint32_t y, uint32_t x, uint32_t width,
                JP2_Value user) {
    auto *c = reinterpret_cast<JP2_Context *>(user);
    if (!c) return kLineFailed;
    // Drops rows above the offset and pieces that end left of it. What passes has width greater
    // than skip, or skip is 0, so the subtraction for n below cannot wrap.
    if (y < c->ovoff || uint64_t(x) + width <= c->ohoff) return 0;
    const uint32_t row_index = y - c->ovoff;
    // skip counts samples left of the offset, and g is the raster column of the first one kept.
    // With an offset of 10, a piece at x 4 of width 20 gives skip 6, g 0 and n 14, while a piece
    // at x 16 gives skip 0 and g 6.
    const uint32_t skip = x < c->ohoff ? c->ohoff - x : 0;
    const uint32_t g = x > c->ohoff ? x - c->ohoff : 0;
    uint32_t n = width - skip;
    const auto *s = static_cast<const uint8_t *>(samples);
    if (c->image_pixels && component < uint32_t(c->channels) && row_index < c->image_height &&
        g < c->image_width) {
        const int depth = c->depth[component];
        const uint32_t count = n < c->image_width - g ? n : c->image_width - g;
        uint8_t *row = c->image_pixels + c->image_stride * row_index;
        // Channels are interleaved in the row, so each component writes every step-th byte: with 3
        // channels, column 6 of component 1 starts at byte 19.
        const auto step = uint32_t(c->channels);
        if (JPM_Pixel_Scale_To_8Bit(s + uint64_t(skip) * SampleBytes(depth),
                                    row + uint64_t(g) * step + component, depth,
                                    c->is_signed[component], step, count))
            return kLineFailed;
    }
    JPM_Raster *m = c->mask;
    if (m && m->pixels && component == c->mask_component && row_index < m->height && g < m->width) {
        const uint32_t count = n < m->width - g ? n : m->width - g;
        const uint8_t *first = s + uint64_t(skip) * SampleBytes(c->mask_depth);
        uint8_t *row = m->pixels + JPM_Raster_Row_Bytes(m->pixel_type, m->width) * row_index;
        // Polarity is applied only on this bitonal path. A grey mask takes the samples scaled to 8
        // bits as they are.
        if (m->pixel_type == JPM_COLOR_BITONAL) {
            MaskBits(c, first, g, count, row);
        } else if (JPM_Pixel_Scale_To_8Bit(first, row + g, c->mask_depth, c->mask_signed, 1,
                                           count)) {
            return kLineFailed;
        }
    }
    return 0;
}

// Asks about tile 0. FewestLevels calls the library directly because it has to go through the
// tiles.
int32_t GetProp(JP2_Decompressor *d, int32_t id, uint32_t component, JP2_Value *value) {
    return JP2_Decompress_GetProp(d, id, value, 0, component);
}

// The codestream's size and the depth and signedness of the channels and the mask component.
int ReadComponents(JP2_Decompressor *d, JP2_Context *c, uint32_t *width, uint32_t *height) {
    // Runs after the reduction is set and before decoding. It fills in the depths and signs that
    // JP2Line uses to step through and scale the samples, so no row may arrive before it has
    // succeeded.
    JP2_Value w = 0, h = 0, n = 0;
    if (GetProp(d, JP2_PROP_HEIGHT, 0, &h) || GetProp(d, JP2_PROP_WIDTH, 0, &w) ||
        GetProp(d, JP2_PROP_COMPONENTS, 0, &n))
        return JPM_ERR_DECODER_FAILED;
    // A codestream with fewer components than the colour box declares would leave channels
    // unwritten. Refusing 0 also protects the n - 1 below.
    if (n < JP2_Value(c->channels) || n == 0) return JPM_ERR_DECODER_FAILED;
    for (int i = 0; i < c->channels; ++i) {
        JP2_Value wi = 0, hi = 0, depth = 0, sign = 0;
        if (GetProp(d, JP2_PROP_HEIGHT, uint32_t(i), &hi) ||
            GetProp(d, JP2_PROP_WIDTH, uint32_t(i), &wi) ||
            GetProp(d, JP2_PROP_BITDEPTH, uint32_t(i), &depth) ||
            GetProp(d, JP2_PROP_SIGNED, uint32_t(i), &sign))
            return JPM_ERR_DECODER_FAILED;
        // JP2Line places samples at the coordinates it is given and does not resample, so a colour
        // channel of another size than the image cannot be used.
        if (wi != w || hi != h) return JPM_ERR_COMPONENT_SIZE_MISMATCH;
        // Deeper samples would not fit the row layout this decoder writes.
        if (depth == 0 || depth > JP2_Value(kMaxDepth)) return JPM_ERR_UNSUPPORTED_CODER;
        c->depth[i] = int(depth);
        c->is_signed[i] = sign ? 1 : 0;
    }
    if (c->mask) {
        // With an image the mask is the last component, and alone it is component 0: four
        // components with three colours give colours 0 to 2 and mask 3. This reads image_pixels,
        // so DecodeJP2 has to set that before the decoder runs.
        c->mask_component = c->image_pixels ? uint32_t(n - 1) : 0;
        JP2_Value depth = 0, sign = 0;
        if (GetProp(d, JP2_PROP_BITDEPTH, c->mask_component, &depth) ||
            GetProp(d, JP2_PROP_SIGNED, c->mask_component, &sign))
            return JPM_ERR_DECODER_FAILED;
        if (depth == 0 || depth > JP2_Value(kMaxDepth)) return JPM_ERR_UNSUPPORTED_CODER;
        c->mask_depth = int(depth);
        c->mask_signed = sign ? 1 : 0;
    }
    // The library reports sizes in a JP2_Value, so they are checked before being narrowed to 32
    // bits.
    if (w > UINT32_MAX || h > UINT32_MAX) return JPM_ERR_DECODER_FAILED;
    *width = uint32_t(w);
    *height = uint32_t(h);
    return 0;
}

int DecoderResult(int32_t rc) {
    if (rc == 0) return 0;
    // A codestream that ends early is a short read of the file, not a broken decoder.
    if (rc == JP2_ERR_SHORT_STREAM || rc == JP2_ERR_TRUNCATED) return JPM_ERR_READ_FAILED;
    return JPM_ERR_DECODER_FAILED;
}

// Luminance of the three-channel work rows into the grey raster's rows.
void StoreLuminance(const uint8_t *work, uint64_t stride, JPM_Raster *image, uint32_t w,
                    uint32_t h) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *s = work + stride * y;
        // A grey raster has one byte per pixel, so its width is also its row size. Only w by h
        // pixels are written, and the rest of the raster keeps its fill.
        uint8_t *d = image->pixels + uint64_t(image->width) * y;
        // The weights add up to 1024, so white stays 255 after the shift. Pure red gives 306 * 255
        // = 78030, shifted down to 76.
        for (uint32_t x = 0; x < w; ++x, s += 3) {
            d[x] = uint8_t((kLumaR * s[0] + kLumaG * s[1] + kLumaB * s[2]) >> kLumaShift);
        }
    }
}

// Drives the decoder in the order it needs: start, byte order and reduction, sizes, output
// callback, decode. The size to show is returned in dw and dh, which the caller uses to convert
// just the decoded pixels.
int RunJP2(JP2_Decompressor **handle, JP2_Context *c, JPM_Raster *image, uint32_t *dw,
           uint32_t *dh) {
    // An alias of the caller's handle, so that after a failure in a later step DecodeJP2 still
    // holds the decoder and can end it.
    JP2_Decompressor *&d = *handle;
    const auto ctx = reinterpret_cast<JP2_Value>(c->context);
    if (JP2_Decompress_Start(&d, JPM_Memory_Alloc_Callback, ctx, JPM_Memory_Free_Callback, ctx,
                             JP2Read, reinterpret_cast<JP2_Value>(c)))
        return d ? DecoderResult(JPM_ERR_DECODER_FAILED) : JPM_ERR_DECODER_FAILED;
    if (JP2_Decompress_SetProp(d, JP2_PROP_BYTE_ORDER, kJp2BigEndian))
        return JPM_ERR_DECODER_FAILED;
    // The sizes read below, and the rows delivered, are those of the reduced image.
    if (c->reduction && JP2_Decompress_SetProp(d, JP2_PROP_REDUCE, JP2_Value(1) << c->reduction))
        return JPM_ERR_DECODER_FAILED;
    uint32_t cw = 0, ch = 0;
    if (int rc = ReadComponents(d, c, &cw, &ch)) return rc;
    // Rasters made by MakeRasters for one object share one size, so either can serve when both are
    // present.
    const JPM_Raster *sized = c->mask ? c->mask : image;
    *dw = Shown(sized->width, cw, c->ohoff);
    *dh = Shown(sized->height, ch, c->ovoff);
    // Offsets that leave nothing to show are not an error: the decode is skipped and the rasters
    // keep their fill.
    if (*dw == 0 || *dh == 0) return 0;
    if (JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_USER, reinterpret_cast<JP2_Value>(c)) ||
        JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_CALLBACK, reinterpret_cast<JP2_Value>(JP2Line)) ||
        JP2_Decompress_SetProp(d, JP2_PROP_CACHE_INPUT, 0))
        return JPM_ERR_DECODER_FAILED;
    return DecoderResult(JP2_Decompress_Image(d));
}

// Decodes into rasters made at the size reduced by 2^reduction; the offsets given are those
// of the full-size codestream.
int DecodeJP2(JPM_Raster *image, JPM_Raster *mask, JPM_Memory_Context *context,
              const JPM_IO_Object *read, uint64_t byte_ceiling, uint32_t ohoff, uint32_t ovoff,
              int polarity, int color, int channels, JPM_Box *codestream, uint8_t *profile,
              uint32_t profile_length, uint32_t reduction) {
    // An object of zero width or height has no pixels to decode, so this succeeds before the
    // codestream is opened.
    const JPM_Raster *sized = mask ? mask : image;
    if (sized->width == 0 || sized->height == 0) return 0;
    if (channels > kMaxChannels) return JPM_ERR_UNSUPPORTED_CODER;
    // A count below one is read as a single channel, so the component loop and the strides have at
    // least one channel to work with.
    if (channels < 1) channels = 1;
    // Pixels the decoder does not deliver keep the fill.
    for (JPM_Raster *r : {image, mask}) {
        if (!r) continue;
        if (int rc = JPM_Raster_Fill_Outside(r, 0, 0)) return rc;
    }
    JP2_Context c = {};
    c.color = color;
    c.channels = channels;
    // Also true for a mask alone, where there is no image whose type could be asked.
    const bool grey_image = !image || image->pixel_type == JPM_COLOR_GREY;
    c.output_components = grey_image ? 1 : 3;
    c.mask = mask;
    c.context = context;
    c.read = read;
    c.codestream = codestream;
    c.polarity = polarity;
    // The rasters and the decoder's output are at the reduced size, so the offsets are reduced to
    // match, rounding up: an offset of 13 with two levels dropped becomes 4.
    c.ovoff = uint32_t(JPM_Ceil_Div_Pow2(ovoff, reduction));
    c.ohoff = uint32_t(JPM_Ceil_Div_Pow2(ohoff, reduction));
    c.reduction = reduction;
    if (int rc = JPM_Box_Get_Data_Length(codestream, context, read, &c.codestream_length))
        return rc;
    uint8_t *work = nullptr;
    // For a mask alone image_pixels stays null, which turns off the image branch of JP2Line and
    // makes component 0 the mask.
    if (image && image->pixels) {
        c.image_width = image->width;
        c.image_height = image->height;
        c.image_pixels = image->pixels;
        c.image_stride = JPM_Raster_Row_Bytes(image->pixel_type, image->width);
        if (grey_image && channels > 1) {
            // A colour object on a grey page: decode the channels apart, then keep the luma.
            c.image_stride = uint64_t(channels) * image->width;
            // Compared by division, so the product on the next line is known to fit the ceiling
            // before it is formed.
            if (c.image_stride > byte_ceiling / image->height) return JPM_ERR_NO_MEMORY;
            const uint64_t bytes = c.image_stride * image->height;
            work = static_cast<uint8_t *>(JPM_Memory_Alloc(context, int64_t(bytes)));
            if (!work) return JPM_ERR_NO_MEMORY;
            c.image_pixels = work;
        }
    }
    JP2_Decompressor *d = nullptr;
    uint32_t dw = 0, dh = 0;
    int rc = RunJP2(&d, &c, image, &dw, &dh);
    // The decoder is ended on failure too, and before the work buffer and context that its
    // callbacks use go away.
    if (d) JP2_Decompress_End(d);
    if (rc == 0 && dw && dh && image && image->pixels) {
        if (work) {
            // From here on the raster holds grey samples, so the colour and channel count handed
            // to the conversion have to say so, whatever the codestream held.
            StoreLuminance(work, c.image_stride, image, dw, dh);
            color = JPM_COLOR_GREY;
            channels = 1;
        }
        // Converts in place from the codestream's colour to the raster's type. Only the decoded dw
        // by dh pixels are passed, as the fill around them was already made in the raster's
        // colour.
        rc = JPM_Pixel_Convert_Rows(color, channels, image->pixel_type,
                                    uint32_t(c.output_components), image->pixels, dw, dh,
                                    image->width, profile, profile_length);
    }
    const int freed = work ? JPM_Memory_Free(context, &work) : 0;
    return rc ? rc : freed;
}

// What ReadObject gathers about an object before any raster exists. jp2h and ihdr can be null, and
// a null codestream stands for an object drawn with its base colour alone. The target size is the
// full one until the entry function reduces it.
struct Object_Info {
    JPM_Box *jp2h = nullptr, *ihdr = nullptr, *ohdr = nullptr, *codestream = nullptr;
    uint8_t type = 0;
    uint32_t target_width = 0, target_height = 0;
    int pixel_type = JPM_COLOR_GREY;
};

// Works out the object's size from the layout size and an optional scale box; without that box the
// two are equal.
int TargetSize(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t lw,
               uint32_t lh, Object_Info *o) {
    JPM_Box *scal = nullptr;
    if (int rc = JPM_Objc_Get_Scal(objc, context, read, &scal)) return rc;
    uint64_t w = lw, h = lh;
    if (scal) {
        uint16_t vrn = 0, vrd = 0, hrn = 0, hrd = 0;
        if (int rc = JPM_Box_Read_UInt16(scal, context, read, 0, &vrn)) return rc;
        if (int rc = JPM_Box_Read_UInt16(scal, context, read, 2, &vrd)) return rc;
        if (int rc = JPM_Box_Read_UInt16(scal, context, read, 4, &hrn)) return rc;
        if (int rc = JPM_Box_Read_UInt16(scal, context, read, 6, &hrd)) return rc;
        // Both values are divisors below, so zero is refused.
        if (hrn == 0 || vrn == 0) return JPM_ERR_BAD_SCALE;
        // Multiplies before dividing and truncates: a width of 301 with hrd 1 and hrn 2 gives 150.
        // A 32-bit size times a 16-bit factor stays below 2^48, so the 64-bit product cannot wrap.
        w = uint64_t(lw) * hrd / hrn;
        h = uint64_t(lh) * vrd / vrn;
    }
    if (w > UINT32_MAX || h > UINT32_MAX) return JPM_ERR_NO_MEMORY;
    o->target_width = uint32_t(w);
    o->target_height = uint32_t(h);
    return 0;
}

// The object's first bclr child, or null.
int FindBaseColour(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   JPM_Box **bclr) {
    uint32_t index = 0;
    const int rc = JPM_Box_Find_Child(objc, context, read, 0, JPM_Fourcc("bclr"), &index);
    // A missing box is not an error. The output is left untouched, so the caller has to set it to
    // null beforehand.
    if (rc == JPM_ERR_BAD_INDEX) return 0;
    if (rc) return rc;
    return JPM_Box_Get_Child(objc, context, read, index, bclr);
}

// Finds the raster type for the mask of an object that carries both. It looks at the last
// component, the same one ReadComponents picks for the mask, and the two choices have to stay in
// step.
int MaskTypeOfBoth(JPM_Box *jp2h, JPM_Memory_Context *context, const JPM_IO_Object *read,
                   int *type) {
    uint16_t count = 0;
    if (!jp2h) return JPM_ERR_PAGE_NOT_FOUND;
    if (int rc = JPM_Jp2h_Get_Component_Count(jp2h, context, read, &count)) return rc;
    if (count == 0) return JPM_ERR_PAGE_NOT_FOUND;
    int depth = 0;
    if (int rc = JPM_Jp2h_Get_Bit_Depth(jp2h, context, read, uint16_t(count - 1), &depth)) {
        return rc;
    }
    // Signed depths are negative; a 1-bit component is bitonal either way.
    *type = depth == 1 || depth == -1 ? JPM_COLOR_BITONAL : JPM_COLOR_GREY;
    return 0;
}

// Makes the rasters the object type calls for. If a later step fails, an image already made stays
// in *image.
int MakeRasters(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                uint64_t byte_ceiling, const Object_Info &o, int output_type, JPM_Raster **mask,
                JPM_Raster **image) {
    JPM_Box *bclr = nullptr;
    uint8_t mask_fill[3] = {0, 0, 0}, image_fill[3] = {0, 0, 0};
    if (int rc = FindBaseColour(objc, context, read, &bclr)) return rc;
    // The same base colour is read twice, once in the object's own pixel type for the mask and
    // once in the output type for the image. Without the box both fills stay 0.
    if (bclr) {
        if (int rc = JPM_Bclr_Get_Base_Color(bclr, context, read, o.pixel_type, mask_fill))
            return rc;
        if (int rc = JPM_Bclr_Get_Base_Color(bclr, context, read, output_type, image_fill))
            return rc;
    }
    // Without a codestream the rasters are made without a pixel buffer and carry only their size
    // and fill.
    const int pixels = o.codestream ? 1 : 0;
    const uint32_t w = o.target_width, h = o.target_height;
    if (o.type == kObjectMask) {
        // A mask takes one value per pixel, so a colour type on a mask object is treated as a bad
        // header.
        if (o.pixel_type != JPM_COLOR_BITONAL && o.pixel_type != JPM_COLOR_GREY) {
            return JPM_ERR_BAD_PAGE_HEADER;
        }
        return JPM_Render_Make_Raster(mask, context, byte_ceiling, w, h, o.pixel_type, mask_fill,
                                      pixels);
    }
    if (o.type != kObjectImage && o.type != kObjectBoth) return 0;
    if (int rc = JPM_Render_Make_Raster(image, context, byte_ceiling, w, h, output_type, image_fill,
                                        pixels))
        return rc;
    if (o.type == kObjectImage) return 0;
    int mask_type = JPM_COLOR_BITONAL;
    if (o.codestream) {
        if (int rc = MaskTypeOfBoth(o.jp2h, context, read, &mask_type)) return rc;
    }
    return JPM_Render_Make_Raster(mask, context, byte_ceiling, w, h, mask_type, mask_fill, pixels);
}

}  // namespace

// Translates the compression byte of the image header. The JPEG code is recognised here, but
// DecodeCodestream then refuses it as unsupported; values not listed give JPM_CODER_NONE.
int JPM_Decode_Coder_Of_Compression(uint8_t c) {
    switch (c) {
        case 1:
            return JPM_CODER_MH;
        case 2:
            return JPM_CODER_MR;
        case 3:
            return JPM_CODER_MMR;
        case 5:
            return JPM_CODER_JPEG;
        case 7:
            return JPM_CODER_JPEG2000;
        default:
            return JPM_CODER_NONE;
    }
}

// Copies the profile out of the colour box and decides whether it is needed. After an error
// *profile may hold the copy, so the caller frees it in that case too.
int JPM_Decode_Read_Profile(JPM_Box *colr, JPM_Memory_Context *context, const JPM_IO_Object *read,
                            int *color, uint8_t **profile, uint32_t *length) {
    if (int rc = JPM_Colr_Copy_Profile(colr, context, read, profile, length)) return rc;
    JPM_ICC_Header header = {};
    int restricted = 0;
    if (int rc = JPM_ICC_Parse_Profile(&header, *profile, *length, &restricted, nullptr)) {
        return rc;
    }
    // A restricted profile is kept, and *color stays as the caller set it, so the pixel conversion
    // can use the profile.
    if (restricted) return 0;
    // Any other profile is replaced by a built-in colour type picked from its header: RGB becomes
    // sRGB, Lab stays Lab, and the rest, CMYK for instance, is taken as grey.
    if (header.color_space == JPM_ICC_Signature("RGB ")) {
        *color = JPM_COLOR_SRGB;
    } else if (header.color_space == JPM_ICC_Signature("Lab ")) {
        *color = JPM_COLOR_LAB;
    } else {
        *color = JPM_COLOR_GREY;
    }
    const int rc = JPM_Memory_Free(context, profile);
    *length = 0;
    return rc;
}

int JPM_Render_Make_Raster(JPM_Raster **out, JPM_Memory_Context *context, uint64_t byte_ceiling,
                           uint32_t width, uint32_t height, int pixel_type, const uint8_t *fill,
                           int with_pixels) {
    // Row bytes reach 3 x 2^32: compared by division so that the product cannot wrap.
    const uint64_t row = JPM_Raster_Row_Bytes(pixel_type, width);
    // With a ceiling of 1000 and a height of 30 the limit is 33 bytes a row: 33 passes with 990
    // bytes in all, and 34 is refused. Testing height first avoids a division by zero.
    if (with_pixels && height && row > byte_ceiling / height) return JPM_ERR_NO_MEMORY;
    return JPM_Raster_Create(out, context, width, height, pixel_type, fill, with_pixels);
}

namespace {

// The codestream into the rasters, a JPEG 2000 one with `reduction` resolution levels dropped.
int DecodeCodestream(JPM_Raster *image, JPM_Raster *mask, JPM_Memory_Context *context,
                     const JPM_IO_Object *read, uint64_t byte_ceiling, uint32_t coded_width,
                     uint32_t coded_height, uint32_t ohoff, uint32_t ovoff, int polarity, int color,
                     int channels, int coder, JPM_Box *codestream, uint8_t *profile,
                     uint32_t profile_length, uint32_t reduction) {
    // Fax data holds one bitonal plane, so it can fill a mask but not an image. The reduction is
    // not passed on, as ChooseReduction leaves it at 0 for these coders.
    if (coder == JPM_CODER_MH || coder == JPM_CODER_MR || coder == JPM_CODER_MMR) {
        if (!mask || image) return JPM_ERR_PAGE_NOT_FOUND;
        return DecodeFax(mask, context, read, byte_ceiling, coded_width, coded_height, ohoff, ovoff,
                         polarity, coder, codestream);
    }
    if (coder != JPM_CODER_JPEG2000) return JPM_ERR_UNSUPPORTED_CODER;
    if (!mask && !image) return JPM_ERR_PAGE_NOT_FOUND;
    return DecodeJP2(image, mask, context, read, byte_ceiling, ohoff, ovoff, polarity, color,
                     channels, codestream, profile, profile_length, reduction);
}

}  // namespace

// Decodes at full resolution, so the rasters passed in have to be made at the unreduced size.
int JPM_Decode_Codestream(JPM_Raster *image, JPM_Raster *mask, JPM_Memory_Context *context,
                          const JPM_IO_Object *read, uint64_t byte_ceiling, uint32_t coded_width,
                          uint32_t coded_height, uint32_t ohoff, uint32_t ovoff, int polarity,
                          int color, int channels, int coder, JPM_Box *codestream, uint8_t *profile,
                          uint32_t profile_length) {
    return DecodeCodestream(image, mask, context, read, byte_ceiling, coded_width, coded_height,
                            ohoff, ovoff, polarity, color, channels, coder, codestream, profile,
                            profile_length, 0);
}

namespace {

// Collects the object's boxes and checks them, so that an unsupported compression or a missing
// codestream is reported before any raster is allocated.
int ReadObject(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read, uint32_t lw,
               uint32_t lh, Object_Info *o) {
    if (int rc = JPM_Objc_Get_Jp2h(objc, context, read, &o->jp2h)) return rc;
    if (o->jp2h) {
        if (int rc = JPM_Jp2h_Get_Ihdr(o->jp2h, context, read, &o->ihdr)) return rc;
    }
    // The image header is optional here, because an object without a codestream can do without it.
    // ReadCoding insists on it later.
    if (o->ihdr) {
        uint8_t c = 0;
        if (int rc = JPM_Ihdr_Get_Compression(o->ihdr, context, read, &c)) return rc;
        if (!JPM_Map_Is_Decodable_Compression(c)) return JPM_ERR_UNSUPPORTED_CODER;
    }
    if (int rc = TargetSize(objc, context, read, lw, lh, o)) return rc;
    if (int rc = JPM_Objc_Get_Pixel_Type(objc, context, read, &o->pixel_type)) return rc;
    if (int rc = JPM_Objc_Get_Ohdr(objc, context, read, &o->ohdr)) return rc;
    uint8_t no_codestream = 1;
    if (int rc = JPM_Ohdr_Get_Type(o->ohdr, context, read, &o->type)) return rc;
    if (int rc = JPM_Ohdr_Get_Flag(o->ohdr, context, read, &no_codestream)) return rc;
    // The flag is inverted: 0 means that a codestream is present.
    if (no_codestream == 0) {
        if (int rc = JPM_Ohdr_Get_Codestream(o->ohdr, context, read, &o->codestream)) return rc;
        // A declared codestream the file does not hold (a cut file) is a short read, not an
        // object without a codestream.
        if (!o->codestream) return JPM_ERR_READ_FAILED;
    }
    return 0;
}

// How the codestream was coded. The defaults stand for an object without a colour box: grey, one
// channel, polarity off.
struct Coding {
    uint32_t width = 0, height = 0, ovoff = 0, ohoff = 0;
    int coder = JPM_CODER_NONE, color = JPM_COLOR_GREY, channels = 1, polarity = 0;
    JPM_Box *colr = nullptr;
};

// Called only for objects with a codestream, so both header boxes are required. It needs the
// finished mask raster, because the polarity depends on that raster's type.
int ReadCoding(const Object_Info &o, JPM_Memory_Context *context, const JPM_IO_Object *read,
               const JPM_Raster *mask, Coding *k) {
    if (!o.jp2h || !o.ihdr) return JPM_ERR_PAGE_NOT_FOUND;
    uint8_t c = 0;
    if (int rc = JPM_Ihdr_Get_Width(o.ihdr, context, read, &k->width)) return rc;
    if (int rc = JPM_Ihdr_Get_Height(o.ihdr, context, read, &k->height)) return rc;
    if (int rc = JPM_Ihdr_Get_Compression(o.ihdr, context, read, &c)) return rc;
    k->coder = JPM_Decode_Coder_Of_Compression(c);
    if (k->coder == JPM_CODER_NONE) return JPM_ERR_UNSUPPORTED_CODER;
    if (int rc = JPM_Ohdr_Get_Offset1(o.ohdr, context, read, &k->ovoff)) return rc;
    if (int rc = JPM_Ohdr_Get_Offset2(o.ohdr, context, read, &k->ohoff)) return rc;
    if (int rc = JPM_Jp2h_Get_Colr(o.jp2h, context, read, &k->colr)) return rc;
    if (k->colr) {
        if (int rc = JPM_Colr_Get_Channel_Count(k->colr, context, read, &k->channels)) return rc;
        if (int rc = JPM_Colr_Get_Color(k->colr, context, read, &k->color)) return rc;
        uint8_t method = 0;
        uint32_t enumcs = 1;
        if (int rc = JPM_Colr_Get_Method(k->colr, context, read, &method)) return rc;
        if (method == kColrEnumerated) {
            if (int rc = JPM_Colr_Get_EnumCS(k->colr, context, read, &enumcs)) return rc;
        }
        // Set only when a bitonal mask meets an enumerated colour space of value 0. FaxRow then
        // makes black runs opaque, and MaskBits writes a 1 for a zero sample.
        k->polarity = mask && mask->pixel_type == JPM_COLOR_BITONAL && method == kColrEnumerated &&
                      enumcs == kEnumBilevel;
    }
    return 0;
}

}  // namespace

namespace {

// Resolution levels a reduced render may drop at most: beyond 2^31 every size is 1.
constexpr uint32_t kMaxReduction = 31;
// Tile indices are 16 bits wide: a codestream that claims more tiles is left to the decoder.
constexpr JP2_Value kMaxTiles = UINT16_MAX;
// Components whose decomposition levels bound the reduction: the colour channels and the mask.
constexpr uint32_t kLevelChannels = kMaxChannels + 1;

// Compares the size after dropping k levels, rounded up: 1000 with k at 3 gives 125, which covers
// a need of 125 but not 126.
bool Covers(uint32_t size, uint32_t k, uint32_t need) {
    return JPM_Ceil_Div_Pow2(size, k) >= need;
}

// The most levels that every tile of the components the renderer reads was coded with.
int32_t FewestLevels(JP2_Decompressor *d, uint32_t *levels) {
    JP2_Value components = 0, tiles = 0;
    if (int32_t rc = JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &components, 0, 0)) return rc;
    if (int32_t rc = JP2_Decompress_GetProp(d, JP2_PROP_TILES, &tiles, 0, 0)) return rc;
    if (tiles > kMaxTiles) return JP2_ERR_VALUE;
    // Starting from the cap means the result cannot exceed it, even if the codestream reports more
    // levels.
    uint32_t fewest = kMaxReduction;
    for (JP2_Value t = 0; t < tiles; ++t) {
        // Looks at the first three components and the last one, so a codestream with five
        // components is asked about 0, 1, 2 and 4.
        for (JP2_Value i = 0; i < components && i < JP2_Value(kLevelChannels); ++i) {
            // The last component may carry the mask of an object that is mask and image.
            const JP2_Value channel = i + 1 == JP2_Value(kLevelChannels) ? components - 1 : i;
            JP2_Value n = 0;
            if (int32_t rc =
                    JP2_Decompress_GetProp(d, JP2_PROP_LEVELS, &n, int32_t(t), int32_t(channel)))
                return rc;
            // One tile with few levels limits the whole image, since the reduction applies to all
            // tiles alike.
            if (n < JP2_Value(fewest)) fewest = uint32_t(n);
        }
    }
    *levels = fewest;
    return 0;
}

// The reduction, at most `wanted`, that the codestream allows: no more than its decomposition
// levels, and one the decoder accepts for every component. A codestream the decoder cannot
// start fails the object as its decode would; levels it cannot report give no reduction.
int AllowedReduction(JPM_Memory_Context *context, const JPM_IO_Object *read, JPM_Box *codestream,
                     uint32_t wanted, uint32_t *allowed) {
    *allowed = 0;
    // A short-lived context with just the fields JP2Read uses. This decoder is opened only to ask
    // about levels and delivers no rows.
    JP2_Context c = {};
    c.context = context;
    c.read = read;
    c.codestream = codestream;
    if (int rc = JPM_Box_Get_Data_Length(codestream, context, read, &c.codestream_length))
        return rc;
    JP2_Decompressor *d = nullptr;
    const auto ctx = reinterpret_cast<JP2_Value>(context);
    int result = 0;
    if (JP2_Decompress_Start(&d, JPM_Memory_Alloc_Callback, ctx, JPM_Memory_Free_Callback, ctx,
                             JP2Read, reinterpret_cast<JP2_Value>(&c)) != 0) {
        result = JPM_ERR_DECODER_FAILED;
    } else if (uint32_t k = 0; FewestLevels(d, &k) == 0) {
        if (k > wanted) k = wanted;
        int32_t rc = 0;
        // Steps down until the decoder takes the factor: with 5 wanted and 3 levels present it
        // tries 8, then 4, then 2. Running out of memory ends the search at once, because a
        // smaller factor would not tell anything about the codestream.
        while (k > 0 && (rc = JP2_Decompress_SetProp(d, JP2_PROP_REDUCE, JP2_Value(1) << k)) != 0 &&
               rc != JP2_ERR_NO_MEMORY)
            --k;
        if (rc == JP2_ERR_NO_MEMORY) result = JPM_ERR_NO_MEMORY;
        *allowed = rc == 0 ? k : 0;
    }
    // The handle is tested instead of the result, so a decoder left behind by a failed start is
    // ended as well.
    if (d) JP2_Decompress_End(d);
    return result;
}

// The largest reduction whose raster still covers `cover` on both axes (none without a cover),
// and whether the object's raster size depends on the cover at all: only JPEG 2000 codestreams
// are decoded reduced.
int ChooseReduction(const Object_Info &o, JPM_Memory_Context *context, const JPM_IO_Object *read,
                    const JPM_Decode_Cover *cover, uint32_t *reduction, int *reducible) {
    *reduction = 0;
    *reducible = 0;
    // Such an object has no codestream that could be decoded at a smaller size, so it is reported
    // as not depending on the cover.
    if (!o.codestream || !o.ihdr) return 0;
    uint8_t c = 0;
    if (int rc = JPM_Ihdr_Get_Compression(o.ihdr, context, read, &c)) return rc;
    if (JPM_Decode_Coder_Of_Compression(c) != JPM_CODER_JPEG2000) return 0;
    *reducible = 1;
    // reducible is already set at this point, so a caller without a cover still learns that a
    // cover would matter.
    if (!cover) return 0;
    uint32_t k = 0;
    // A target of 1000 by 800 with a cover of 120 by 90 gives 125 by 100 at three levels, which
    // covers, and 63 by 50 at four, which does not, so k ends at 3. Sizes only shrink as k grows,
    // so the first miss ends the search.
    while (k < kMaxReduction && Covers(o.target_width, k + 1, cover->width) &&
           Covers(o.target_height, k + 1, cover->height))
        ++k;
    if (k) {
        // The codestream is opened only when the sizes allow some reduction; the answer may lower
        // k, down to 0.
        if (int rc = AllowedReduction(context, read, o.codestream, k, &k)) return rc;
    }
    *reduction = k;
    return 0;
}

}  // namespace

// The full-size form: without a cover ChooseReduction gives 0 levels, and nothing is reported
// about reduction.
int JPM_Decode_Layout_Object(JPM_Box *objc, JPM_Memory_Context *context, const JPM_IO_Object *read,
                             uint64_t byte_ceiling, uint32_t layout_width, uint32_t layout_height,
                             int output_type, JPM_Raster **mask, JPM_Raster **image) {
    return JPM_Decode_Layout_Object_Covering(objc, context, read, byte_ceiling, layout_width,
                                             layout_height, output_type, nullptr, mask, image,
                                             nullptr);
}

// Entry point that runs all the stages for one object. On success *mask and *image hold what the
// object type calls for and the rest stay null; after an error they may already hold rasters made
// before the failing step.
int JPM_Decode_Layout_Object_Covering(JPM_Box *objc, JPM_Memory_Context *context,
                                      const JPM_IO_Object *read, uint64_t byte_ceiling,
                                      uint32_t layout_width, uint32_t layout_height,
                                      int output_type, const JPM_Decode_Cover *cover,
                                      JPM_Raster **mask, JPM_Raster **image,
                                      JPM_Decode_Reduction *reduction) {
    // Outputs are cleared before the argument check, so those that were passed read as empty even
    // when the call is refused.
    if (mask) *mask = nullptr;
    if (image) *image = nullptr;
    if (reduction) *reduction = {};
    if (!objc || !mask || !image) return JPM_ERR_NULL_ARGUMENT;
    Object_Info o;
    if (int rc = ReadObject(objc, context, read, layout_width, layout_height, &o)) return rc;
    uint32_t k = 0;
    int depends = 0;
    if (int rc = ChooseReduction(o, context, read, cover, &k, &depends)) return rc;
    // Records the unreduced target size, so it has to come before the two lines that overwrite it.
    // With k at 0 those lines change nothing.
    if (reduction) *reduction = {k, o.target_width, o.target_height, depends};
    o.target_width = uint32_t(JPM_Ceil_Div_Pow2(o.target_width, k));
    o.target_height = uint32_t(JPM_Ceil_Div_Pow2(o.target_height, k));
    if (int rc = MakeRasters(objc, context, read, byte_ceiling, o, output_type, mask, image))
        return rc;
    // Without a codestream the rasters already hold their fill colour and are finished.
    if (!o.codestream || (!*mask && !*image)) return 0;
    Coding c;
    if (int rc = ReadCoding(o, context, read, *mask, &c)) return rc;
    uint8_t *profile = nullptr;
    uint32_t profile_length = 0;
    // Only an ICC colour needs the profile. Reading it can change c.color to a built-in type,
    // which is what the decode below then sees.
    if (c.color == JPM_COLOR_ICC) {
        if (int rc = JPM_Decode_Read_Profile(c.colr, context, read, &c.color, &profile,
                                             &profile_length)) {
            // The copy may exist although parsing it failed, so it is freed here; the parse error
            // is the one returned.
            JPM_Memory_Free(context, &profile);
            return rc;
        }
    }
    const int rc = DecodeCodestream(*image, *mask, context, read, byte_ceiling, c.width, c.height,
                                    c.ohoff, c.ovoff, c.polarity, c.color, c.channels, c.coder,
                                    o.codestream, profile, profile_length, k);
    // A restricted profile is still held here and is released after the conversion inside the
    // decode has used it.
    const int freed = profile ? JPM_Memory_Free(context, &profile) : 0;
    return rc ? rc : freed;
}
