// Tier-1 decoder against the encoder's bit-plane loop and the test-only Annex D decoder: every
// style combination the encoder codes, block shapes from 1 x 1 to 64 x 64 and the long thin
// ones, all orientations, every truncation point; then the MQ decoder against the MQ encoder,
// raw bits, segment routing, dequantisation and hostile bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../encoder/tier1_test_job.h"
#include "jp2/decoder/mq_decoder.h"
#include "jp2/decoder/tier1_decoder.h"
#include "jp2/encoder/mq_encoder.h"
#include "jp2_codec.h"

namespace {

using sbtest::Tier1Options;
using sbtest::Tier1Result;

// Decodes with our decoder on exact-size stores and buffers; int output unless step is set.
struct OurDecode {
    std::vector<int32_t> ints;
    std::vector<float> floats;
    JP2_Tier1DecodeResult result{};
};

struct DecodeSetup {
    uint32_t w = 0, h = 0;
    int orientation = 0;
    sbtest::Tier1Styles styles;
    bool bypass = false;
    uint32_t planes = 0, roi_shift = 0;
    int32_t passes = 0;
    bool float_output = false;
    float step = 1.0f;
};

OurDecode Decode(const DecodeSetup &s, const std::vector<uint8_t> &bytes,
                 const std::vector<uint32_t> &segments) {
    static const sbtest::Tier1Tables tables;
    std::vector<uint32_t> work(JP2_Tier1_DecodeWorkWords(s.w, s.h), 0xDEADBEEF);
    const size_t values = JP2_Tier1_DecodeCoefficients(s.w, s.h);
    OurDecode out;
    out.ints.assign(values, 0x5A5A5A5A);
    out.floats.assign(values, -12345.0f);
    // Exact-size copies, so that any read past the bytes or the list shows under the sanitizer.
    std::vector<uint8_t> data(bytes);
    std::vector<uint32_t> lengths(segments);
    JP2_Tier1DecodeJob job{};
    job.work = work.data();
    job.width = s.w;
    job.height = s.h;
    job.zero_coding = tables.ZeroCoding(s.orientation);
    job.sign_table = tables.sign;
    job.data = data.empty() ? nullptr : data.data();
    job.available = int32_t(data.size());
    job.passes = s.passes;
    job.segment_lengths = lengths.empty() ? nullptr : lengths.data();
    job.segment_count = uint32_t(lengths.size());
    job.planes = s.planes;
    job.roi_shift = s.roi_shift;
    job.bypass = s.bypass;
    job.reset = s.styles.reset;
    job.terminate_all = s.styles.terminate_all;
    job.vertically_causal = s.styles.vertically_causal;
    job.segmentation_symbols = s.styles.segmentation;
    job.int_output = out.ints.data();
    job.float_output = s.float_output ? out.floats.data() : nullptr;
    job.step = s.step;
    out.result = JP2_Tier1_DecodeJob(job);
    return out;
}

// The decode of a block the encoder coded with options o.
DecodeSetup SetupOf(uint32_t w, uint32_t h, const Tier1Options &o, uint32_t planes,
                    uint32_t passes) {
    DecodeSetup s;
    s.w = w;
    s.h = h;
    s.orientation = o.orientation;
    s.styles = o.styles;
    s.planes = planes;
    s.passes = int32_t(passes);
    return s;
}

uint32_t Magnitude(int64_t v) {
    return uint32_t(v < 0 ? -v : v);
}

// The segments of the first `passes` passes and their byte total.
std::vector<uint32_t> SegmentsOf(const Tier1Result &r, const Tier1Options &o, uint32_t passes,
                                 size_t length) {
    if (!o.styles.terminate_all) return {uint32_t(length)};
    return std::vector<uint32_t>(r.segments.begin(), r.segments.begin() + passes);
}

// Our values after `passes` passes against the test decoder's: equal signs, and our magnitude is
// the decoded bits plus the midpoint bit just below the last plane decided (none at plane 0).
void ExpectMatchesOracle(uint32_t w, uint32_t h, const Tier1Options &o, const Tier1Result &r,
                         uint32_t passes) {
    const size_t length = passes == r.passes ? r.bytes.size() : r.rates[r.passes - passes];
    const std::vector<uint8_t> bytes(r.bytes.begin(), r.bytes.begin() + length);
    const std::vector<uint32_t> segments = SegmentsOf(r, o, passes, length);
    sbtest::Tier1TestDecoder oracle(w, h, o.orientation, o.styles);
    oracle.Decode(r.planes, passes, bytes.data(), bytes.size(), segments);
    const OurDecode ours = Decode(SetupOf(w, h, o, r.planes, passes), bytes, segments);
    ASSERT_EQ(ours.result.passes_decoded, passes);
    for (uint32_t y = 0; y < (h + 3) / 4 * 4; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t v = ours.ints[size_t(y) * w + x];
            if (y >= h) {
                ASSERT_EQ(v, 0) << "row below the block " << y;
                continue;
            }
            const int64_t t = oracle.Value(x, y);
            ASSERT_EQ(v == 0, t == 0) << x << "," << y << " after " << passes;
            if (v == 0) continue;
            ASSERT_EQ(v < 0, t < 0) << x << "," << y;
            const uint32_t d = Magnitude(v) - Magnitude(t);
            if (d == 0) {
                ASSERT_EQ(ours.result.last_plane, 0) << x << "," << y << " no midpoint";
            } else {
                ASSERT_EQ(d & (d - 1), 0u) << x << "," << y << " midpoint not one bit";
                ASSERT_EQ(Magnitude(t) & (2 * d - 1), 0u) << x << "," << y;
            }
        }
    }
}

void ExpectRoundTrip(uint32_t w, uint32_t h, const std::vector<int32_t> &values,
                     const Tier1Options &o, bool every_prefix) {
    const Tier1Result r = sbtest::CodeBlock(w, h, values, o);
    ASSERT_GE(r.status, 0);
    if (r.passes == 0) return;
    const std::vector<uint32_t> segments = SegmentsOf(r, o, r.passes, r.bytes.size());
    const OurDecode full = Decode(SetupOf(w, h, o, r.planes, r.passes), r.bytes, segments);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(full.ints[i], values[i]) << "sample " << i << " of " << w << "x" << h;
    }
    const uint32_t first = every_prefix ? 1 : r.passes;
    for (uint32_t p = first; p <= r.passes; ++p) ExpectMatchesOracle(w, h, o, r, p);
}

sbtest::Tier1Styles StylesOf(uint32_t bits) {
    sbtest::Tier1Styles s;
    s.reset = bits & 1;
    s.terminate_all = bits & 2;
    s.vertically_causal = bits & 4;
    s.segmentation = bits & 8;
    return s;
}

struct Shape {
    uint32_t w, h;
};

TEST(Tier1Decoder, EveryStyleShapeAndOrientationAtEveryTruncation) {
    const Shape shapes[] = {{1, 1},  {1, 2},   {3, 1},   {5, 3},   {2, 2},    {7, 9},   {4, 4},
                            {16, 5}, {13, 17}, {32, 32}, {64, 64}, {1024, 4}, {4, 1024}};
    std::mt19937 rng(17);
    for (uint32_t bits = 0; bits < 16; ++bits) {
        for (const Shape &shape : shapes) {
            for (int orientation = 0; orientation < 3; ++orientation) {
                Tier1Options o;
                o.styles = StylesOf(bits);
                o.predictable = (bits + uint32_t(orientation)) % 2;
                o.orientation = orientation;
                const auto values = sbtest::RandomBlock(rng, shape.w, shape.h, 12);
                const bool big = uint64_t(shape.w) * shape.h > 1024;
                SCOPED_TRACE(testing::Message() << "styles " << bits << " " << shape.w << "x"
                                                << shape.h << " orientation " << orientation);
                ExpectRoundTrip(shape.w, shape.h, values, o, !big || orientation == 0);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Region of interest: the planes above the background's are decoded and shifted back down,
// background magnitudes below 2^s are left as they are.
TEST(Tier1Decoder, RoiShiftedCoefficientsComeBackDown) {
    std::mt19937 rng(5);
    for (uint32_t s : {1u, 4u, 9u}) {
        const uint32_t w = 11, h = 6;
        std::vector<int32_t> coded(w * h), expected(w * h);
        for (size_t i = 0; i < coded.size(); ++i) {
            const bool inside = rng() % 3 == 0;
            int32_t m = int32_t(rng() % (inside ? 200u : (1u << s)));
            if (inside) m = m + 1;
            const int32_t sign = (rng() & 1) ? -1 : 1;
            expected[i] = sign * m;
            coded[i] = sign * (inside ? m << s : m);
        }
        const Tier1Result r = sbtest::CodeBlock(w, h, coded, {});
        ASSERT_GT(r.passes, 0u);
        DecodeSetup d;
        d.w = w;
        d.h = h;
        d.planes = r.planes - s;
        d.roi_shift = s;
        d.passes = int32_t(r.passes);
        const OurDecode out = Decode(d, r.bytes, {uint32_t(r.bytes.size())});
        for (size_t i = 0; i < coded.size(); ++i) ASSERT_EQ(out.ints[i], expected[i]) << s << i;
        d.float_output = true;
        d.step = 0.25f;
        const OurDecode f = Decode(d, r.bytes, {uint32_t(r.bytes.size())});
        for (size_t i = 0; i < coded.size(); ++i) {
            // After plane 0 the background lies half a step above its magnitude; inside the
            // region the s planes below were decoded too, so the interval left open is 2^-s
            // of a step and the value is the magnitude itself.
            const double m = Magnitude(expected[i]);
            const bool inside = Magnitude(coded[i]) != Magnitude(expected[i]);
            const double mid = m == 0 ? 0.0 : inside ? m : m + 0.5;
            const double want = (expected[i] < 0 ? -1 : 1) * mid * 0.25;
            ASSERT_FLOAT_EQ(f.floats[i], float(want)) << s << " " << i;
        }
    }
}

// No pass, or a first segment with no byte while the lengths promise more: w x h zeros.
TEST(Tier1Decoder, NothingToDecodeGivesZeros) {
    struct Case {
        int32_t passes;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> segments;
        bool float_output;
    };
    const Case cases[] = {
        {0, {0x12, 0x34}, {2}, false},
        {-1, {0x12, 0x34}, {2}, true},
        {1, {}, {5}, false},  // the segment promises 5 bytes, none are there
    };
    for (const Case &c : cases) {
        DecodeSetup s;
        s.w = 5;
        s.h = 3;
        s.planes = 4;
        s.passes = c.passes;
        s.float_output = c.float_output;
        const OurDecode out = Decode(s, c.bytes, c.segments);
        for (size_t i = 0; i < size_t(s.w) * 4; ++i) {
            if (c.float_output) {
                ASSERT_EQ(out.floats[i], 0.0f) << c.passes;
            } else {
                ASSERT_EQ(out.ints[i], 0) << c.passes;
            }
        }
        EXPECT_EQ(out.result.passes_decoded, 0u);
    }
}

// Float reconstruction: the midpoint of the interval left open, with the half step below plane 0
// only for coefficients decided there.
TEST(Tier1Decoder, FloatDequantisationUsesTheLastPlane) {
    std::vector<uint32_t> coefficients(JP2_Tier1_DecodeCoefficients(2, 1), 0);
    coefficients[0] = 6;                      // bits 110: significant at plane 2
    coefficients[4] = 3 | kJP2_T1DecSignBit;  // negative 11
    std::vector<float> out(8, -1.0f);
    JP2_Tier1_DequantFloat(out.data(), 2.0f, coefficients.data(), 2, 1, 0, 0);
    EXPECT_FLOAT_EQ(out[0], 12.0f);  // 2 * 6 * (2 / 2)
    EXPECT_FLOAT_EQ(out[1], -6.0f);
    JP2_Tier1_DequantFloat(out.data(), 2.0f, coefficients.data(), 2, 1, 1, 0);
    EXPECT_FLOAT_EQ(out[0], 13.0f);
    EXPECT_FLOAT_EQ(out[1], -7.0f);
    for (size_t i = 2; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);
    // After a significance pass of plane 0 only a coefficient it made significant (magnitude 1)
    // gets the half step; 6 still holds its midpoint of plane 1.
    coefficients[4] = 1 | kJP2_T1DecSignBit;
    JP2_Tier1_DequantFloat(out.data(), 2.0f, coefficients.data(), 2, 1, kJP2_T1HalfNewOnly, 0);
    EXPECT_FLOAT_EQ(out[0], 12.0f);
    EXPECT_FLOAT_EQ(out[1], -3.0f);
    // The largest magnitude does not overflow the doubled value.
    coefficients[0] = kJP2_T1DecMagnitude;
    JP2_Tier1_DequantFloat(out.data(), 1.0f, coefficients.data(), 2, 1, 1, 0);
    EXPECT_FLOAT_EQ(out[0], float(2147483647.5));
}

// MQ decoder against the MQ encoder on random decisions over all contexts, with the byte
// stuffing that long runs of ones bring.
TEST(MQDecoder, DecodesWhatTheEncoderWrote) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        const size_t n = 1 + rng() % 5000;
        const uint32_t skew = uint32_t(rng() % 100);
        std::vector<std::pair<int, uint32_t>> decisions(n);
        for (auto &d : decisions) d = {int(rng() % kJP2_MQContextCount), rng() % 100 < skew};
        std::vector<uint8_t> area(n + 64);
        JP2_MQEncoder enc;
        JP2_MQ_Init(&enc, area.data(), area.size(), trial % 2);
        for (const auto &d : decisions) JP2_MQ_Encode(&enc, d.first, d.second);
        JP2_MQ_Flush(&enc);
        const std::vector<uint8_t> bytes(area.begin(), area.begin() + enc.bytes_written);
        const uint32_t length = uint32_t(bytes.size());
        JP2_MQDecoder dec{};
        JP2_MQ_ResetContexts(&dec);
        JP2_SegmentCursor cursor{bytes.data(), &length, 1, 0, int64_t(length)};
        JP2_MQ_NextSegment(&dec, &cursor);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(JP2_MQ_Decode(&dec, &dec.contexts[decisions[i].first]), decisions[i].second)
                << "trial " << trial << " decision " << i;
        }
    }
}

// Raw bits: 8 per byte, 7 after 0xFF; past the segment 0xFF is fed and counted.
TEST(MQDecoder, RawBitsSkipTheStuffedBit) {
    const uint8_t bytes[] = {0xA5, 0xFF, 0x55};
    const uint32_t length = 3;
    JP2_MQDecoder dec{};
    JP2_SegmentCursor cursor{bytes, &length, 1, 0, 3};
    JP2_MQ_OpenRawSegment(&dec, &cursor);
    std::string bits;
    for (int i = 0; i < 8 + 8 + 7 + 8; ++i) bits += char('0' + JP2_MQ_RawBit(&dec.reg, &dec.in));
    EXPECT_EQ(bits,
              "10100101"
              "11111111"
              "1010101"
              "11111111");
    EXPECT_LT(dec.in.segment_left, 0);
}

// Which passes open which segment with the bypass switch alone: the first segment runs to pass
// 9; from pass 10 a raw segment per significance pass, shared with the refinement after it, and
// an arithmetic one per cleanup pass.
TEST(MQDecoder, BypassSegmentsByPass) {
    std::vector<uint32_t> lengths(20, 1);
    std::vector<uint8_t> bytes(20, 0);
    JP2_MQDecoder dec{};
    JP2_SegmentCursor cursor{bytes.data(), lengths.data(), 20, 0, 20};
    const struct {
        uint32_t k, raw, segments_after;
    } table[] = {{0, 0, 1},  {1, 0, 1},  {9, 0, 1},  {10, 1, 2}, {11, 1, 2},
                 {12, 0, 3}, {13, 1, 4}, {14, 1, 4}, {15, 0, 5}};
    for (const auto &row : table) {
        EXPECT_EQ(JP2_MQ_NextRawSegment(&dec, &cursor, row.k), row.raw) << row.k;
        EXPECT_EQ(cursor.index, row.segments_after) << row.k;
    }
}

// Segment lengths beyond the bytes, lengths past the list and random bytes: the decoder stays
// inside its exact-size buffers and every style combination ends.
TEST(Tier1Decoder, HostileSegmentsStayInsideTheBytes) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        DecodeSetup s;
        s.w = uint32_t(1 + rng() % 40);
        s.h = uint32_t(1 + rng() % 40);
        s.orientation = int(rng() % 3);
        s.styles = StylesOf(rng() % 16);
        s.bypass = rng() & 1;
        s.roi_shift = rng() % 4 == 0 ? uint32_t(rng() % 8) : 0;
        s.planes = uint32_t(rng() % (kJP2_T1DecMaxPlanes + 1 - s.roi_shift));
        s.passes = int32_t(rng() % 100) - 5;
        s.float_output = rng() & 1;
        std::vector<uint8_t> bytes(rng() % 300);
        for (auto &b : bytes) b = uint8_t(rng() % 4 == 0 ? 0xFF : rng());
        std::vector<uint32_t> segments(rng() % 8);
        for (auto &l : segments) l = rng() % 3 == 0 ? 0xFFFFFFFFu : uint32_t(rng() % 200);
        const OurDecode out = Decode(s, bytes, segments);
        EXPECT_LE(out.result.passes_decoded, uint32_t(std::max(s.passes, 0)));
    }
}

// The deepest planes the packet reader lets through, with a region of interest: magnitudes of
// 31 bits decode exactly and dequantise without overflow.
TEST(Tier1Decoder, ThirtyOnePlanes) {
    const uint32_t w = 3, h = 2;
    const std::vector<int32_t> values = {0x7FFFFFFF, -0x7FFFFFFF, 1, -0x40000000, 0, 0x12345678};
    const Tier1Result r = sbtest::CodeBlock(w, h, values, {});
    ASSERT_EQ(r.planes, 31u);
    DecodeSetup s;
    s.w = w;
    s.h = h;
    s.planes = 31;
    s.passes = int32_t(r.passes);
    const OurDecode out = Decode(s, r.bytes, {uint32_t(r.bytes.size())});
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(out.ints[i], values[i]) << i;
    s.planes = 20;
    s.roi_shift = 11;
    const OurDecode roi = Decode(s, r.bytes, {uint32_t(r.bytes.size())});
    EXPECT_EQ(roi.ints[0], 0x7FFFFFFF >> 11);
    EXPECT_EQ(roi.ints[2], 1);  // below 2^s: background, kept
}

}  // namespace

namespace {

// The record entry point reads the block's fields, the tile-component's switches and the band's
// step, and decodes into the block's own output.
TEST(Tier1Decoder, DecodeBlockFromRecords) {
    static const sbtest::Tier1Tables tables;
    std::mt19937 rng(21);
    const uint32_t w = 9, h = 6;
    for (bool float_output : {false, true}) {
        Tier1Options o;
        o.styles.terminate_all = true;
        o.styles.reset = true;
        const auto values = sbtest::RandomBlock(rng, w, h, 9);
        const Tier1Result r = sbtest::CodeBlock(w, h, values, o);
        ASSERT_GT(r.passes, 0u);
        std::vector<uint32_t> work(JP2_Tier1_DecodeWorkWords(w, h));
        JP2_Image image{};
        image.t1_samples = work.data();
        image.sign_context_table = const_cast<uint32_t *>(tables.sign);
        JP2_TileComponent tc{};
        tc.style_terminate_all = 1;
        tc.style_reset = 1;
        JP2_Band band{};
        band.Mb = int32_t(r.planes);
        band.step = 0.5f;
        std::vector<uint32_t> segments(3 * r.planes + 1, 0);
        std::copy(r.segments.begin(), r.segments.end(), segments.begin());
        std::vector<uint8_t> bytes = r.bytes;
        uint8_t *layers[1] = {bytes.data()};
        std::vector<int32_t> ints(w * 8, 77);
        std::vector<float> floats(w * 8, 77.0f);
        JP2_CodeBlock cblk{};
        cblk.width = w;
        cblk.height = h;
        cblk.pass_count = r.passes;
        cblk.coded_length = uint32_t(bytes.size());
        cblk.coded_data = layers;
        cblk.segment_lengths = segments.data();
        cblk.int_samples = ints.data();
        cblk.float_samples = floats.data();
        ASSERT_EQ(JP2_Tier1_DecodeBlock(&image, &tc, &band, &cblk, r.planes, tables.ZeroCoding(0),
                                        float_output),
                  0);
        for (size_t i = 0; i < values.size(); ++i) {
            if (float_output) {
                const double m = Magnitude(values[i]);
                const double want = m == 0 ? 0 : (values[i] < 0 ? -1 : 1) * (m + 0.5) * 0.5;
                ASSERT_FLOAT_EQ(floats[i], float(want)) << i;
            } else {
                ASSERT_EQ(ints[i], values[i]) << i;
            }
        }
    }
}

// A block that cannot be decoded reports it to the caller of the record entry point: more
// planes (N + s) than a coefficient holds give JP2_ERR_LIMIT and zeros, with or without an
// up-shift; one plane less decodes.
TEST(Tier1Decoder, FailingBlockReturnsItsCode) {
    static const sbtest::Tier1Tables tables;
    const uint32_t w = 5, h = 3;
    struct Case {
        uint32_t planes, roi_shift;
        int32_t status;
    };
    const Case cases[] = {
        {kJP2_T1DecMaxPlanes + 1, 0, JP2_ERR_LIMIT},
        {kJP2_T1DecMaxPlanes - 3, 4, JP2_ERR_LIMIT},
        {kJP2_T1DecMaxPlanes, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> work(JP2_Tier1_DecodeWorkWords(w, h));
        JP2_Image image{};
        image.t1_samples = work.data();
        image.sign_context_table = const_cast<uint32_t *>(tables.sign);
        JP2_TileComponent tc{};
        tc.roi_shift = uint8_t(c.roi_shift);
        JP2_Band band{};
        band.Mb = int32_t(c.planes + c.roi_shift);
        band.step = 1.0f;
        std::vector<uint8_t> bytes = {0x8F, 0x12, 0x34, 0x56};
        uint8_t *layers[1] = {bytes.data()};
        std::vector<int32_t> ints(JP2_Tier1_DecodeCoefficients(w, h), 77);
        JP2_CodeBlock cblk{};
        cblk.width = w;
        cblk.height = h;
        cblk.pass_count = 1;
        cblk.coded_length = uint32_t(bytes.size());
        cblk.coded_data = layers;
        cblk.int_samples = ints.data();
        EXPECT_EQ(
            JP2_Tier1_DecodeBlock(&image, &tc, &band, &cblk, c.planes, tables.ZeroCoding(0), false),
            c.status)
            << c.planes << " planes, up-shift " << c.roi_shift;
        if (c.status != 0) {
            for (int32_t v : ints) EXPECT_EQ(v, 0);
        }
    }
}

}  // namespace
