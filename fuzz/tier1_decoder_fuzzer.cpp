// Fuzz target for the Tier-1 code-block decoder, which reads untrusted code-block bytes and
// segment lengths. The first bytes choose the block shape, the style switches, the coded planes,
// the ROI shift, the pass count and the segment lengths; the rest are the block's bytes. Stores,
// outputs, bytes and the length list are all of exact size, so any overrun shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jp2/common/t1_tables.h"
#include "jp2/decoder/tier1_decoder.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kHeader = 7;
constexpr uint32_t kMaxSamples = 4096;  // largest code-block area
constexpr uint32_t kMaxSegments = 16;

struct Tables {
    JP2_ZeroCodingTables zc{};
    uint32_t sign[kJP2_SignTableSize] = {};
    Tables() {
        JP2_Tier1_BuildZeroCodingTables(zc.ll_lh, zc.hl, zc.hh);
        JP2_Tier1_BuildSignTable(sign);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Tables tables;
    if (size < kHeader || size > kMaxInput) return 0;
    // Width 2^a or a free value, height bounded by the area.
    const uint32_t w = data[0] & 0x80 ? 1u << (data[0] % 11) : data[0] % 64u + 1;
    const uint32_t max_h = kMaxSamples / w;
    const uint32_t h = (data[1] % (max_h < 1024 ? max_h : 1024)) + 1;
    const uint8_t styles = data[2];
    const uint32_t shift = data[3] >> 5 ? data[3] % 8u : 0;
    const uint32_t planes = data[4] % (kJP2_T1DecMaxPlanes + 1 - shift);
    const int32_t passes = int32_t(data[5]) - 8;
    const uint32_t segment_count = data[6] % (kMaxSegments + 1);
    size_t at = kHeader;
    std::vector<uint32_t> lengths;
    for (uint32_t i = 0; i < segment_count && at + 2 <= size; ++i, at += 2) {
        const uint32_t v = uint32_t(data[at]) << 8 | data[at + 1];
        lengths.push_back(v == 0xFFFF ? 0xFFFFFFFFu : v);
    }
    std::vector<uint8_t> bytes(data + at, data + size);
    std::vector<uint32_t> work(JP2_Tier1_DecodeWorkWords(w, h));
    const size_t values = JP2_Tier1_DecodeCoefficients(w, h);
    std::vector<int32_t> ints(values);
    std::vector<float> floats(values);
    JP2_Tier1DecodeJob job{};
    job.work = work.data();
    job.width = w;
    job.height = h;
    job.zero_coding = styles & 0x40 ? tables.zc.hl : styles & 0x80 ? tables.zc.hh : tables.zc.ll_lh;
    job.sign_table = tables.sign;
    job.data = bytes.empty() ? nullptr : bytes.data();
    job.available = int32_t(bytes.size());
    job.passes = passes;
    job.segment_lengths = lengths.empty() ? nullptr : lengths.data();
    job.segment_count = uint32_t(lengths.size());
    job.planes = planes;
    job.roi_shift = shift;
    job.bypass = styles & 1;
    job.reset = styles & 2;
    job.terminate_all = styles & 4;
    job.vertically_causal = styles & 8;
    job.segmentation_symbols = styles & 16;
    job.int_output = ints.data();
    job.float_output = styles & 32 ? floats.data() : nullptr;
    job.step = 0.5f;
    const JP2_Tier1DecodeResult r = JP2_Tier1_DecodeJob(job);
    if (passes <= 0 && r.passes_decoded != 0) std::abort();
    if (passes > 0 && r.passes_decoded > uint32_t(passes)) std::abort();
    return 0;
}
