#include "jp2/common/icc_check.h"

#include <iterator>

#include "jp2_codec.h"
#include "jp2_icc.h"
#include "sdk/core/big_endian.h"

namespace {

constexpr uint64_t kHeaderBytes = 128;
constexpr uint64_t kTagTableStart = 132;  // after the 4-byte tag count
constexpr uint64_t kTagEntryBytes = 12;   // signature, offset, size

struct ColorSpaceEntry {
    uint32_t signature;
    int32_t channels;
    bool may_be_restricted;
};

// Data colour spaces (ICC.1 7.2.6) with their channel counts; only one- and three-channel spaces
// can belong to a restricted profile.
constexpr ColorSpaceEntry kColorSpaces[] = {
    {JP2_ICC_Signature("GRAY"), 1, true},   {JP2_ICC_Signature("RGB "), 3, true},
    {JP2_ICC_Signature("CMY "), 3, true},   {JP2_ICC_Signature("3CLR"), 3, true},
    {JP2_ICC_Signature("XYZ "), 3, true},   {JP2_ICC_Signature("Lab "), 3, true},
    {JP2_ICC_Signature("Luv "), 3, true},   {JP2_ICC_Signature("YCbr"), 3, true},
    {JP2_ICC_Signature("Yxy "), 3, true},   {JP2_ICC_Signature("HSV "), 3, true},
    {JP2_ICC_Signature("HLS "), 3, true},   {JP2_ICC_Signature("CMYK"), 4, false},
    {JP2_ICC_Signature("2CLR"), 2, false},  {JP2_ICC_Signature("4CLR"), 4, false},
    {JP2_ICC_Signature("5CLR"), 5, false},  {JP2_ICC_Signature("6CLR"), 6, false},
    {JP2_ICC_Signature("7CLR"), 7, false},  {JP2_ICC_Signature("8CLR"), 8, false},
    {JP2_ICC_Signature("9CLR"), 9, false},  {JP2_ICC_Signature("ACLR"), 10, false},
    {JP2_ICC_Signature("BCLR"), 11, false}, {JP2_ICC_Signature("CCLR"), 12, false},
    {JP2_ICC_Signature("DCLR"), 13, false}, {JP2_ICC_Signature("ECLR"), 14, false},
    {JP2_ICC_Signature("FCLR"), 15, false},
};

// The six tags of a three-component matrix-based profile, one bit each.
constexpr uint32_t kMatrixTags[] = {
    JP2_ICC_Signature("rXYZ"), JP2_ICC_Signature("gXYZ"), JP2_ICC_Signature("bXYZ"),
    JP2_ICC_Signature("rTRC"), JP2_ICC_Signature("gTRC"), JP2_ICC_Signature("bTRC"),
};
constexpr uint32_t kAllMatrixTags = (1u << std::size(kMatrixTags)) - 1;

// Reads the header fields, bytes 0 to 99, into the record (ICC.1 7.2); bytes 100 to 127 are
// reserved.
void ReadHeader(JP2_ICC_Header *h, const uint8_t *p) {
    h->profile_size = JPM_BE_Get32(p + 0);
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

const ColorSpaceEntry *FindColorSpace(uint32_t signature) {
    for (const ColorSpaceEntry &e : kColorSpaces) {
        if (e.signature == signature) return &e;
    }
    return nullptr;
}

// Scans the tag table of a restricted candidate. Sets *restricted when a grey profile has
// "kTRC" or a three-component one has all six matrix and curve tags. The count is checked
// against the bytes after the table start by division, so no product can overflow.
int32_t ScanTags(const uint8_t *profile, uint64_t length, int32_t channels, int32_t *restricted) {
    if (length < kTagTableStart) return JP2_ERR_ICC_PROFILE;
    const uint32_t count = JPM_BE_Get32(profile + kHeaderBytes);
    if (count > (length - kTagTableStart) / kTagEntryBytes) return JP2_ERR_ICC_PROFILE;

    uint32_t seen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t tag = JPM_BE_Get32(profile + kTagTableStart + uint64_t(i) * kTagEntryBytes);
        if (channels == 1) {
            if (tag == JP2_ICC_Signature("kTRC")) {
                *restricted = 1;
                return 0;
            }
            continue;
        }
        for (uint32_t k = 0; k < std::size(kMatrixTags); ++k) {
            if (tag == kMatrixTags[k]) seen |= 1u << k;
        }
        if (seen == kAllMatrixTags) {
            *restricted = 1;
            return 0;
        }
    }
    return 0;
}

}  // namespace

int32_t JP2_ICC_CheckHeader(JP2_ICC_Header *header, const uint8_t *profile, uint64_t length,
                            int32_t *restricted, int32_t *channels) {
    *restricted = 0;
    *channels = 0;
    *header = {};
    if (profile == nullptr || length < kHeaderBytes) return JP2_ERR_ICC_PROFILE;
    ReadHeader(header, profile);
    if (header->profile_size > length) return JP2_ERR_ICC_PROFILE;

    bool candidate = header->device_class == JP2_ICC_Signature("scnr");
    const ColorSpaceEntry *space = FindColorSpace(header->color_space);
    if (space == nullptr) return JP2_ERR_ICC_PROFILE;
    candidate = candidate && space->may_be_restricted;

    if (header->connection_space == JP2_ICC_Signature("Lab ")) {
        candidate = false;
    } else if (header->connection_space != JP2_ICC_Signature("XYZ ")) {
        return JP2_ERR_ICC_PROFILE;
    }
    if (header->file_signature != JP2_ICC_Signature("acsp")) return JP2_ERR_ICC_PROFILE;

    int32_t is_restricted = 0;
    if (candidate) {
        const int32_t result = ScanTags(profile, length, space->channels, &is_restricted);
        if (result != 0) return result;
    }
    *restricted = is_restricted;
    *channels = space->channels;
    return 0;
}

int32_t JP2_General_CheckICC(const uint8_t *profile, uint32_t length, int32_t *usable,
                             int32_t *restricted, int32_t *channels) {
    if (usable == nullptr || restricted == nullptr || channels == nullptr) {
        return JP2_ERR_NULL_POINTER;
    }
    *usable = 0;
    JP2_ICC_Header header;
    const int32_t result = JP2_ICC_CheckHeader(&header, profile, length, restricted, channels);
    if (result != 0) return result;
    const uint32_t space = header.color_space;
    *usable = *restricted != 0 || space == JP2_ICC_Signature("GRAY") ||
              space == JP2_ICC_Signature("RGB ") || space == JP2_ICC_Signature("YCbr");
    return 0;
}
