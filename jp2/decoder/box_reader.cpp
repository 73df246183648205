/*
 * Turns the boxes of a JP2 or JPX input into decoder state: colour specifications, channel and
 * palette tables, resolutions and the positions of metadata boxes. JP2_Box_DetectJP2 yields the
 * position after 'ftyp', JP2_Box_ReadHeaderBoxes walks on to the codestream box, and
 * JP2_Box_ScanMetadata continues behind the last box recorded. The walks are joined by
 * last_box_position and last_box_length, where a length of 0 means that the box ran to the end of
 * the input. Lists and tables sit in single blocks, and a release has to pass the byte count of
 * the allocation, so both sides compute it alike.
 */
#include "jp2/decoder/box_reader.h"

#include <cstring>

#include "jp2/common/file_signature.h"
#include "jp2/common/icc_check.h"
#include "jp2/decoder/input_cache.h"
#include "sdk/core/big_endian.h"
#include "sdk/core/int_math.h"

namespace {

// Takes exactly four characters plus the terminator, so a tag of the wrong length does not
// compile. Being constexpr, the results can serve as case labels in ReadHeaderChild.
constexpr uint32_t Tag(const char (&s)[5]) {
    return JP2_ICC_Signature(s);
}
constexpr uint32_t kJp2c = Tag("jp2c"), kJp2h = Tag("jp2h"), kFtyp = Tag("ftyp");
constexpr uint32_t kColr = Tag("colr"), kCdef = Tag("cdef"), kCmap = Tag("cmap");
constexpr uint32_t kPclr = Tag("pclr"), kRes = Tag("res "), kResc = Tag("resc");
constexpr uint32_t kResd = Tag("resd"), kXml = Tag("xml "), kJp2i = Tag("jp2i");
constexpr uint32_t kUuid = Tag("uuid"), kUinf = Tag("uinf");
constexpr uint32_t kBrandJp2 = Tag("jp2 "), kBrandJpx = Tag("jpx ");
// The lists start without a block and grow by this many entries whenever count reaches capacity.
constexpr uint32_t kListGrowth = 32;
constexpr uint32_t kUuidBytes = 16;
// 8 header bytes, four 16-bit values and two exponent bytes: 8 + 8 + 2 = 18.
constexpr uint32_t kResSubBox = 18;
constexpr uint32_t kMaxPaletteEntries = 1024;
// Keeps every palette value within the uint32_t that stores it, and its size in the file within 4
// bytes.
constexpr uint32_t kMaxPaletteDepth = 32;
constexpr uint32_t kLabBoxLength = 43;  // header, method bytes, EnumCS and seven parameters
// An unknown enumerated space gives way to every other specification.
constexpr int32_t kUnknownPrecedence = -128;
constexpr int32_t kUnknownApproximation = 4;

// One box header: where it begins, where its contents begin and end, and its type.
struct Box {
    // All three offsets are absolute input positions, so a child box can be compared with its
    // parent directly.
    uint64_t position;
    uint64_t content;
    uint64_t end;  // UINT64_MAX when the box runs to the end of the input
    uint32_t type;
    bool to_end;
};

// Reads a box header at p. A short header: JP2_ERR_SHORT_STREAM.
int32_t ReadBox(JP2_InputCache *in, uint64_t p, Box *box) {
    uint32_t lbox = 0, tbox = 0;
    int32_t rc = JP2_InputCache_ReadU32(in, &lbox, p);
    if (rc == 0) rc = JP2_InputCache_ReadU32(in, &tbox, p + 4);
    if (rc != 0) return rc;
    *box = {p, p + 8, p + lbox, tbox, lbox == 0};
    // A length field of 1 announces a 64-bit length after the type, which makes the header 16
    // bytes. With p = 100 and low = 40 the contents run from 116 to 140. The length counts the
    // header too, hence the minimum of 16.
    if (lbox == 1) {
        uint32_t high = 0, low = 0;
        rc = JP2_InputCache_ReadU32(in, &high, p + 8);
        if (rc == 0) rc = JP2_InputCache_ReadU32(in, &low, p + 12);
        if (rc != 0) return rc;
        if (high != 0) return JP2_ERR_LIMIT;
        if (low < 16) return JP2_ERR_SYNTAX;
        box->content = p + 16;
        box->end = p + low;
    } else if (lbox > 1 && lbox < 8) {
        return JP2_ERR_SYNTAX;
    }
    // With a length field of 0 the end computed above equals p, which would make the box look
    // empty, so it is replaced here.
    if (box->to_end) box->end = UINT64_MAX;
    return 0;
}

// For a box that runs to the end of the input this is only an upper bound, not a real size. Pass
// InInput before sizing an allocation by it.
uint64_t ContentLength(const Box &b) {
    return b.to_end ? UINT64_MAX - b.content : b.end - b.content;
}

// Whether the box's contents lie inside the input; JP2_ERR_TRUNCATED when they do not.
int32_t InInput(JP2_Decompressor *d, const Box &b) {
    uint64_t length = 0;
    const int32_t rc = JP2_InputCache_Length(d->input, &length);
    if (rc != 0) return rc;
    // A box without a stated end is refused as well, because its contents have no length to check
    // or allocate by.
    return (!b.to_end && b.end <= length) ? 0 : JP2_ERR_TRUNCATED;
}

// Bounded readers over one box's contents: a field past the box is a syntax fault, one past the
// input JP2_ERR_TRUNCATED for a byte and the cache's own JP2_ERR_SHORT_STREAM for a 16- or 32-bit
// value.
struct Fields {
    JP2_InputCache *in;
    // UINT64_MAX for a box that runs to the end of the input; then only the input cache limits the
    // reads.
    uint64_t end;
    int32_t Byte(uint64_t p, uint32_t *v) const {
        if (p >= end) return JP2_ERR_SYNTAX;
        return JP2_InputCache_ReadU8(in, v, p) == 0 ? 0 : JP2_ERR_TRUNCATED;
    }
    int32_t U16(uint64_t p, uint32_t *v) const {
        if (p + 2 > end) return JP2_ERR_SYNTAX;
        return JP2_InputCache_ReadU16(in, v, p);
    }
    int32_t U32(uint64_t p, uint32_t *v) const {
        if (p + 4 > end) return JP2_ERR_SYNTAX;
        return JP2_InputCache_ReadU32(in, v, p);
    }
    int32_t Run(uint64_t p, uint8_t *out, uint32_t n) const {
        if (p + n > end) return JP2_ERR_SYNTAX;
        return JP2_InputCache_Read(in, out, p, n) == 0 ? 0 : JP2_ERR_TRUNCATED;
    }
};

Fields FieldsOf(JP2_Decompressor *d, const Box &b) {
    return {d->input, b.end};
}

// Records where JP2_Box_ScanMetadata resumes. The length 0 stored for an open-ended box tells it
// that nothing can follow.
void SetLastBox(JP2_Decompressor *d, const Box &b) {
    d->last_box_position = b.position;
    d->last_box_length = b.to_end ? 0 : b.end - b.position;
}

// ---- Colour specifications -------------------------------------------------------------------

uint64_t ColorBlockBytes(uint32_t capacity) {
    const uint64_t n = capacity;
    return 3 * JP2_Round16(4 * n) + JP2_Round16(4 * n) + JP2_Round16(sizeof(uint8_t *) * n) +
           JP2_Round16(sizeof(JP2_ColorSpecInfo) * n);
}

// Builds the larger block completely before releasing the old one, so a failed allocation leaves
// the list as it was. Only the profile pointers move; the profile bytes stay where they are.
int32_t GrowColors(JP2_Decompressor *d, JP2_ColorSpecList *list) {
    const uint32_t capacity = list->capacity + kListGrowth;
    int32_t rc = 0;
    uint8_t *p =
        static_cast<uint8_t *>(JP2_Decompress_AllocBlock(d, ColorBlockBytes(capacity), true, &rc));
    if (!p) return rc;
    JP2_Carver carver{p, 0, false};
    JP2_ColorSpecList grown = *list;
    grown.colors = carver.Take<int32_t>(capacity);
    grown.approximations = carver.Take<int32_t>(capacity);
    grown.precedences = carver.Take<int32_t>(capacity);
    grown.profile_lengths = carver.Take<uint32_t>(capacity);
    grown.profiles = carver.Take<uint8_t *>(capacity);
    grown.exported = carver.Take<JP2_ColorSpecInfo>(capacity);
    for (uint32_t i = 0; i < list->count; ++i) {
        grown.colors[i] = list->colors[i];
        grown.approximations[i] = list->approximations[i];
        grown.precedences[i] = list->precedences[i];
        grown.profile_lengths[i] = list->profile_lengths[i];
        grown.profiles[i] = list->profiles[i];
        grown.exported[i] = list->exported[i];
    }
    grown.block = p;
    grown.capacity = capacity;
    JP2_Decompress_FreeBlock(d, list->block, ColorBlockBytes(list->capacity), true);
    *list = grown;
    return 0;
}

// 'colr' (ISO/IEC 15444-1 I.5.3.3; method 3 and the Lab parameters of ISO/IEC 15444-2 M.11.7).
int32_t ReadColr(JP2_Decompressor *d, const Box &b) {
    const Fields f = FieldsOf(d, b);
    uint32_t meth = 0, prec = 0, approx = 0;
    int32_t rc = f.Byte(b.content, &meth);
    if (rc == 0) rc = f.Byte(b.content + 1, &prec);
    if (rc == 0) rc = f.Byte(b.content + 2, &approx);
    if (rc != 0) return rc;
    // Precedence is a signed byte and approximation an unsigned one: 0xFE gives a precedence of -2
    // but an approximation of 254.
    int32_t precedence = int8_t(uint8_t(prec)), approximation = int32_t(approx);
    // A method or an enumerated space the decoder does not know leaves the space unknown, so
    // that its channels are not taken for those of another space.
    int32_t color = kJP2_UnknownColour;
    uint8_t *profile = nullptr;
    uint32_t profile_length = 0;
    if (meth == 1) {
        uint32_t cs = 0;
        rc = f.U32(b.content + 3, &cs);
        if (rc != 0) return rc;
        switch (cs) {
            case 12:
                color = JP2_COLOR_CMYK;
                break;
            case 14:
                color = JP2_COLOR_LAB;
                break;
            case 16:
                color = JP2_COLOR_SRGB;
                break;
            case 17:
                color = JP2_COLOR_GREY;
                break;
            case 18:
                color = JP2_COLOR_SYCC;
                break;
            default:
                precedence = kUnknownPrecedence, approximation = kUnknownApproximation;
                break;
        }
        if (color == JP2_COLOR_LAB) {
            JP2_DecoderParams *pr = d->params;
            // Explicit parameters are recognised by the exact box length: 8 header bytes, 3 method
            // bytes, 4 for EnumCS and 7 * 4 for the parameters make 43. The first parameter
            // therefore lies at content + 7.
            if (!b.to_end && b.end - b.position == kLabBoxLength) {
                uint32_t v[7];
                for (uint32_t i = 0; i < 7 && rc == 0; ++i)
                    rc = f.U32(b.content + 7 + 4 * i, &v[i]);
                if (rc != 0) return rc;
                pr->lab = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
                pr->lab_default = 0;
                pr->lab_pending = 0;
            } else {
                pr->lab_default = 1;
                pr->lab_pending = 1;  // the offsets need the depths of the SIZ segment
            }
        }
    } else if (meth == 2 || meth == 3) {
        const uint64_t content = ContentLength(b);
        if (content < 3) return JP2_ERR_COLOR_SPACE;
        rc = InInput(d, b);
        if (rc != 0) return rc;
        // Keeps twice the length, the size allocated below, within 32 bits.
        if (content - 3 > UINT32_MAX / 2) return JP2_ERR_LIMIT;
        profile_length = uint32_t(content - 3);
        if (profile_length > 0) {
            // The block is twice as long as the profile, and every release of a profile has to
            // state that doubled size. An empty profile gets no block and stays null, which
            // JP2_Box_SelectColorSpec rejects if the entry is chosen.
            profile = static_cast<uint8_t *>(
                JP2_Decompress_AllocBlock(d, 2 * uint64_t(profile_length), true, &rc));
            if (!profile) return rc;
            // The list does not own the profile yet, so a failed read has to release it here.
            if (f.Run(b.content + 3, profile, profile_length) != 0) {
                JP2_Decompress_FreeBlock(d, profile, 2 * uint64_t(profile_length), true);
                return JP2_ERR_TRUNCATED;
            }
        }
        color = JP2_COLOR_ICC;
    }
    // Ownership of the profile passes with this call even when it fails: it is then either
    // released by the callee or already held by the list.
    return JP2_Box_AddColorSpec(d, &d->colors, color, precedence, approximation, profile,
                                profile_length);
}

// ---- 'cmap', 'res ' ---------------------------------------------------------------------------

int32_t ReadCmap(JP2_Decompressor *d, const Box &b) {
    int32_t rc = InInput(d, b);
    if (rc != 0) return rc;
    // Four bytes per entry: a 16-bit component, a mapping type and a column. A remainder is
    // ignored, so 14 bytes give 3 entries.
    const uint64_t m = ContentLength(b) / 4;
    if (m == 0) return 0;
    auto *entries = static_cast<JP2_ComponentMapping *>(
        JP2_Decompress_AllocBlock(d, m * sizeof(JP2_ComponentMapping), true, &rc));
    if (!entries) return rc;
    // Table and count are attached before the entries are read, so that JP2_Box_FreeTables can
    // release the block with the right size if a read fails.
    d->cmap = entries;
    d->cmap_count = uint32_t(m);
    const Fields f = FieldsOf(d, b);
    for (uint64_t i = 0; i < m && rc == 0; ++i) {
        const uint64_t p = b.content + 4 * i;
        rc = f.U16(p, &entries[i].component);
        if (rc == 0) rc = f.Byte(p + 2, &entries[i].mapping_type);
        if (rc == 0) rc = f.Byte(p + 3, &entries[i].column);
    }
    return rc;
}

int32_t ReadRes(JP2_Decompressor *d, const Box &b) {
    const uint64_t length = ContentLength(b);
    // The contents must be a whole number of 18-byte sub-boxes, so the loop below lands exactly on
    // b.end. Empty contents pass and change nothing.
    if (b.to_end || length % kResSubBox != 0) return JP2_ERR_RES_BOX;
    const Fields f = FieldsOf(d, b);
    for (uint64_t p = b.content; p < b.end; p += kResSubBox) {
        uint32_t lbox = 0, tbox = 0, v[4] = {}, e[2] = {};
        int32_t rc = f.U32(p, &lbox);
        if (rc == 0) rc = f.U32(p + 4, &tbox);
        if (rc != 0) return rc;
        if (lbox != kResSubBox || (tbox != kResc && tbox != kResd)) return JP2_ERR_RES_BOX;
        for (uint32_t i = 0; i < 4 && rc == 0; ++i) rc = f.U16(p + 8 + 2 * i, &v[i]);
        if (rc == 0) rc = f.Byte(p + 16, &e[0]);
        if (rc == 0) rc = f.Byte(p + 17, &e[1]);
        if (rc != 0) return rc;
        JP2_ResolutionSpec &spec = tbox == kResc ? d->params->capture : d->params->display;
        // The file stores both fractions first and the two exponents last, while the structure
        // keeps each exponent behind its own fraction. Exponents are signed, so 0xFF means -1. A
        // later sub-box of the same type overwrites an earlier one.
        spec = {uint16_t(v[0]), uint16_t(v[1]), int8_t(uint8_t(e[0])),
                uint16_t(v[2]), uint16_t(v[3]), int8_t(uint8_t(e[1]))};
    }
    return 0;
}

// ---- Walks ------------------------------------------------------------------------------------

int32_t ReadHeaderChild(JP2_Decompressor *d, const Box &b) {
    uint64_t used = 0;
    switch (b.type) {
        case kJp2h:
            return JP2_ERR_SYNTAX;
        case kColr:
            return ReadColr(d, b);
        case kCdef:
            return d->cdef ? 0 : JP2_Box_ReadCdef(d, &used, b.content, ContentLength(b));
        case kCmap:
            return d->cmap ? 0 : ReadCmap(d, b);
        case kPclr:
            return d->palette ? 0 : JP2_Box_ReadPclr(d, &used, b.content, ContentLength(b));
        case kRes:
            return ReadRes(d, b);
        default:
            return 0;
    }
}

int32_t ReadJp2h(JP2_Decompressor *d, const Box &parent) {
    if (parent.to_end) return JP2_ERR_SYNTAX;
    for (uint64_t p = parent.content; p < parent.end;) {
        Box child{};
        int32_t rc = ReadBox(d->input, p, &child);
        if (rc != 0) return rc;
        // The child must end after it starts, or the walk would not advance, and must not reach
        // past its parent. As a header takes at least 8 bytes, a leftover of 1 to 7 bytes at the
        // end of the parent cannot pass as a box.
        if (child.to_end || child.end <= child.position || child.end > parent.end)
            return JP2_ERR_SYNTAX;
        rc = ReadHeaderChild(d, child);
        if (rc != 0) return rc;
        p = child.end;
    }
    return 0;
}

// Appends a metadata box of a listed kind; `truncated` is the code for a cut identifier.
int32_t ListBox(JP2_Decompressor *d, const Box &b, int32_t truncated) {
    // A type without a list falls through to null and counts as success, so both walks simply step
    // over it.
    JP2_BoxList *list = b.type == kXml    ? &d->xml
                        : b.type == kJp2i ? &d->jp2i
                        : b.type == kUinf ? &d->uinf
                        : b.type == kUuid ? &d->uuid
                                          : nullptr;
    if (!list) return 0;
    // Listed as if its header were 8 bytes long.
    const uint64_t position = b.content - 8;
    // For a box with a 16-byte header at 100 that ends at 140, the contents start at 116, so it is
    // listed at 108 with length 32. Position + 8 is thus the start of the contents for both header
    // sizes. Length 0 stands for a box that runs to the end of the input.
    const uint64_t length = b.to_end ? 0 : b.end - position;
    if (b.type != kUuid) return JP2_List_Append(d, list, position, length, nullptr);
    uint8_t id[kUuidBytes];
    // The identifier must fit both the box and the input. The caller picks the result: the header
    // walk passes an error, the metadata scan passes 1 to stop quietly.
    if ((!b.to_end && b.end - b.content < kUuidBytes) ||
        JP2_InputCache_Read(d->input, id, b.content, kUuidBytes) != 0)
        return truncated;
    return JP2_List_Append(d, list, position, length, id);
}

}  // namespace

// ---- Box lists --------------------------------------------------------------------------------

void JP2_List_Init(JP2_BoxList *list, uint32_t with_identifiers) {
    *list = {};
    // Decides the block layout, so it must not change while the list owns a block.
    list->has_identifiers = with_identifiers;
}

namespace {
// Two arrays of 8-byte values plus, where the list has them, 16 bytes of identifier per entry. For
// 32 entries that is 512 bytes without identifiers and 1024 with them.
uint64_t ListBlockBytes(const JP2_BoxList *list, uint32_t capacity) {
    const uint64_t n = capacity;
    return 2 * JP2_Round16(8 * n) + (list->has_identifiers ? JP2_Round16(kUuidBytes * n) : 0);
}
}  // namespace

int32_t JP2_List_Append(JP2_Decompressor *decoder, JP2_BoxList *list, uint64_t position,
                        uint64_t length, const uint8_t *identifier) {
    // A list with identifiers needs one for every entry, since they are found by index; a list
    // without them ignores the argument.
    if (list->has_identifiers && !identifier) return JP2_ERR_INTERNAL;
    if (list->count == list->capacity) {
        const uint32_t capacity = list->capacity + kListGrowth;
        int32_t rc = 0;
        uint8_t *p = static_cast<uint8_t *>(
            JP2_Decompress_AllocBlock(decoder, ListBlockBytes(list, capacity), true, &rc));
        // Nothing in the list has changed at this point, so its earlier entries survive a failed
        // growth.
        if (!p) return rc;
        JP2_Carver carver{p, 0, false};
        uint64_t *positions = carver.Take<uint64_t>(capacity);
        uint64_t *lengths = carver.Take<uint64_t>(capacity);
        uint8_t *ids =
            list->has_identifiers ? carver.Take<uint8_t>(kUuidBytes * capacity) : nullptr;
        for (uint32_t i = 0; i < list->count; ++i) {
            positions[i] = list->positions[i];
            lengths[i] = list->lengths[i];
        }
        // On the first growth there is no old identifier array to copy from, hence the test of
        // count.
        if (ids && list->count) std::memcpy(ids, list->identifiers, kUuidBytes * list->count);
        JP2_Decompress_FreeBlock(decoder, list->block, ListBlockBytes(list, list->capacity), true);
        list->block = p;
        list->positions = positions;
        list->lengths = lengths;
        list->identifiers = ids;
        list->capacity = capacity;
    }
    list->positions[list->count] = position;
    list->lengths[list->count] = length;
    if (list->has_identifiers)
        std::memcpy(list->identifiers + kUuidBytes * list->count, identifier, kUuidBytes);
    ++list->count;
    return 0;
}

void JP2_List_Free(JP2_Decompressor *decoder, JP2_BoxList *list) {
    JP2_Decompress_FreeBlock(decoder, list->block, ListBlockBytes(list, list->capacity), true);
    // Clears the list but keeps its kind, so it can be filled again.
    JP2_List_Init(list, list->has_identifiers);
}

void JP2_List_InitColorSpecs(JP2_ColorSpecList *list) {
    *list = {};
    list->best_index = -1;
    // Lies below every signed byte, so even a specification of precedence -128 is taken when it
    // comes first.
    list->best_precedence = -1000;
}

void JP2_List_FreeColorSpecs(JP2_Decompressor *decoder, JP2_ColorSpecList *list) {
    // The profiles go first, because the pointers to them and their lengths are stored in the
    // block released afterwards.
    for (uint32_t i = 0; i < list->count; ++i)
        JP2_Decompress_FreeBlock(decoder, list->profiles[i], 2 * uint64_t(list->profile_lengths[i]),
                                 true);
    JP2_Decompress_FreeBlock(decoder, list->block, ColorBlockBytes(list->capacity), true);
    JP2_List_InitColorSpecs(list);
}

int32_t JP2_Box_AddColorSpec(JP2_Decompressor *decoder, JP2_ColorSpecList *list, int32_t color,
                             int32_t precedence, int32_t approximation, uint8_t *profile,
                             uint32_t profile_length) {
    if (list->count == list->capacity) {
        const int32_t rc = GrowColors(decoder, list);
        if (rc != 0) {
            // The profile was handed over with the call, so it is released here and the caller
            // must not do so again.
            JP2_Decompress_FreeBlock(decoder, profile, 2 * uint64_t(profile_length), true);
            return rc;
        }
    }
    const uint32_t i = list->count++;
    list->colors[i] = color;
    list->approximations[i] = approximation;
    list->precedences[i] = precedence;
    // An entry without a profile records length 0, whatever the caller passed.
    list->profile_lengths[i] = profile ? profile_length : 0;
    list->profiles[i] = profile;
    list->exported[i] = {color, precedence, approximation};
    // The comparison is strict, so the earlier entry wins a tie: precedences 0, 2, 2 leave index 1
    // in force. The entry is complete before it is selected, so a profile refused by the selection
    // still belongs to the list and is released with it.
    if (precedence > list->best_precedence) {
        list->best_index = int32_t(i);
        list->best_precedence = precedence;
        return JP2_Box_SelectColorSpec(decoder, list, i);
    }
    return 0;
}

int32_t JP2_Box_SelectColorSpec(JP2_Decompressor *decoder, JP2_ColorSpecList *list,
                                uint32_t index) {
    if (index >= list->count) return JP2_ERR_COLOR_SPEC_INDEX;
    JP2_DecoderParams *p = decoder->params;
    p->color = list->colors[index];
    // Cleared before anything can fail, so that neither a change to a non-ICC space nor a rejected
    // profile leaves the former profile in force.
    p->icc_profile = nullptr;
    p->icc_length = 0;
    p->icc_restricted = p->icc_channels = 0;
    if (p->color != JP2_COLOR_ICC) return 0;
    JP2_ICC_Header header{};
    int32_t restricted = 0, channels = 0;
    if (!list->profiles[index] ||
        JP2_ICC_CheckHeader(&header, list->profiles[index], list->profile_lengths[index],
                            &restricted, &channels) != 0)
        return JP2_ERR_ICC_PROFILE;
    // Borrowed from the list, which still owns the bytes: the pointer is valid only until
    // JP2_List_FreeColorSpecs.
    p->icc_profile = list->profiles[index];
    p->icc_length = list->profile_lengths[index];
    p->icc_restricted = restricted;
    p->icc_channels = channels;
    return 0;
}

// ---- Tables -----------------------------------------------------------------------------------

int32_t JP2_Box_ReadCdef(JP2_Decompressor *decoder, uint64_t *used, uint64_t position,
                         uint64_t length) {
    // Rebuilds a box with an 8-byte header around the contents so that the bounded readers and
    // InInput can be used.
    const Box b{position - 8, position, position + length, kCdef, false};
    const Fields f = FieldsOf(decoder, b);
    uint32_t n = 0;
    int32_t rc = f.U16(position, &n);
    if (rc != 0) return rc;
    // A 2-byte count is followed by 6 bytes per entry, so 3 entries need 20 bytes. Surplus bytes
    // are accepted.
    if (2 + 6 * uint64_t(n) > length) return JP2_ERR_SYNTAX;
    rc = InInput(decoder, b);
    if (rc != 0) return rc;
    JP2_Decompress_FreeBlock(decoder, decoder->cdef,
                             uint64_t(decoder->cdef_count) * sizeof(JP2_ChannelDefinition), true);
    // Pointer and count are reset before the new allocation, so a failure there leaves an absent
    // table and not a released one.
    decoder->cdef = nullptr;
    decoder->cdef_count = 0;
    if (n == 0) return 0;
    auto *entries = static_cast<JP2_ChannelDefinition *>(
        JP2_Decompress_AllocBlock(decoder, uint64_t(n) * sizeof(JP2_ChannelDefinition), true, &rc));
    if (!entries) return rc;
    decoder->cdef = entries;
    decoder->cdef_count = n;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        const uint64_t p = position + 2 + 6 * uint64_t(i);
        rc = f.U16(p, &entries[i].channel);
        if (rc == 0) rc = f.U16(p + 2, &entries[i].type);
        if (rc == 0) rc = f.U16(p + 4, &entries[i].association);
    }
    *used = 2 + 6 * uint64_t(n);
    return rc;
}

namespace {

// Mirrors the carving in JP2_Box_ReadPclr: the structure, two byte arrays, the column pointers,
// then one value array per column, each rounded separately. With 256 entries and 3 columns the
// values alone take 3 * 1024 bytes.
uint64_t PaletteBytes(uint32_t entries, uint32_t columns) {
    return JP2_Round16(sizeof(JP2_Palette)) + 2 * JP2_Round16(columns) +
           JP2_Round16(sizeof(uint32_t *) * uint64_t(columns)) +
           uint64_t(columns) * JP2_Round16(4 * uint64_t(entries));
}

// One palette value of `bytes` bytes, big-endian, without sign extension.
int32_t PaletteValue(const Fields &f, uint64_t p, uint32_t bytes, uint32_t *value) {
    uint32_t v = 0, w = 0;
    int32_t rc = 0;
    switch (bytes) {
        case 1:
            rc = f.Byte(p, &v);
            break;
        case 2:
            rc = f.U16(p, &v);
            break;
        case 3:
            rc = f.U16(p, &v);
            if (rc == 0) rc = f.Byte(p + 2, &w);
            // The bytes 01 02 03 give 0x0102 * 256 + 0x03 = 0x010203.
            v = v * 256 + w;
            break;
        // Only 4 bytes reach this case, because depths are limited to 1 to 32 bits beforehand.
        default:
            rc = f.U32(p, &v);
            break;
    }
    *value = v;
    return rc;
}

}  // namespace

int32_t JP2_Box_ReadPclr(JP2_Decompressor *decoder, uint64_t *used, uint64_t position,
                         uint64_t length) {
    const Box b{position - 8, position, position + length, kPclr, false};
    const Fields f = FieldsOf(decoder, b);
    uint32_t ne = 0, npc = 0;
    int32_t rc = f.U16(position, &ne);
    if (rc == 0) rc = f.Byte(position + 2, &npc);
    if (rc != 0) return rc;
    if (ne < 1 || ne > kMaxPaletteEntries || npc == 0) return JP2_ERR_SYNTAX;
    // The column count was read from one byte, so 255 is its maximum and the array holds every
    // descriptor.
    uint8_t bi[256];
    rc = f.Run(position + 3, bi, npc);
    if (rc != 0) return rc;
    uint64_t row = 0;
    for (uint32_t i = 0; i < npc; ++i) {
        // The low 7 bits hold the depth minus one, the top bit the sign. Descriptors 0x07, 0x07
        // and 0x0B mean 8, 8 and 12 bits, so a row takes 1 + 1 + 2 = 4 bytes; with 256 entries
        // need becomes 3 + 3 + 1024 = 1030.
        const uint32_t depth = (bi[i] & 0x7Fu) + 1;
        if (depth > kMaxPaletteDepth) return JP2_ERR_LIMIT;
        row += JPM_Ceil_Div(depth, 8);
    }
    const uint64_t need = 3 + npc + row * ne;
    if (need > length) return JP2_ERR_SYNTAX;
    rc = InInput(decoder, b);
    if (rc != 0) return rc;
    uint8_t *block = static_cast<uint8_t *>(
        JP2_Decompress_AllocBlock(decoder, PaletteBytes(ne, npc), true, &rc));
    if (!block) return rc;
    JP2_Carver carver{block, 0, false};
    JP2_Palette *pal = carver.Take<JP2_Palette>(1);
    // JP2_Box_FreeTables recomputes the block size from these two fields, so they must keep the
    // values used for the allocation.
    pal->entries = ne;
    pal->columns = npc;
    pal->depths = carver.Take<uint8_t>(npc);
    pal->is_signed = carver.Take<uint8_t>(npc);
    pal->values = carver.Take<uint32_t *>(npc);
    for (uint32_t i = 0; i < npc; ++i) {
        pal->depths[i] = uint8_t((bi[i] & 0x7F) + 1);
        pal->is_signed[i] = uint8_t(bi[i] >> 7);
        pal->values[i] = carver.Take<uint32_t>(ne);
    }
    // Attached before the values are read: if one of them fails, the block is still reachable for
    // JP2_Box_FreeTables.
    decoder->palette = pal;
    uint64_t p = position + 3 + npc;
    // The file runs entry by entry across all columns, while memory holds one array per column,
    // hence values[i][e].
    for (uint32_t e = 0; e < ne; ++e) {
        for (uint32_t i = 0; i < npc; ++i) {
            const uint32_t bytes = uint32_t(JPM_Ceil_Div(pal->depths[i], 8));
            rc = PaletteValue(f, p, bytes, &pal->values[i][e]);
            if (rc != 0) return rc;
            p += bytes;
        }
    }
    *used = need;
    return 0;
}

void JP2_Box_FreeTables(JP2_Decompressor *decoder) {
    JP2_Decompress_FreeBlock(decoder, decoder->cmap,
                             uint64_t(decoder->cmap_count) * sizeof(JP2_ComponentMapping), true);
    JP2_Decompress_FreeBlock(decoder, decoder->cdef,
                             uint64_t(decoder->cdef_count) * sizeof(JP2_ChannelDefinition), true);
    // The size is computed from fields inside the palette block itself, so the pointer must be
    // tested before they are read.
    if (decoder->palette)
        JP2_Decompress_FreeBlock(decoder, decoder->palette,
                                 PaletteBytes(decoder->palette->entries, decoder->palette->columns),
                                 true);
    decoder->cmap = nullptr;
    decoder->cdef = nullptr;
    decoder->palette = nullptr;
    decoder->cmap_count = decoder->cdef_count = 0;
}

// ---- Walks ------------------------------------------------------------------------------------

int32_t JP2_Box_DetectJP2(JP2_Decompressor *decoder, uint64_t *after, uint64_t start) {
    JP2_InputCache *in = decoder->input;
    uint8_t sig[kJP2_SignatureBoxBytes];
    if (JP2_InputCache_Read(in, sig, start, kJP2_SignatureBoxBytes) != 0 ||
        std::memcmp(sig, kJP2_SignatureBox, kJP2_SignatureBoxBytes) != 0)
        return 0;
    // The file-type box follows the signature: length, type, brand, minor version, then the
    // compatibility list.
    const uint64_t ftyp = start + kJP2_SignatureBoxBytes;
    uint32_t lbox = 0, tbox = 0, brand = 0;
    // The minimum is 8 header bytes, brand, minor version and one compatibility entry: 8 + 4 + 4 +
    // 4 = 20. This also turns away the special lengths 0 and 1.
    if (JP2_InputCache_ReadU32(in, &lbox, ftyp) != 0 || lbox < 20) return 0;
    if (JP2_InputCache_ReadU32(in, &tbox, ftyp + 4) != 0) return 0;
    decoder->last_box_position = ftyp;
    decoder->last_box_length = lbox;
    if (tbox != kFtyp || JP2_InputCache_ReadU32(in, &brand, ftyp + 8) != 0) return 0;
    bool jp2 = brand == kBrandJp2 || brand == kBrandJpx;
    // The list starts behind the minor version. With a length of 20 only the entry at ftyp + 16 is
    // examined; a tail shorter than 4 bytes is ignored.
    for (uint64_t p = ftyp + 16; !jp2 && p + 4 <= ftyp + lbox; p += 4) {
        uint32_t entry = 0;
        if (JP2_InputCache_ReadU32(in, &entry, p) != 0) return 0;
        jp2 = entry == kBrandJp2 || entry == kBrandJpx;
    }
    if (!jp2) return 0;
    *after = ftyp + lbox;
    return 1;
}

int32_t JP2_Box_ReadHeaderBoxes(JP2_Decompressor *decoder, uint64_t *codestream, uint64_t start) {
    for (uint64_t p = start;;) {
        Box b{};
        int32_t rc = ReadBox(decoder->input, p, &b);
        if (rc != 0) return rc;
        // Recorded before the type is examined, so after success the last box is the codestream
        // box and JP2_Box_ScanMetadata starts right behind it.
        SetLastBox(decoder, b);
        if (b.type == kJp2c) {
            *codestream = b.content;
            return 0;
        }
        // A box that runs to the end of the input before the codestream leaves no codestream.
        if (b.to_end || b.end <= b.position) return JP2_ERR_SYNTAX;
        rc = b.type == kJp2h ? ReadJp2h(decoder, b) : ListBox(decoder, b, JP2_ERR_TRUNCATED);
        if (rc != 0) return rc;
        // The end is not checked against the input here; if it lies beyond, reading the next
        // header fails.
        p = b.end;
    }
}

int32_t JP2_Box_ScanMetadata(JP2_Decompressor *decoder) {
    // The last box ran to the end of the input, so nothing can follow it.
    if (decoder->last_box_length == 0) return 0;
    for (uint64_t p = decoder->last_box_position + decoder->last_box_length;;) {
        Box b{};
        const int32_t rc = ReadBox(decoder->input, p, &b);
        if (rc == JP2_ERR_LIMIT || rc == JP2_ERR_SYNTAX) return rc;
        // A header that cannot be read ends the scan without an error. The last box is unchanged,
        // so a later call tries again at the same position.
        if (rc != 0) return 0;
        if (!b.to_end && b.end <= b.position) return JP2_ERR_SYNTAX;
        // A box that could not be listed stays ahead of the walk, so the next call retries it.
        const int32_t listed = ListBox(decoder, b, 1);
        if (listed != 0 && listed != 1) return listed;
        // Recorded only after listing, so repeated calls do not list a box twice.
        SetLastBox(decoder, b);
        if (listed == 1) return 0;  // identifier cut off by the end of the input
        if (b.to_end) return 0;
        p = b.end;
    }
}

void JP2_Box_ApplyLabDefaults(JP2_Decompressor *decoder) {
    JP2_DecoderParams *p = decoder->params;
    // Does nothing unless a Lab specification without explicit parameters was read; the flag is
    // cleared at the end, so a second call has no effect.
    if (!p->lab_pending) return;
    const JP2_Image *image = decoder->image;
    auto bits = [&](uint32_t c) -> uint32_t {
        if (c >= image->Csiz || !image->depth) return 8;
        // A depth may be stored as a negative number; only its magnitude counts here, so -8 and 8
        // both give 8 bits.
        const int32_t d = image->depth[c];
        return uint32_t(d < 0 ? -d : d);
    };
    const uint32_t d1 = bits(1), d2 = bits(2);
    p->lab = {100, 0, 170, uint32_t(1) << (d1 - 1), 200, uint32_t(1) << (d2 - 1), 0x00443530};
    p->lab_default = 1;
    p->lab_pending = 0;
}
