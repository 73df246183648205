// ICC profile header and tag-table reader of the SDK (ICC.1 7.2 header, 7.3 tag table): decides
// whether a profile can be used, the channel count of its data colour space, and whether it is
// a restricted input profile (monochrome or three-component matrix-based, ISO/IEC 15444-1
// I.3.2), the only kind the library converts.
#pragma once

#include <cstdint>

// The profile header, read big-endian field by field in the order of the ICC header.
struct JPM_ICC_Header {
    uint32_t profile_size;
    uint32_t cmm_type;
    uint32_t version;
    uint32_t device_class;      // signature: "scnr" input, "mntr" display, ...
    uint32_t color_space;       // data colour space signature
    uint32_t connection_space;  // "XYZ " or "Lab "
    uint16_t date_time[6];      // year, month, day, hours, minutes, seconds
    uint32_t file_signature;    // "acsp"
    uint32_t primary_platform;
    uint32_t flags;
    uint32_t device_manufacturer;
    uint32_t device_model;
    uint64_t device_attributes;
    uint32_t rendering_intent;
    uint32_t illuminant[3];  // s15Fixed16 X, Y, Z
    uint32_t creator;
    uint8_t profile_id[16];  // bytes 84 to 99 as they are
};

// A four-character signature as the big-endian 32-bit value it is stored as.
constexpr uint32_t JPM_ICC_Signature(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Reads profile[0 .. length - 1] (length: the bytes actually at hand) into the header record and
// sets *restricted (1 or 0) and *channels. Refused with JPM_ERR_BAD_ICC_PROFILE: a null profile,
// fewer than 128 bytes, a size field above the length, an unknown data colour space, a
// connection space other than "XYZ " and "Lab ", a file signature other than "acsp", and, for a
// restricted candidate, a tag table that does not fit in the length. Both outputs are 0 first
// and stay 0 on failure; the header record is then partly filled. Any of the three out pointers
// may be null. The profile is only read, never past the length.
int JPM_ICC_Parse_Profile(JPM_ICC_Header *header, const uint8_t *profile, uint64_t length,
                          int *restricted, int *channels);
