/*
 * Builds JP2 and JPX boxes and writes them to the compressor's stream, or into memory when they
 * must wait for the file header. A small writer tracks position, byte count and first error, so
 * box code can issue its fields without testing each result. Lengths are computed before the
 * contents, because a box begins with its own size; the length helpers and the writing functions
 * must therefore change together. Metadata is described first, then written at once or queued on
 * the compressor. The channel definition check belongs before header writing, since it can create
 * definitions and makes their count match the channel count used for the length.
 */
#include "jp2/encoder/box_writer.h"

#include <cstring>
#include <initializer_list>

#include "jp2/common/file_signature.h"
#include "jp2/encoder/output_stream.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/int_math.h"

// A const at namespace scope has internal linkage by default in C++; the extern declaration in the
// header is what lets other sources link to this array.
const uint8_t kJP2_IptcUuid[16] = {0x33, 0xC7, 0xA4, 0xD2, 0xB8, 0x1D, 0x47, 0x23,
                                   0xA0, 0xBA, 0xF1, 0xA3, 0xE0, 0x97, 0xAD, 0x38};

namespace {

constexpr uint32_t kBoxHeader = 8;
constexpr uint32_t kIhdrLength = 22;
constexpr uint32_t kResSubBox = 18;
constexpr uint32_t kUnsetDepth = 255;  // ihdr BPC when the components differ
constexpr uint32_t kSignedDepthFlag = 128;
constexpr uint32_t kUnspecified = 65535;  // channel type and association "none"
constexpr uint32_t kLabParamBytes = 28;
constexpr uint32_t kMaxBoxCount = 65535;  // 16-bit counts of cdef and ulst

// Enumerated colour spaces of colr (ISO/IEC 15444-1 I.5.3.3, 15444-2 M.11.7.2).
constexpr uint32_t kEnumCMYK = 12;
constexpr uint32_t kEnumLab = 14;
constexpr uint32_t kEnumSRGB = 16;
constexpr uint32_t kEnumGrey = 17;
constexpr uint32_t kEnumSYCC = 18;

// colr methods.
constexpr uint8_t kMethodEnumerated = 1;
constexpr uint8_t kMethodRestricted = 2;
constexpr uint8_t kMethodAnyIcc = 3;

// The array reference of size 5 accepts just four characters and their terminator, so a mistyped
// shorter or longer literal fails to compile. Going through uint8_t prevents sign extension;
// "ihdr" becomes 0x69686472.
constexpr uint32_t Type(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Sends bytes either into a memory box under construction or to the output stream, counting
// them; after the first error it writes nothing more.
struct BoxWriter {
    JP2_Stream *stream;
    // Null selects the stream. When set, the buffer must already hold the whole box, because Put
    // does no bounds check.
    uint8_t *memory;
    uint32_t start;
    // Counts successful bytes; start + written is the absolute position of the next byte, which
    // callers use to place nested boxes.
    uint32_t written;
    int32_t rc;

    // The early return for a zero count also lets callers pass a null pointer for an absent piece,
    // as WriteMeta does with the ids of a plain box. A failed stream write leaves the count
    // untouched and the error in rc, which turns later calls into no-ops.
    void Put(const uint8_t *bytes, uint32_t count) {
        if (rc != 0 || count == 0) return;
        if (memory) {
            std::memcpy(memory + written, bytes, count);
        } else {
            rc = JP2_Stream_Write(stream, bytes, start + written, count);
            if (rc != 0) return;
        }
        written += count;
    }
    void U8(uint32_t v) {
        const uint8_t b = uint8_t(v);
        Put(&b, 1);
    }
    void U16(uint32_t v) {
        uint8_t b[2];
        JPM_BE_Put16(b, uint16_t(v));
        Put(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        JPM_BE_Put32(b, v);
        Put(b, 4);
    }
    void Header(uint32_t length, uint32_t type) {
        U32(length);
        U32(type);
    }
};

BoxWriter StreamWriter(JP2_Compressor *c, uint32_t position) {
    return BoxWriter{c->stream, nullptr, position, 0, 0};
}

// The count is stored on failure too, so a caller that nests this output can still advance past
// the bytes that did go out.
int32_t Finish(const BoxWriter &w, uint32_t *out) {
    if (out) *out = w.written;
    return w.rc;
}

// A negative depth marks signed samples. Widening before the negation keeps -128 representable,
// giving 128.
uint32_t Magnitude(int8_t depth) {
    return uint32_t(depth < 0 ? -int32_t(depth) : int32_t(depth));
}

// The depth byte of a component: depth - 1, plus 128 for signed samples.
uint32_t DepthByte(int8_t depth) {
    const uint32_t m = Magnitude(depth);
    return (m == 0 ? 0 : m - 1) + (depth < 0 ? kSignedDepthFlag : 0);
}

// Compares the encoded bytes, so 8-bit signed and 8-bit unsigned components disagree. A single
// component agrees with itself. The ihdr depth field, the bpcc box and the length sum all rely on
// this one answer.
bool DepthsAgree(const JP2_Image *im) {
    for (uint32_t c = 1; c < im->Csiz; ++c) {
        if (DepthByte(im->depth[c]) != DepthByte(im->depth[0])) return false;
    }
    return true;
}

// Channels after the palette is applied: the palette's columns replace component 0.
uint32_t ChannelCount(const JP2_Compressor *c) {
    const uint32_t n = c->image->Csiz;
    return c->palette ? n + c->palette->columns - 1 : n;
}

// The 11 bytes are the box header, a 16-bit entry count and an 8-bit column count; one depth byte
// per column follows. With 256 entries and three 8-bit columns the box takes 11 + 3 + 256 * 3 =
// 782 bytes. The sum is 64-bit so that the caller can test it against the 32-bit limit.
uint64_t PaletteBoxLength(const JP2_Palette *pal) {
    uint64_t row = 0;
    for (uint32_t j = 0; j < pal->columns; ++j) row += JPM_Ceil_Div(pal->depths[j], 8u);
    return 11 + uint64_t(pal->columns) + uint64_t(pal->entries) * row;
}

// Header plus method, precedence and approximation make 11 bytes; an enumerated space adds a
// 4-byte code, hence 15. Custom Lab parameters add seven 32-bit values. The conditions must match
// those in WriteColor.
uint64_t ColorBoxLength(const JP2_Params *p, int32_t color) {
    if (color == JP2_COLOR_ICC) return 11 + uint64_t(p->icc_length);
    if (color == JP2_COLOR_LAB && !p->lab_default) return 15 + kLabParamBytes;
    return 15;
}

// One non-zero numerator is enough to call for the box. The length sum and the writer share this
// test, so they cannot disagree about whether the box exists.
bool HasCapture(const JP2_Params *p) {
    return p->capture_vr_num != 0 || p->capture_hr_num != 0;
}
bool HasDisplay(const JP2_Params *p) {
    return p->display_vr_num != 0 || p->display_hr_num != 0;
}

// Must add up exactly what JP2_Box_WriteHeaderBox emits, as the result goes out ahead of the
// children. Three equal-depth components in sRGB, with no options, give 8 + 22 + 15 = 45 bytes. A
// child added to the writer needs its term here, or readers will misplace the following box.
uint64_t HeaderBoxLength(const JP2_Compressor *c) {
    const JP2_Params *p = c->params;
    const JP2_Image *im = c->image;
    uint64_t length = kBoxHeader + kIhdrLength;
    if (!DepthsAgree(im)) length += kBoxHeader + im->Csiz;
    if (p->has_fallback) length += ColorBoxLength(p, p->fallback_color);
    length += ColorBoxLength(p, p->color_space);
    const uint32_t resolutions = (HasCapture(p) ? 1 : 0) + (HasDisplay(p) ? 1 : 0);
    if (resolutions != 0) length += kBoxHeader + kResSubBox * resolutions;
    if (c->palette) {
        length += kBoxHeader + 4ull * ChannelCount(c) + PaletteBoxLength(c->palette);
    }
    // Sized by the channel count, while the cdef writer loops over channel_def_count;
    // JP2_Box_CheckChannelDefs enforces that the two are equal.
    if (c->channel_defs) length += 10 + 6ull * ChannelCount(c);
    return length;
}

void WriteIhdr(JP2_Compressor *c, BoxWriter &w) {
    const JP2_Image *im = c->image;
    w.Header(kIhdrLength, Type("ihdr"));
    w.U32(im->Ysiz - im->YOsiz);
    w.U32(im->Xsiz - im->XOsiz);
    w.U16(im->Csiz);
    w.U8(DepthsAgree(im) ? DepthByte(im->depth[0]) : kUnsetDepth);
    w.U8(7);  // C: the only compression type of these files
    w.U8(0);  // UnkC: the colour space is known
    // Remembers the absolute position of the flag byte about to be written. After an earlier error
    // the position would be meaningless, so the old value is kept.
    if (w.rc == 0) c->image->ipr_position = w.start + w.written;
    w.U8(im->ipr_flag);
}

void WritePalette(JP2_Compressor *c, BoxWriter &w) {
    const JP2_Palette *pal = c->palette;
    w.Header(uint32_t(PaletteBoxLength(pal)), Type("pclr"));
    w.U16(pal->entries);
    w.U8(pal->columns);
    for (uint32_t j = 0; j < pal->columns; ++j)
        w.U8(pal->depths[j] - 1u + (pal->is_signed[j] ? kSignedDepthFlag : 0));
    // Entries go out row by row, one value from each column. Testing rc here ends a long palette
    // early after a stream error.
    for (uint32_t e = 0; e < pal->entries && w.rc == 0; ++e) {
        for (uint32_t j = 0; j < pal->columns; ++j) {
            uint8_t b[4];
            // The value is laid out as four big-endian bytes and just its low-order tail is
            // written: a 12-bit column needs 2 bytes, so writing starts at b + 2. Depths above 32
            // would make the start fall before the array.
            JPM_BE_Put32(b, pal->values[j][e]);
            const uint32_t bytes = uint32_t(JPM_Ceil_Div(pal->depths[j], 8u));
            w.Put(b + 4 - bytes, bytes);
        }
    }
    const uint32_t n = ChannelCount(c);
    w.Header(kBoxHeader + 4 * n, Type("cmap"));
    // The first channels come from component 0 through the palette columns; the rest map directly
    // to the remaining components. With three columns and two components there are four channels,
    // and channel 3 maps to component 3 - 3 + 1 = 1.
    for (uint32_t i = 0; i < n; ++i) {
        const bool mapped = i < pal->columns;
        w.U16(mapped ? 0 : i - pal->columns + 1);
        w.U8(mapped ? 1 : 0);
        w.U8(mapped ? i : 0);
    }
}

// Codes without a case of their own fall back to sRGB. An ICC colour does not get here, because
// WriteColor returns after the profile.
uint32_t EnumeratedSpace(int32_t color) {
    switch (color) {
        case 0:
        case 1:
        case JP2_COLOR_GREY:
            return kEnumGrey;
        case JP2_COLOR_SYCC:
            return kEnumSYCC;
        case JP2_COLOR_CMYK:
            return kEnumCMYK;
        case JP2_COLOR_LAB:
            return kEnumLab;
        default:
            return kEnumSRGB;
    }
}

void WriteColor(JP2_Compressor *c, BoxWriter &w, int32_t color, uint32_t precedence,
                uint32_t approximation) {
    const JP2_Params *p = c->params;
    w.Header(uint32_t(ColorBoxLength(p, color)), Type("colr"));
    if (color == JP2_COLOR_ICC) {
        w.U8(p->icc_restricted ? kMethodRestricted : kMethodAnyIcc);
    } else {
        w.U8(kMethodEnumerated);
    }
    w.U8(precedence);
    // The approximation is forced to 0 in a plain JP2 file, whatever the caller passed; other
    // formats keep it.
    w.U8(c->image->file_format == JP2_FORMAT_JP2 ? 0 : approximation);
    if (color == JP2_COLOR_ICC) {
        w.Put(p->icc_profile, p->icc_length);
        return;
    }
    w.U32(EnumeratedSpace(color));
    if (color == JP2_COLOR_LAB && !p->lab_default) {
        // The order of range and offset pairs, then the illuminant, is the layout of the box, so
        // the list must not be rearranged.
        for (uint32_t v :
             {p->lab_rl, p->lab_ol, p->lab_ra, p->lab_oa, p->lab_rb, p->lab_ob, p->lab_il})
            w.U32(v);
    }
}

// Both fractions come before both exponents, unlike the parameter order. Exponents are signed and
// go out as two's complement bytes, so -2 is written as 0xFE.
void WriteResolutionBox(BoxWriter &w, uint32_t type, uint16_t vn, uint16_t vd, int8_t ve,
                        uint16_t hn, uint16_t hd, int8_t he) {
    w.Header(kResSubBox, type);
    w.U16(vn);
    w.U16(vd);
    w.U16(hn);
    w.U16(hd);
    w.U8(uint8_t(ve));
    w.U8(uint8_t(he));
}

// The pieces of a metadata box after its 8-byte header: the fixed part (a uuid id, or the ulst
// and url heads of uinf), the caller's bytes and a terminating 0 for the url location.
struct MetaBox {
    uint32_t type;
    uint8_t head[32];
    uint32_t head_length;
    const uint8_t *ids;  // uinf: the ulst ids
    uint32_t ids_length;
    const uint8_t *bytes;
    uint32_t length;
    uint32_t terminator;  // 1 for uinf
    uint64_t total;       // the whole box
};

// The total is summed in 64 bits, so a length near 2^32 is refused instead of wrapping. A 100-byte
// payload gives 108, or 124 with a 16-byte id.
int32_t SimpleMeta(MetaBox *m, uint32_t type, const uint8_t *id, const uint8_t *bytes,
                   uint32_t length) {
    *m = MetaBox{};
    m->type = type;
    if (id) {
        std::memcpy(m->head, id, 16);
        m->head_length = 16;
    }
    m->bytes = bytes;
    m->length = length;
    m->total = uint64_t(kBoxHeader) + m->head_length + length;
    return m->total > UINT32_MAX ? JP2_ERR_VALUE : 0;
}

// Two ids and a 20-character location give ulst = 8 + 2 + 32 = 42, url = 8 + 4 + 20 + 1 = 33 and a
// total of 8 + 42 + 33 = 83. One trailing zero in the location is dropped first, so it is neither
// counted nor written twice.
int32_t InfoMeta(MetaBox *m, const uint8_t *ids, uint32_t count, const uint8_t *location,
                 uint32_t length) {
    *m = MetaBox{};
    if (count > kMaxBoxCount) return JP2_ERR_VALUE;
    // The box writes the location's terminator itself.
    if (length > 0 && location[length - 1] == 0) --length;
    m->type = Type("uinf");
    const uint64_t ulst = uint64_t(kBoxHeader) + 2 + 16ull * count;
    const uint64_t url = uint64_t(kBoxHeader) + 4 + length + 1;
    m->total = kBoxHeader + ulst + url;
    if (m->total > UINT32_MAX) return JP2_ERR_VALUE;
    // The ulst header and its 16-bit id count are prepared as raw bytes in head, which lets
    // WriteMeta emit them by the same path as a uuid id.
    JPM_BE_Put32(m->head, uint32_t(ulst));
    JPM_BE_Put32(m->head + 4, Type("ulst"));
    JPM_BE_Put16(m->head + 8, uint16_t(count));
    m->head_length = 10;
    m->ids = ids;
    m->ids_length = 16 * count;
    m->bytes = location;
    m->length = length;
    m->terminator = 1;
    return 0;
}

// The order of the pieces is what makes one routine fit both shapes: ids directly after the ulst
// count, then the url header, then the location. Plain boxes have zero ids and no terminator, so
// those steps vanish. The result must be exactly m.total bytes, since DeferMeta sizes its buffer
// from that.
void WriteMeta(BoxWriter &w, const MetaBox &m) {
    w.Header(uint32_t(m.total), m.type);
    w.Put(m.head, m.head_length);
    w.Put(m.ids, m.ids_length);
    if (m.terminator) {
        w.Header(kBoxHeader + 4 + m.length + 1, Type("url "));
        w.U32(0);  // version and flags
    }
    w.Put(m.bytes, m.length);
    if (m.terminator) w.U8(0);
}

// Copies the box into its own block, so the caller's buffers are no longer needed on return. The
// entry becomes the new list head.
int32_t DeferMeta(JP2_Compressor *c, const MetaBox &m) {
    const uint64_t head = JP2_Round16(sizeof(JP2_DeferredBox));
    void *block = JP2_Compress_Alloc(c, head + JP2_Round16(m.total));
    if (!block) return JP2_ERR_NO_MEMORY;
    auto *entry = reinterpret_cast<JP2_DeferredBox *>(JP2_Memory_Align16(block));
    // The unaligned address is kept because that is the one to hand back to JP2_Compress_Free; the
    // aligned entry may lie further in.
    entry->block = block;
    entry->bytes = reinterpret_cast<uint8_t *>(entry) + head;
    entry->length = uint32_t(m.total);
    BoxWriter w{nullptr, entry->bytes, 0, 0, 0};
    WriteMeta(w, m);
    entry->next = c->deferred_boxes;
    c->deferred_boxes = entry;
    return 0;
}

int32_t WriteMetaAt(JP2_Compressor *c, uint32_t *out, uint32_t position, const MetaBox &m) {
    BoxWriter w = StreamWriter(c, position);
    WriteMeta(w, m);
    return Finish(w, out);
}

}  // namespace

int32_t JP2_Box_WriteChannelDefs(JP2_Compressor *c, uint32_t *out, uint32_t position) {
    BoxWriter w = StreamWriter(c, position);
    if (c->channel_defs) {
        const uint32_t n = c->channel_def_count;
        w.Header(10 + 6 * n, Type("cdef"));
        w.U16(n);
        for (uint32_t i = 0; i < n; ++i) {
            // The loop index is the channel number, so definitions must be stored in channel
            // order.
            w.U16(i);
            w.U16(c->channel_defs[i].type);
            w.U16(c->channel_defs[i].association);
        }
    }
    return Finish(w, out);
}

int32_t JP2_Box_WriteBitDepths(JP2_Compressor *c, uint32_t *out, uint32_t position) {
    BoxWriter w = StreamWriter(c, position);
    const JP2_Image *im = c->image;
    if (!DepthsAgree(im)) {
        w.Header(kBoxHeader + im->Csiz, Type("bpcc"));
        for (uint32_t i = 0; i < im->Csiz; ++i) w.U8(DepthByte(im->depth[i]));
    }
    return Finish(w, out);
}

int32_t JP2_Box_WriteColorSpec(JP2_Compressor *c, uint32_t *out, uint32_t position, int32_t color,
                               uint32_t precedence, uint32_t approximation) {
    BoxWriter w = StreamWriter(c, position);
    WriteColor(c, w, color, precedence, approximation);
    return Finish(w, out);
}

int32_t JP2_Box_WriteResolution(JP2_Compressor *c, uint32_t *out, uint32_t position) {
    BoxWriter w = StreamWriter(c, position);
    const JP2_Params *p = c->params;
    const bool capture = HasCapture(p), display = HasDisplay(p);
    if (capture || display) {
        // With both resolutions the outer length is 8 + 18 * 2 = 44.
        w.Header(kBoxHeader + kResSubBox * ((capture ? 1 : 0) + (display ? 1 : 0)), Type("res "));
        if (capture)
            WriteResolutionBox(w, Type("resc"), p->capture_vr_num, p->capture_vr_den,
                               p->capture_vr_exp, p->capture_hr_num, p->capture_hr_den,
                               p->capture_hr_exp);
        if (display)
            WriteResolutionBox(w, Type("resd"), p->display_vr_num, p->display_vr_den,
                               p->display_vr_exp, p->display_hr_num, p->display_hr_den,
                               p->display_hr_exp);
    }
    return Finish(w, out);
}

// The three children written through public functions use writers of their own. They are given the
// current absolute position, and the bytes they report are added to this writer's count.
int32_t JP2_Box_WriteHeaderBox(JP2_Compressor *c, uint32_t *out, uint32_t position) {
    if (out) *out = 0;
    const uint64_t length = HeaderBoxLength(c);
    if (length > UINT32_MAX) return JP2_ERR_VALUE;
    const JP2_Params *p = c->params;
    BoxWriter w = StreamWriter(c, position);
    w.Header(uint32_t(length), Type("jp2h"));
    WriteIhdr(c, w);
    if (c->palette) WritePalette(c, w);
    uint32_t part = 0;
    if (w.rc == 0) w.rc = JP2_Box_WriteChannelDefs(c, &part, w.start + w.written);
    w.written += part;
    // Cleared before each nested call: after an error the call is skipped, and a stale value would
    // be counted a second time.
    part = 0;
    if (w.rc == 0) w.rc = JP2_Box_WriteBitDepths(c, &part, w.start + w.written);
    w.written += part;
    // The fallback goes first, since a reader of plain JP2 uses the first colr box and ignores
    // later ones. The real colour space follows with precedence 1, which ranks it higher for JPX
    // readers.
    if (p->has_fallback) WriteColor(c, w, p->fallback_color, 0, 3);
    WriteColor(c, w, p->color_space, p->has_fallback ? 1 : 0, 1);
    part = 0;
    if (w.rc == 0) w.rc = JP2_Box_WriteResolution(c, &part, w.start + w.written);
    w.written += part;
    return Finish(w, out);
}

int32_t JP2_Box_WriteDeferred(JP2_Compressor *c, JP2_DeferredBox *entry, uint32_t *out,
                              uint32_t position) {
    if (out) *out = 0;
    // The list runs newest first. The part from `entry` on is detached and turned around, then
    // written and released from its oldest entry, each unlinked before it is freed; what a write
    // error leaves goes back to the handle, newest first, so that the end releases it once.
    if (c->deferred_boxes == entry) c->deferred_boxes = nullptr;
    JP2_DeferredBox *oldest = nullptr;
    for (JP2_DeferredBox *e = entry; e;) {
        JP2_DeferredBox *next = e->next;
        e->next = oldest;
        oldest = e;
        e = next;
    }
    uint32_t written = 0;
    int32_t rc = 0;
    while (oldest) {
        JP2_DeferredBox *e = oldest;
        rc = JP2_Stream_Write(c->stream, e->bytes, position + written, e->length);
        if (rc != 0) break;
        written += e->length;
        oldest = e->next;
        JP2_Compress_Free(c, e->block);
    }
    // Pushing from the oldest restores the order: if A is written and B fails, B and then C are
    // pushed, leaving C, B. After a full success the loop has nothing to do.
    while (oldest) {
        JP2_DeferredBox *next = oldest->next;
        oldest->next = c->deferred_boxes;
        c->deferred_boxes = oldest;
        oldest = next;
    }
    if (out) *out = written;
    return rc;
}

int32_t JP2_Box_WriteFileHeader(JP2_Compressor *c, uint32_t *out, uint32_t position,
                                uint32_t codestream_length) {
    if (out) *out = 0;
    const JP2_Params *p = c->params;
    const bool jpx = c->image->file_format == JP2_FORMAT_JPX;
    const uint32_t brand = jpx ? Type("jpx ") : Type("jp2 ");
    // Colours a plain JP2 reader can show, directly or through the fallback. CMYK and Lab without
    // a fallback do not qualify, so such a JPX file does not list the JP2 brand as compatible.
    const bool readable_as_jp2 =
        p->color_space == JP2_COLOR_GREY || p->color_space == JP2_COLOR_SRGB ||
        p->color_space == JP2_COLOR_SYCC ||
        (p->color_space == JP2_COLOR_ICC && p->icc_restricted) || p->has_fallback;
    const bool second = jpx && readable_as_jp2;
    BoxWriter w = StreamWriter(c, position);
    w.Put(kJP2_SignatureBox, kJP2_SignatureBoxBytes);
    // Header, brand, minor version and one compatible brand take 20 bytes; the second compatible
    // brand makes 24.
    w.Header(second ? 24 : 20, Type("ftyp"));
    w.U32(brand);
    w.U32(0);
    w.U32(brand);
    if (second) w.U32(Type("jp2 "));
    uint32_t part = 0;
    if (w.rc == 0) w.rc = JP2_Box_WriteHeaderBox(c, &part, w.start + w.written);
    w.written += part;
    part = 0;
    // Deferred metadata lands between jp2h and jp2c, and the queue is consumed by the write.
    if (w.rc == 0) w.rc = JP2_Box_WriteDeferred(c, c->deferred_boxes, &part, w.start + w.written);
    w.written += part;
    w.Header(codestream_length == 0 ? 0 : codestream_length + kBoxHeader, Type("jp2c"));
    return Finish(w, out);
}

int32_t JP2_Box_DeferXML(JP2_Compressor *c, const uint8_t *bytes, uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("xml "), nullptr, bytes, length);
    return rc != 0 ? rc : DeferMeta(c, m);
}

int32_t JP2_Box_DeferIPR(JP2_Compressor *c, const uint8_t *bytes, uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("jp2i"), nullptr, bytes, length);
    return rc != 0 ? rc : DeferMeta(c, m);
}

// The id must point to 16 readable bytes; a null id would produce a uuid box with no id in it.
int32_t JP2_Box_DeferUUID(JP2_Compressor *c, const uint8_t *id, const uint8_t *bytes,
                          uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("uuid"), id, bytes, length);
    return rc != 0 ? rc : DeferMeta(c, m);
}

int32_t JP2_Box_DeferUUIDInfo(JP2_Compressor *c, const uint8_t *ids, uint32_t count,
                              const uint8_t *location, uint32_t length) {
    MetaBox m;
    const int32_t rc = InfoMeta(&m, ids, count, location, length);
    return rc != 0 ? rc : DeferMeta(c, m);
}

int32_t JP2_Box_WriteXML(JP2_Compressor *c, uint32_t *out, uint32_t position, const uint8_t *bytes,
                         uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("xml "), nullptr, bytes, length);
    return rc != 0 ? rc : WriteMetaAt(c, out, position, m);
}

int32_t JP2_Box_WriteIPR(JP2_Compressor *c, uint32_t *out, uint32_t position, const uint8_t *bytes,
                         uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("jp2i"), nullptr, bytes, length);
    return rc != 0 ? rc : WriteMetaAt(c, out, position, m);
}

int32_t JP2_Box_WriteUUID(JP2_Compressor *c, uint32_t *out, uint32_t position, const uint8_t *id,
                          const uint8_t *bytes, uint32_t length) {
    MetaBox m;
    const int32_t rc = SimpleMeta(&m, Type("uuid"), id, bytes, length);
    return rc != 0 ? rc : WriteMetaAt(c, out, position, m);
}

int32_t JP2_Box_WriteUUIDInfo(JP2_Compressor *c, uint32_t *out, uint32_t position,
                              const uint8_t *ids, uint32_t count, const uint8_t *location,
                              uint32_t length) {
    MetaBox m;
    const int32_t rc = InfoMeta(&m, ids, count, location, length);
    return rc != 0 ? rc : WriteMetaAt(c, out, position, m);
}

int32_t JP2_Box_PatchCodestreamLength(JP2_Compressor *c) {
    JP2_Image *im = c->image;
    if (im->file_format == JP2_FORMAT_CODESTREAM || !im->codestream_length_pending) return 0;
    const int32_t rc =
        JP2_Stream_WriteU32(c->stream, im->codestream_box_length, im->codestream_box_position);
    // Cleared after a successful write, so a failed patch stays pending and can be tried again,
    // while a repeated call after success does nothing.
    if (rc == 0) im->codestream_length_pending = 0;
    return rc;
}

namespace {

// Colours of a colour code; 0 for a code without a channel count.
uint32_t ColorChannels(const JP2_Params *p) {
    switch (p->color_space) {
        case JP2_COLOR_GREY:
            return 1;
        case JP2_COLOR_SRGB:
        case JP2_COLOR_SYCC:
        case JP2_COLOR_LAB:
            return 3;
        case JP2_COLOR_CMYK:
            return 4;
        case JP2_COLOR_ICC:
            // A zero or negative channel count becomes 0, which the caller rejects as a colour
            // space error.
            return p->icc_channels > 0 ? uint32_t(p->icc_channels) : 0;
        default:
            return 0;
    }
}

// Five channels with three colours get types 0, 0, 0, 65535, 65535 and associations 1, 2, 3,
// 65535, 65535. The compressor's fields are set after the allocation has succeeded, so a failure
// leaves them unchanged.
int32_t CreateDefaultDefs(JP2_Compressor *c, uint32_t n, uint32_t colours) {
    if (n > kMaxBoxCount) return JP2_ERR_CHANNEL_DEFS;
    void *block = JP2_Compress_Alloc(c, uint64_t(n) * sizeof(JP2_ChannelDef));
    if (!block) return JP2_ERR_NO_MEMORY;
    auto *defs = reinterpret_cast<JP2_ChannelDef *>(JP2_Memory_Align16(block));
    for (uint32_t i = 0; i < n; ++i) {
        defs[i].type = i < colours ? 0 : kUnspecified;
        defs[i].association = i < colours ? i + 1 : kUnspecified;
    }
    c->channel_defs_block = block;
    c->channel_defs = defs;
    c->channel_def_count = n;
    return 0;
}

// Index of the first definition not yet counted with the type and association; -1 if none.
int64_t FindDef(const JP2_ChannelDef *defs, const bool *counted, uint32_t n, uint32_t type,
                uint32_t association) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!counted[i] && defs[i].type == type && defs[i].association == association) return i;
    }
    return -1;
}

// Types 1 and 2 are plain and premultiplied opacity; either satisfies the search. Association 0
// means the whole image, and k means colour k.
int64_t FindOpacity(const JP2_ChannelDef *defs, const bool *counted, uint32_t n,
                    uint32_t association) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!counted[i] && (defs[i].type == 1 || defs[i].type == 2) &&
            defs[i].association == association)
            return i;
    }
    return -1;
}

}  // namespace

// Works by accounting: each definition is flagged when it fills a permitted role, and the check
// passes if the flags cover n channels. RGB with one whole-image opacity and one unspecified
// channel counts 3 + 1 + 1 = 5.
int32_t JP2_Box_CheckChannelDefs(JP2_Compressor *c) {
    const uint32_t n = ChannelCount(c);
    const uint32_t colours = ColorChannels(c->params);
    if (colours == 0 || colours > n) return JP2_ERR_COLOR_SPACE;
    if (!c->channel_defs) return n == colours ? 0 : CreateDefaultDefs(c, n, colours);
    if (c->channel_def_count != n) return JP2_ERR_CHANNEL_DEFS;
    JP2_ChannelDef *defs = c->channel_defs;
    // A counted flag per definition: at most kMaxBoxCount of them, kept in the work block.
    void *block = JP2_Compress_Alloc(c, n);
    if (!block) return JP2_ERR_NO_MEMORY;
    bool *counted = reinterpret_cast<bool *>(JP2_Memory_Align16(block));
    std::memset(counted, 0, n);
    uint32_t count = 0;
    int32_t rc = 0;
    for (uint32_t k = 1; k <= colours && rc == 0; ++k) {
        const int64_t i = FindDef(defs, counted, n, 0, k);
        if (i < 0) {
            rc = JP2_ERR_CHANNEL_DEFS;
        } else {
            counted[i] = true;
            ++count;
        }
    }
    // The search above accepts colours in any order. The component transform works on the first
    // three channels, so here they must be colours 1, 2 and 3 in that order.
    if (rc == 0 && c->params->use_mct) {
        for (uint32_t i = 0; i < 3 && rc == 0; ++i) {
            if (defs[i].type != 0 || defs[i].association != i + 1) rc = JP2_ERR_CHANNEL_DEFS;
        }
    }
    if (rc == 0) {
        const int64_t whole = FindOpacity(defs, counted, n, 0);
        // Whole-image opacity excludes opacity per colour. If both are present, the per-colour
        // ones stay uncounted and the final comparison fails, as it does for a duplicate colour or
        // a second opacity for the same colour.
        if (whole >= 0) {
            counted[whole] = true;
            ++count;
        } else {
            for (uint32_t k = 1; k <= colours; ++k) {
                const int64_t i = FindOpacity(defs, counted, n, k);
                if (i >= 0) {
                    counted[i] = true;
                    ++count;
                }
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!counted[i] && defs[i].type == kUnspecified) {
                // Changes the stored definition: an unspecified channel cannot be associated with
                // anything, so whatever was given is replaced before cdef is written.
                defs[i].association = kUnspecified;
                counted[i] = true;
                ++count;
            }
        }
        if (count != n) rc = JP2_ERR_CHANNEL_DEFS;
    }
    // Errors after the allocation are carried in rc instead of returned, so that the work block is
    // released on those paths too.
    JP2_Compress_Free(c, block);
    return rc;
}

int32_t JP2_Box_ReleaseDeferred(JP2_Compressor *c) {
    int32_t first = 0;
    while (c->deferred_boxes) {
        JP2_DeferredBox *e = c->deferred_boxes;
        // The link is read before the free because the entry lives inside the block being
        // released. A failed free does not stop the loop, and the first failure is what gets
        // reported.
        c->deferred_boxes = e->next;
        const int32_t rc = JP2_Compress_Free(c, e->block);
        if (first == 0) first = rc;
    }
    return first;
}
