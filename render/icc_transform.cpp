/*
 * Converts 8-bit grey or RGB samples to sRGB bytes with the tone curves and colorants of an ICC
 * profile. Creation checks the header, finds the tags within the profile's bounds and works out
 * lookup tables in one block kept in transform->state, so applying no longer reads the profile.
 * Grey needs a single 256-entry table; RGB passes through three input curves, a 3 by 3 matrix and
 * a 4096-entry output table. A profile that does not suit gives JPM_ICC_NO_TRANSFORM, and the
 * destroy calls return the block.
 */
#include "render/icc_transform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sdk/core/big_endian.h"
#include "sdk/core/icc_profile.h"

namespace {

constexpr uint32_t kHeaderBytes = 128;
// The four bytes between the header and this offset hold the tag count.
constexpr uint32_t kTagTableStart = 132;
constexpr uint32_t kTagEntryBytes = 12;
constexpr uint32_t kClassOffset = 12;
constexpr uint32_t kConnectionOffset = 20;
constexpr uint32_t kSignatureOffset = 36;
constexpr uint32_t kCurveHeaderBytes = 12;  // type, reserved, entry count
constexpr uint32_t kXyzTagBytes = 20;       // type, reserved, X, Y, Z
constexpr uint32_t kTableSize = 256;        // one entry per 8-bit input sample
constexpr uint32_t kLinearMax = 4095;       // linear light index range of the output table
// Linear light up to this value is encoded by the straight segment of the sRGB curve, above it by
// the power segment.
constexpr double kSrgbLinearLimit = 0.0031308;
constexpr double kS15Fixed16 = 65536.0;
constexpr double kU8Fixed8 = 256.0;
constexpr double kCurveEntryMax = 65535.0;

// D50 XYZ to linear sRGB.
constexpr double kXyzToSrgb[3][3] = {
    {3.1337, -1.6173, -0.4907}, {-0.9785, 1.9162, 0.0334}, {0.0720, -0.2290, 1.4056}};

// The transform's own allocator where its caller set one, else the C heap.
void *TableAlloc(const JPM_ICC_Transform *transform, size_t size) {
    // The caller's functions count only as a pair. TableFree makes the same test, so the two
    // pointers must stay unchanged from creation to destruction, or a block would go back to the
    // wrong heap.
    return transform->table_alloc && transform->table_free ? transform->table_alloc(size)
                                                           : std::malloc(size);
}

void TableFree(const JPM_ICC_Transform *transform, void *block) {
    if (transform->table_alloc && transform->table_free)
        transform->table_free(block);
    else
        std::free(block);
}

enum class Kind { Grey, Rgb };

struct GrayState {
    uint8_t table[kTableSize];
};

// Floats and a 4096-step output table keep the light values finer than 8 bits through the matrix;
// rounding to a byte happens once, in encode.
struct RgbState {
    float curves[3][kTableSize];  // linear light 0 .. 1 per input sample
    double matrix[3][3];          // output channel by input colorant, scaled to kLinearMax
    uint8_t encode[kLinearMax + 1];
    // The largest pixel count one apply call accepts, fixed at creation.
    uint32_t capacity;
};

// The profile bytes with the length the caller vouches for; every read is bounded by it.
struct Profile {
    const uint8_t *bytes;
    uint32_t length;
};

// Data of the first tag with that signature, checked to lie within the profile; null if absent
// or out of bounds.
const uint8_t *FindTag(const Profile &p, uint32_t signature, uint32_t *size) {
    // Reads at byte 128 and subtracts 132 from the length, so AcceptHeader must have passed first:
    // it guarantees at least 132 bytes.
    const uint32_t count = JPM_BE_Get32(p.bytes + kHeaderBytes);
    // Dividing the room left avoids multiplying an unchecked count. A profile of 240 bytes has
    // room for (240 - 132) / 12 = 9 entries.
    if (count > (p.length - kTagTableStart) / kTagEntryBytes) return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = p.bytes + kTagTableStart + uint64_t(i) * kTagEntryBytes;
        if (JPM_BE_Get32(entry) != signature) continue;
        const uint64_t offset = JPM_BE_Get32(entry + 4);
        const uint64_t tag_size = JPM_BE_Get32(entry + 8);
        // Both values are held in 64 bits, so the sum of two 32-bit fields cannot wrap past the
        // test. The first entry with the signature decides; a later duplicate is not tried.
        if (offset + tag_size > p.length) return nullptr;
        *size = uint32_t(tag_size);
        return p.bytes + offset;
    }
    return nullptr;
}

// A 'curv' tag whose entries fit within its size; null otherwise (also for 'para' curves).
const uint8_t *FindCurve(const Profile &p, const char (&name)[5]) {
    uint32_t size = 0;
    const uint8_t *tag = FindTag(p, JPM_ICC_Signature(name), &size);
    if (!tag || size < kCurveHeaderBytes) return nullptr;
    if (JPM_BE_Get32(tag) != JPM_ICC_Signature("curv")) return nullptr;
    const uint64_t entries = JPM_BE_Get32(tag + 8);
    // Each entry is two bytes, so a curve of 256 entries needs a tag of 524 bytes. SampleCurve
    // depends on this test and makes none of its own.
    if (kCurveHeaderBytes + 2 * entries > size) return nullptr;
    return tag;
}

const uint8_t *FindXyz(const Profile &p, const char (&name)[5]) {
    uint32_t size = 0;
    const uint8_t *tag = FindTag(p, JPM_ICC_Signature(name), &size);
    if (!tag || size < kXyzTagBytes) return nullptr;
    if (JPM_BE_Get32(tag) != JPM_ICC_Signature("XYZ ")) return nullptr;
    return tag;
}

void WriteDisplayNote() {
    std::fputs(
        "NOTE!! Technically, this profile is a Display profile, not an\n"
        "Input Profile, and thus is not a valid Restricted ICC profile.\n"
        "However, it is quite possible that this profile is usable as\n"
        "a Restricted ICC profile, so this code will ignore this state\n"
        "and proceed with processing.\n\n",
        stdout);
}

// The header test shared by both kinds: an input (or display) profile over XYZ with a tag
// table that fits.
bool AcceptHeader(const Profile &p) {
    // Comes first because the reads below and the arithmetic in FindTag need these bytes. The
    // profile's own colour space is not looked at; the tags found later decide whether it serves
    // as grey or RGB.
    if (!p.bytes || p.length < kTagTableStart) return false;
    const uint32_t device_class = JPM_BE_Get32(p.bytes + kClassOffset);
    if (device_class == JPM_ICC_Signature("mntr")) WriteDisplayNote();
    if (JPM_BE_Get32(p.bytes + kSignatureOffset) != JPM_ICC_Signature("acsp")) return false;
    if (device_class != JPM_ICC_Signature("scnr") && device_class != JPM_ICC_Signature("mntr")) {
        return false;
    }
    return JPM_BE_Get32(p.bytes + kConnectionOffset) == JPM_ICC_Signature("XYZ ");
}

// Samples a checked 'curv' tag at the 256 input values, in linear light 0 .. 1.
void SampleCurve(const uint8_t *curve, float *table) {
    const uint32_t count = JPM_BE_Get32(curve + 8);
    const uint8_t *entries = curve + kCurveHeaderBytes;
    constexpr double last = kTableSize - 1;
    for (uint32_t i = 0; i < kTableSize; ++i) {
        const double x = i / last;
        double v = x;  // no entries: identity
        if (count == 1) {
            // A single entry is a gamma in 8.8 fixed point, not a sample: 563 stands for 563 /
            // 256, about 2.2.
            v = std::pow(x, JPM_BE_Get16(entries) / kU8Fixed8);
        } else if (count > 1) {
            // Spreads the 256 inputs over the entries. With 1024 entries, input 128 lands at 128 *
            // 1023 / 255 = 513.5, about halfway between entries 513 and 514.
            const double position = i * double(count - 1) / last;
            const uint32_t k = uint32_t(position);
            const double below = JPM_BE_Get16(entries + 2 * k) / kCurveEntryMax;
            v = below;
            // Input 255 lands exactly on the last entry, so this test also keeps the read of k + 1
            // inside the curve.
            if (position > k) {
                const double above = JPM_BE_Get16(entries + 2 * (k + 1)) / kCurveEntryMax;
                v = below + (above - below) * (position - k);
            }
        }
        table[i] = float(v);
    }
}

// Drops any fraction, so callers round first; here the encoders do that by adding 0.5 before the
// floor.
uint8_t ClampByte(double v) {
    return v <= 0 ? 0 : v >= UINT8_MAX ? UINT8_MAX : uint8_t(v);
}

// The straight sRGB segment scaled to bytes: 12.92 * 255 = 3294.6.
double EncodeLinear(double v) {
    return std::floor(3294.6 * v + 0.5);
}

// The power segment scaled to bytes: 1.055 * 255 = 269.025 and 0.055 * 255 = 14.025. At the limit
// 0.0031308 both segments round to 10, so they join without a step. Very small values come out
// negative, which ClampByte turns into 0.
double EncodePower(double v) {
    return std::floor(269.025 * std::pow(v, 1 / 2.4) - 14.025 + 0.5);
}

int CreateGray(JPM_ICC_Transform *transform, const Profile &p) {
    const uint8_t *curve = FindCurve(p, "kTRC");
    if (!curve) return JPM_ICC_NO_TRANSFORM;
    // Allocated after the curve is found, and nothing below can fail, so no error path has a block
    // to free.
    auto *state = static_cast<GrayState *>(TableAlloc(transform, sizeof(GrayState)));
    if (!state) return JPM_ICC_NO_TRANSFORM;
    float linear[kTableSize];
    SampleCurve(curve, linear);
    // Once past the linear segment's limit the power branch holds for the rest of the table.
    bool power = false;
    for (uint32_t i = 0; i < kTableSize; ++i) {
        power = power || linear[i] > kSrgbLinearLimit;
        state->table[i] = ClampByte(power ? EncodePower(linear[i]) : EncodeLinear(linear[i]));
    }
    transform->state = state;
    return 0;
}

// All six tags are required and looked up before the allocation. The curve and colorant arrays
// share the order red, green, blue with the matrix columns.
int CreateRgb(JPM_ICC_Transform *transform, const Profile &p, uint32_t capacity) {
    const uint8_t *curves[3] = {FindCurve(p, "rTRC"), FindCurve(p, "gTRC"), FindCurve(p, "bTRC")};
    const uint8_t *colorants[3] = {FindXyz(p, "rXYZ"), FindXyz(p, "gXYZ"), FindXyz(p, "bXYZ")};
    for (int c = 0; c < 3; ++c) {
        if (!curves[c] || !colorants[c]) return JPM_ICC_NO_TRANSFORM;
    }
    auto *state = static_cast<RgbState *>(TableAlloc(transform, sizeof(RgbState)));
    if (!state) return JPM_ICC_NO_TRANSFORM;
    for (int c = 0; c < 3; ++c) SampleCurve(curves[c], state->curves[c]);
    for (int o = 0; o < 3; ++o) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                // The cast to a signed type matters, as colorants may be negative: 0xFFFF8000 is
                // -32768, which gives -0.5.
                const auto fixed = int32_t(JPM_BE_Get32(colorants[c] + 8 + 4 * k));
                sum += kXyzToSrgb[o][k] * (fixed / kS15Fixed16);
            }
            // Scaled here so that applying yields a table index directly. Full input on all three
            // channels with colorants adding up to the D50 white (0.9642, 1, 0.8249) gives about
            // 4092.7 for red, index 4093 after rounding and byte 255.
            state->matrix[o][c] = kLinearMax * sum;
        }
    }
    // 0.0031308 * 4095 is 12.8, cut to 12: indexes 0 to 12 use the straight segment, 13 onwards
    // the power one.
    const auto linear_end = uint32_t(kSrgbLinearLimit * kLinearMax);
    for (uint32_t i = 0; i <= kLinearMax; ++i) {
        const double v = double(i) / kLinearMax;
        state->encode[i] = ClampByte(i <= linear_end ? EncodeLinear(v) : EncodePower(v));
    }
    state->capacity = capacity;
    transform->state = state;
    return 0;
}

// The allocator fields must be set beforehand, since they are used as found. A state left from an
// earlier creation is dropped without being freed, so destroy the transform before reusing it. On
// failure state is null and pixel_count 0.
int Create(Kind kind, JPM_ICC_Transform *transform, const uint8_t *profile, uint32_t length,
           uint32_t pixel_count) {
    if (!transform) return JPM_ICC_NO_TRANSFORM;
    transform->state = nullptr;
    transform->pixel_count = 0;
    const Profile p = {profile, length};
    if (!AcceptHeader(p)) return JPM_ICC_NO_TRANSFORM;
    const int result =
        kind == Kind::Grey ? CreateGray(transform, p) : CreateRgb(transform, p, pixel_count);
    if (result == 0) transform->pixel_count = pixel_count;
    return result;
}

// Serves both kinds, as each state is one plain block with nothing to destruct. Clearing the
// pointer makes a second call harmless and lets the apply calls refuse the transform.
int Destroy(JPM_ICC_Transform *transform) {
    if (transform && transform->state) {
        TableFree(transform, transform->state);
        transform->state = nullptr;
    }
    return 0;
}

}  // namespace

int JPM_ICC_Create_Gray_Transform(JPM_ICC_Transform *transform, uint8_t *profile,
                                  uint32_t profile_length, uint32_t pixel_count) {
    return Create(Kind::Grey, transform, profile, profile_length, pixel_count);
}

int JPM_ICC_Create_RGB_Transform(JPM_ICC_Transform *transform, uint8_t *profile,
                                 uint32_t profile_length, uint32_t pixel_count) {
    return Create(Kind::Rgb, transform, profile, profile_length, pixel_count);
}

// The transform must come from the grey creation: state carries no mark of its kind and is cast
// unchecked. Output may be the input buffer, since each byte depends on its own input alone. Null
// buffers are accepted for a count of 0.
int JPM_ICC_Apply_Gray_Transform(JPM_ICC_Transform *transform, const uint8_t *input,
                                 uint8_t *output, uint32_t count) {
    if (!transform || !transform->state || (count && (!input || !output))) {
        return JPM_ICC_NO_TRANSFORM;
    }
    const auto *state = static_cast<const GrayState *>(transform->state);
    for (uint32_t i = 0; i < count; ++i) output[i] = state->table[input[i]];
    return 0;
}

// Each pointer addresses the first sample of its channel and advances by three bytes per pixel, so
// a packed buffer is passed as base, base + 1 and base + 2. The state must come from the RGB
// creation. A count above its capacity is refused as a whole, with nothing converted.
int JPM_ICC_Apply_RGB_Transform(JPM_ICC_Transform *transform, const uint8_t *in_r,
                                const uint8_t *in_g, const uint8_t *in_b, uint8_t *out_r,
                                uint8_t *out_g, uint8_t *out_b, uint32_t count) {
    if (!transform || !transform->state) return JPM_ICC_NO_TRANSFORM;
    const auto *state = static_cast<const RgbState *>(transform->state);
    if (count > state->capacity) return JPM_ICC_NO_TRANSFORM;
    if (count && (!in_r || !in_g || !in_b || !out_r || !out_g || !out_b)) {
        return JPM_ICC_NO_TRANSFORM;
    }
    constexpr uint32_t kStep = 3;  // interleaved pixels
    uint8_t *out[3] = {out_r, out_g, out_b};
    // The index is 64 bits wide because three times a 32-bit count may not fit in 32.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = kStep * i;
        const double linear[3] = {state->curves[0][in_r[at]], state->curves[1][in_g[at]],
                                  state->curves[2][in_b[at]]};
        uint8_t result[3];
        for (int o = 0; o < 3; ++o) {
            const double v =
                std::floor(state->matrix[o][0] * linear[0] + state->matrix[o][1] * linear[1] +
                           state->matrix[o][2] * linear[2] + 0.5);
            // Colours outside sRGB give values below 0 or above 4095; clamping before the cast
            // keeps the index within encode.
            const uint32_t index = v <= 0 ? 0 : v >= kLinearMax ? kLinearMax : uint32_t(v);
            result[o] = state->encode[index];
        }
        // Stored only after all three results exist, so converting in place does not overwrite a
        // channel that is still to be read.
        for (int o = 0; o < 3; ++o) out[o][at] = result[o];
    }
    return 0;
}

int JPM_ICC_Destroy_Gray_Transform(JPM_ICC_Transform *transform) {
    return Destroy(transform);
}

int JPM_ICC_Destroy_RGB_Transform(JPM_ICC_Transform *transform) {
    return Destroy(transform);
}
