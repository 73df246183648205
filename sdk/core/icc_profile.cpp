#include "sdk/core/icc_profile.h"

#include "jpm_codes.h"
#include "sdk/core/big_endian.h"

namespace {

constexpr uint64_t kHeaderSize = 128;
constexpr uint64_t kTagCountSize = 4;
constexpr uint64_t kTagEntrySize = 12;  // signature, offset, size

// Data colour spaces of ICC.1 with their channel counts. Only spaces of one or three channels
// can belong to a restricted profile.
struct SpaceRow {
    const char *signature;
    int channels;
};

constexpr SpaceRow kSpaces[] = {
    {"GRAY", 1},  {"RGB ", 3},  {"CMY ", 3},  {"3CLR", 3},  {"XYZ ", 3}, {"Lab ", 3},  {"Luv ", 3},
    {"YCbr", 3},  {"Yxy ", 3},  {"HSV ", 3},  {"HLS ", 3},  {"CMYK", 4}, {"4CLR", 4},  {"2CLR", 2},
    {"5CLR", 5},  {"6CLR", 6},  {"7CLR", 7},  {"8CLR", 8},  {"9CLR", 9}, {"ACLR", 10}, {"BCLR", 11},
    {"CCLR", 12}, {"DCLR", 13}, {"ECLR", 14}, {"FCLR", 15},
};

// The colorant and tone-curve tags of a three-component matrix-based profile.
constexpr const char *kMatrixTags[] = {"rTRC", "gTRC", "bTRC", "rXYZ", "gXYZ", "bXYZ"};
constexpr unsigned kAllMatrixTags = (1u << 6) - 1;

uint32_t Signature(const char *s) {
    return JPM_BE_Get32(reinterpret_cast<const uint8_t *>(s));
}

// The channel count of a data colour space, 0 when the space is unknown; *may_restrict tells
// whether a restricted profile can have it.
int SpaceChannels(uint32_t space, bool *may_restrict) {
    for (const SpaceRow &row : kSpaces) {
        if (Signature(row.signature) == space) {
            *may_restrict = row.channels == 1 || row.channels == 3;
            return row.channels;
        }
    }
    return 0;
}

void ReadHeaderFields(JPM_ICC_Header *h, const uint8_t *p) {
    h->profile_size = JPM_BE_Get32(p);
    h->cmm_type = JPM_BE_Get32(p + 4);
    h->version = JPM_BE_Get32(p + 8);
    h->device_class = JPM_BE_Get32(p + 12);
    h->color_space = JPM_BE_Get32(p + 16);
    h->connection_space = JPM_BE_Get32(p + 20);
    for (int i = 0; i < 6; ++i) h->date_time[i] = JPM_BE_Get16(p + 24 + 2 * i);
    h->file_signature = JPM_BE_Get32(p + 36);
    h->primary_platform = JPM_BE_Get32(p + 40);
    h->flags = JPM_BE_Get32(p + 44);
    h->device_manufacturer = JPM_BE_Get32(p + 48);
    h->device_model = JPM_BE_Get32(p + 52);
    h->device_attributes = JPM_BE_Get64(p + 56);
    h->rendering_intent = JPM_BE_Get32(p + 64);
    for (int i = 0; i < 3; ++i) h->illuminant[i] = JPM_BE_Get32(p + 68 + 4 * i);
    h->creator = JPM_BE_Get32(p + 80);
    for (int i = 0; i < 16; ++i) h->profile_id[i] = p[84 + i];
}

// Whether the tag table names the tags of a restricted profile of that channel count. The
// count is bounded by the bytes after the count itself, so the table is never read past length.
int HasRestrictedTags(const uint8_t *profile, uint64_t length, int channels, bool *found) {
    *found = false;
    if (length < kHeaderSize + kTagCountSize) return JPM_ERR_BAD_ICC_PROFILE;
    const uint64_t count = JPM_BE_Get32(profile + kHeaderSize);
    if (count > (length - kHeaderSize - kTagCountSize) / kTagEntrySize) {
        return JPM_ERR_BAD_ICC_PROFILE;
    }
    const uint8_t *entry = profile + kHeaderSize + kTagCountSize;
    unsigned seen = 0;
    for (uint64_t i = 0; i < count && !*found; ++i, entry += kTagEntrySize) {
        const uint32_t tag = JPM_BE_Get32(entry);
        if (channels == 1) {
            *found = tag == JPM_ICC_Signature("kTRC");
            continue;
        }
        for (unsigned k = 0; k < 6; ++k) {
            if (tag == Signature(kMatrixTags[k])) seen |= 1u << k;
        }
        *found = seen == kAllMatrixTags;
    }
    return 0;
}

}  // namespace

int JPM_ICC_Parse_Profile(JPM_ICC_Header *header, const uint8_t *profile, uint64_t length,
                          int *restricted, int *channels) {
    JPM_ICC_Header local;
    JPM_ICC_Header *h = header ? header : &local;
    if (restricted) *restricted = 0;
    if (channels) *channels = 0;
    *h = {};
    if (!profile || length < kHeaderSize) return JPM_ERR_BAD_ICC_PROFILE;

    h->profile_size = JPM_BE_Get32(profile);
    if (h->profile_size > length) return JPM_ERR_BAD_ICC_PROFILE;
    ReadHeaderFields(h, profile);

    bool candidate = h->device_class == JPM_ICC_Signature("scnr");
    bool may_restrict = false;
    const int count = SpaceChannels(h->color_space, &may_restrict);
    if (count == 0) return JPM_ERR_BAD_ICC_PROFILE;
    candidate = candidate && may_restrict;
    if (h->connection_space == JPM_ICC_Signature("Lab ")) {
        candidate = false;
    } else if (h->connection_space != JPM_ICC_Signature("XYZ ")) {
        return JPM_ERR_BAD_ICC_PROFILE;
    }
    if (h->file_signature != JPM_ICC_Signature("acsp")) return JPM_ERR_BAD_ICC_PROFILE;

    bool found = false;
    if (candidate) {
        const int result = HasRestrictedTags(profile, length, count, &found);
        if (result != 0) return result;
    }
    if (restricted) *restricted = found ? 1 : 0;
    if (channels) *channels = count;
    return 0;
}
