// Fuzzes the packet pass: two passes over the input (read in first) must end with the same
// result, record every code-block contribution inside the input, and find the same records.
#include <vector>

#include "decoder_fuzz_support.h"
#include "jp2/decoder/input_cache.h"
#include "jp2/decoder/packet_header_decoder.h"
#include "jp2/decoder/packet_reader.h"
#include "tests/jp2/decoder/block_walk.h"

namespace {

// Per code-block and layer: byte count and position, all inside the input.
std::vector<uint64_t> Records(JP2_Image *image, size_t size) {
    std::vector<uint64_t> out;
    jp2test::ForEachBlock(image, [&](const JP2_CodeBlock *cb, uint32_t layers) {
        for (uint32_t l = 0; l < layers && cb; ++l) {
            if (cb->layer_bytes[l] == 0) continue;
            fuzz::Check(uint64_t(cb->decoding->layer_offsets[l]) + cb->layer_bytes[l] <= size);
            out.push_back(cb->decoding->layer_offsets[l]);
            out.push_back(cb->layer_bytes[l]);
        }
    });
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    int32_t rc = 0;
    JP2_Decompressor *d = fuzz::Open(&in, &rc);
    if (!d) return 0;
    if (rc == 0 && JP2_InputCache_ReadAll(d) == 0) {
        // A pass may refuse the image (a coding style or a record it cannot take); the second
        // pass then refuses it alike.
        const int32_t pass = JP2_Decompress_PacketPass(d);
        fuzz::Check(pass <= 0);
        const std::vector<uint64_t> first = Records(d->image, size);
        fuzz::Check(JP2_Decompress_PacketPass(d) == pass);
        fuzz::Check(first == Records(d->image, size));
        JP2_Decompress_FillInformation(d);
    }
    JP2_Decompress_Release(d);
    return 0;
}
