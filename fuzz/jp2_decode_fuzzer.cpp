// Fuzzes whole-stream decoding through the exported calls: Start, Image with reduce and expand
// factors drawn from the input's last byte, and End, which must release everything after any
// failure. An output budget (the output callback stops the image) and an abort budget (polls)
// keep each run short.
#include <cstdlib>

#include "decoder_fuzz_support.h"
#include "jp2_decompress.h"

namespace {

constexpr uint64_t kSampleBudget = uint64_t(1) << 18;
constexpr uint64_t kPollBudget = uint64_t(1) << 14;
constexpr int32_t kOutOfBudget = 1;

struct Budget {
    uint64_t samples = 0, polls = 0, checksum = 0;
};

int32_t Output(void *row, uint32_t, uint32_t, uint32_t, uint32_t width, JP2_Value user) {
    auto *b = reinterpret_cast<Budget *>(user);
    b->checksum += static_cast<const uint8_t *>(row)[width - 1];
    b->samples += width;
    return b->samples > kSampleBudget ? kOutOfBudget : 0;
}

int32_t Abort(JP2_Value user) {
    auto *b = reinterpret_cast<Budget *>(user);
    return ++b->polls > kPollBudget ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    fuzz::Input in{data, size};
    int32_t rc = 0;
    JP2_Decompressor *d = fuzz::Start(&in, &rc);
    if (!d) return 0;
    Budget budget;
    if (rc == 0) {
        JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_CALLBACK, reinterpret_cast<JP2_Value>(Output));
        JP2_Decompress_SetProp(d, JP2_PROP_OUTPUT_USER, reinterpret_cast<JP2_Value>(&budget));
        JP2_Decompress_SetProp(d, JP2_PROP_ABORT_CALLBACK, reinterpret_cast<JP2_Value>(Abort));
        JP2_Decompress_SetProp(d, JP2_PROP_ABORT_USER, reinterpret_cast<JP2_Value>(&budget));
        const uint8_t mode = size ? data[size - 1] : 0;
        if (mode & 0x10) JP2_Decompress_SetProp(d, JP2_PROP_REDUCE, JP2_Value(1) << (mode & 3));
        if (mode & 0x20) JP2_Decompress_SetProp(d, JP2_PROP_EXPAND, JP2_Value(1) << (mode & 1));
        JP2_Decompress_Image(d);
        // A second image after whatever the first did starts afresh.
        budget = Budget{};
        JP2_Decompress_Image(d);
    }
    fuzz::Check(JP2_Decompress_End(d) == 0);
    return 0;
}
