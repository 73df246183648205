// Fuzzes the marker-segment readers: the main header at open, then every tile-part header
// from the first SOT on, as a pass would meet them. The live bytes never pass the ceiling.
#include "decoder_fuzz_support.h"
#include "jp2/decoder/marker_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    int32_t rc = 0;
    JP2_Decompressor *d = fuzz::Open(&in, &rc);
    if (!d) return 0;
    if (rc == 0) {
        uint64_t p = d->input->first_sot;
        for (int parts = 0; parts < 4096; ++parts) {
            uint64_t end = 0;
            uint32_t t = 0;
            JP2_Marker_ReadTilePartHeader(d, p, &end, &t);
            fuzz::Check(d->live_bytes <= fuzz::kCeiling);
            if (end <= p) break;
            p = end;
        }
    }
    JP2_Decompress_Release(d);
    return 0;
}
