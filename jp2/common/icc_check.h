// ICC profile header and tag-table check shared by the JPEG 2000 compressor and decompressor
// (ICC.1 7.2 header, 7.3 tag table; restricted profiles after ISO/IEC 15444-1 I.3.2).
#pragma once

#include <cstdint>

// The 128-byte ICC profile header, read big-endian field by field.
struct JP2_ICC_Header {
    uint32_t profile_size;
    uint32_t cmm_type;
    uint32_t version;
    uint32_t device_class;      // signature, e.g. "scnr", "mntr"
    uint32_t color_space;       // data colour space signature
    uint32_t connection_space;  // profile connection space: "XYZ " or "Lab "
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
constexpr uint32_t JP2_ICC_Signature(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Fills the header record from profile[0 .. length - 1] and decides the channel count of the
// data colour space and whether the profile is restricted: input class ("scnr"), XYZ connection
// space, and either grey with a "kTRC" tag or three components with the rXYZ/gXYZ/bXYZ and
// rTRC/gTRC/bTRC tags. Returns 0 or JP2_ERR_ICC_PROFILE; both outputs are 0 on failure. The
// record and output pointers must be valid; a null profile is refused. The profile bytes are
// only read, never past the given length.
int32_t JP2_ICC_CheckHeader(JP2_ICC_Header *header, const uint8_t *profile, uint64_t length,
                            int32_t *restricted, int32_t *channels);
