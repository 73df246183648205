// Test helper: codes a row-major block through the Tier-1 bit-plane loop on plain arrays and
// checks the result with the test decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "jp2/common/t1_tables.h"
#include "jp2/encoder/tier1_coder.h"
#include "jp2/encoder/tier1_passes.h"
#include "sdk/core/int_math.h"
#include "tier1_test_decoder.h"

namespace sbtest {

struct Tier1Options {
    Tier1Styles styles;
    bool predictable = false;
    int orientation = 0;  // 0 LL/LH, 1 HL, 2 HH
    bool reversible = true;
    uint32_t roi_shift = 0, roi_enhance = 10;
    float weight = 1.0f;
    uint64_t capacity = 0;  // 0: JP2_Tier1_OutputAreaSize of the block
};

struct Tier1Result {
    int32_t status = 0;  // bytes written or a negative code
    uint32_t planes = 0, passes = 0;
    std::vector<uint8_t> bytes;  // the coded bytes (status of them)
    std::vector<uint32_t> rates, segments;
    std::vector<float> distortions;
};

struct Tier1Tables {
    JP2_ZeroCodingTables zc{};
    uint32_t sign[kJP2_SignTableSize] = {};
    JP2_DistortionTables dist{};
    Tier1Tables() {
        JP2_Tier1_BuildZeroCodingTables(zc.ll_lh, zc.hl, zc.hh);
        JP2_Tier1_BuildSignTable(sign);
        JP2_Tier1_FillDistortionTables(&dist);
    }
    const uint8_t *ZeroCoding(int orientation) const {
        return orientation == 1 ? zc.hl : orientation == 2 ? zc.hh : zc.ll_lh;
    }
};

inline Tier1Result CodeBlock(uint32_t w, uint32_t h, const std::vector<int32_t> &values,
                             const Tier1Options &o = {}) {
    static const Tier1Tables tables;
    const uint64_t records = JP2_Tier1_ColumnRecords(w, h);
    std::vector<uint32_t> samples(records * 4, 0xDEADBEEF);
    std::vector<uint32_t> states(records, 0xDEADBEEF);
    const uint32_t all = JP2_Tier1_FillStripes(values.data(), samples.data(), w, h);
    Tier1Result r;
    r.planes = JPM_Bit_Length(all & kJP2_T1MagnitudeMask);
    r.passes = r.planes ? 3 * r.planes - 2 : 0;
    const uint64_t capacity = o.capacity ? o.capacity : JP2_Tier1_OutputAreaSize(w, h, 31);
    std::vector<uint8_t> output(capacity);
    r.rates.assign(r.passes + 1, 0xFFFFFFFF);
    r.distortions.assign(r.passes + 1, -1.0f);
    r.segments.assign(r.passes, 0xFFFFFFFF);
    JP2_Tier1Job job{};
    job.samples = samples.data();
    job.states = states.data();
    job.width = w;
    job.height = h;
    job.planes = r.planes;
    job.zero_coding = tables.ZeroCoding(o.orientation);
    job.sign_table = tables.sign;
    job.significance_table = tables.dist.table[o.reversible ? 2 : 0];
    job.refinement_table = tables.dist.table[o.reversible ? 3 : 1];
    job.output = output.data();
    job.output_capacity = capacity;
    job.reset_contexts = o.styles.reset;
    job.terminate_all = o.styles.terminate_all;
    job.vertically_causal = o.styles.vertically_causal;
    job.predictable = o.predictable;
    job.segmentation_symbols = o.styles.segmentation;
    job.roi_shift = o.roi_shift;
    job.roi_enhance = o.roi_enhance;
    job.distortion_weight = o.weight;
    job.cumulative_rates = r.rates.data();
    job.distortions = r.distortions.data();
    job.segment_lengths = o.styles.terminate_all ? r.segments.data() : nullptr;
    r.status = JP2_Tier1_CodeJob(job);
    if (r.status > 0) r.bytes.assign(output.begin(), output.begin() + r.status);
    return r;
}

// Which plane and pass kind (0 significance, 1 refinement, 2 cleanup) pass i of P planes is.
inline void PassOf(uint32_t planes, uint32_t i, int *plane, int *kind) {
    if (i == 0) {
        *plane = int(planes) - 1;
        *kind = 2;
        return;
    }
    *plane = int(planes) - 2 - int((i - 1) / 3);
    *kind = int((i - 1) % 3);
}

// Decodes the first `passes` passes from the first `length` bytes and checks every sample
// against what those passes carry: exact magnitudes above the pass's plane after a cleanup pass,
// and after a significance or refinement pass either with or without that plane's bit.
inline void ExpectPrefixDecodes(uint32_t w, uint32_t h, const std::vector<int32_t> &values,
                                const Tier1Options &o, const Tier1Result &r, uint32_t passes,
                                size_t length) {
    Tier1TestDecoder dec(w, h, o.orientation, o.styles);
    std::vector<uint32_t> segments;
    if (o.styles.terminate_all) segments.assign(r.segments.begin(), r.segments.begin() + passes);
    ASSERT_TRUE(dec.Decode(r.planes, passes, r.bytes.data(), length, segments))
        << "segmentation symbol";
    int plane = 0, kind = 2;
    if (passes > 0) PassOf(r.planes, passes - 1, &plane, &kind);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t v = values[size_t(y) * w + x];
            const uint32_t m = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
            const uint32_t low = passes == 0 ? ~0u : (1u << plane) - 1;
            const uint32_t exact = m & ~low;
            const uint32_t coarse = passes == 0 ? 0 : m & ~((2u << plane) - 1);
            const int64_t d = dec.Value(x, y);
            const uint32_t dm = uint32_t(d < 0 ? -d : d);
            if (kind == 2) {
                ASSERT_EQ(dm, exact) << x << "," << y << " after " << passes << " passes";
            } else {
                ASSERT_TRUE(dm == exact || dm == coarse) << x << "," << y << " pass " << passes;
            }
            if (dm != 0) {
                ASSERT_EQ(d < 0, v < 0) << x << "," << y;
            }
        }
    }
}

// Structural checks of the pass tables, then a full decode and a decode of every truncation
// point that the tables record.
inline void ExpectCodesCorrectly(uint32_t w, uint32_t h, const std::vector<int32_t> &values,
                                 const Tier1Options &o, bool every_prefix = true) {
    const Tier1Result r = CodeBlock(w, h, values, o);
    ASSERT_GE(r.status, 0);
    const uint32_t n = r.passes;
    EXPECT_EQ(r.rates[n], 0u);
    if (n == 0) {
        EXPECT_EQ(r.status, 0);
        return;
    }
    EXPECT_EQ(r.rates[0], uint32_t(r.status));
    for (uint32_t k = 0; k < n; ++k) {
        if (k + 1 < n) {
            EXPECT_GE(r.rates[k], r.rates[k + 1]) << "slot " << k;
        }
        if (k == 0 || o.styles.terminate_all) continue;
        const uint32_t len = r.rates[k];
        if (len >= 1) {
            EXPECT_NE(r.bytes[len - 1], 0xFF) << "slot " << k;
        }
        if (len >= 2) {
            EXPECT_FALSE(r.bytes[len - 2] == 0xFF && r.bytes[len - 1] == 0x7F) << k;
        }
    }
    if (o.styles.terminate_all) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            sum += r.segments[i];
            EXPECT_EQ(sum, r.rates[n - 1 - i]) << "pass " << i;
        }
    }
    ExpectPrefixDecodes(w, h, values, o, r, n, r.bytes.size());
    if (!every_prefix) return;
    for (uint32_t i = 1; i < n; ++i) ExpectPrefixDecodes(w, h, values, o, r, i, r.rates[n - i]);
}

// Random coefficients: mostly small, some large, some exactly zero, with both signs.
inline std::vector<int32_t> RandomBlock(std::mt19937 &rng, uint32_t w, uint32_t h, int max_bits) {
    std::vector<int32_t> v(size_t(w) * h);
    std::geometric_distribution<int> geo(0.35);
    for (auto &x : v) {
        int bits = std::min(geo(rng), max_bits);
        if (rng() % 7 == 0) bits = max_bits;
        const int32_t m = bits == 0 ? 0 : int32_t(rng() & ((1u << bits) - 1));
        x = (rng() & 1) ? -m : m;
    }
    return v;
}

}  // namespace sbtest
