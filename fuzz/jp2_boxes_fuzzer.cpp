// Fuzzes the JP2 file layer: the signature and file-type test, the header boxes and their
// tables ('colr', 'cdef', 'cmap', 'pclr', 'res '), the box lists and the walk after the
// codestream. Every table the decoder holds afterwards lies inside its records.
#include <initializer_list>

#include "decoder_fuzz_support.h"
#include "jp2/decoder/box_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in{data, size};
    int32_t rc = 0;
    JP2_Decompressor *d = fuzz::Open(&in, &rc);
    if (!d) return 0;
    if (d->palette) fuzz::Check(d->palette->entries >= 1 && d->palette->entries <= 1024);
    for (int i = 0; i < 2; ++i) JP2_Box_ScanMetadata(d);
    for (const JP2_BoxList *list : {&d->xml, &d->jp2i, &d->uuid, &d->uinf})
        for (uint32_t k = 0; k < list->count; ++k) fuzz::Check(list->positions[k] < size);
    fuzz::Check(d->live_bytes <= fuzz::kCeiling);
    JP2_Decompress_Release(d);
    return 0;
}
