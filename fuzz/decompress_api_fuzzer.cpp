// Fuzzes the exported decoder calls: Start, every property and getter over each output
// channel, every metadata item, two information passes, and End, which must answer 0 after any
// failure.
#include <cstring>
#include <initializer_list>

#include "decoder_fuzz_support.h"
#include "jp2_decompress.h"

namespace {

// Runs only after a successful Start. Results are mostly ignored, since a refusal is a valid
// answer; what counts is that pointers handed back can be read to their last element.
void Getters(JP2_Decompressor *d) {
    JP2_Value v = 0;
    if (JP2_Decompress_GetProp(d, JP2_PROP_COMPONENTS, &v, 0, 0) != 0) std::abort();
    const int32_t channels = int32_t(v);
    // The channel loop goes one step past both ends: with 3 components it asks for -1, 0, 1, 2 and
    // 3, so each id also meets out-of-range channels.
    for (int32_t id = 0; id <= 80; ++id)
        for (int32_t c = -1; c <= channels; ++c) JP2_Decompress_GetProp(d, id, &v, 0, c);
    uint32_t a = 0, b = 0;
    JP2_Decompress_GetPrecinct(d, &a, &b, 0, 0, 0);
    JP2_Palette *pal = nullptr;
    JP2_Decompress_GetPalette(d, &pal);
    JP2_ChannelDef *defs = nullptr;
    uint32_t count = 0;
    JP2_Decompress_GetChannelDefs(d, &defs, &count);
    uint32_t sum = 0;
    for (uint32_t k = 0; k < count; ++k) sum += defs[k].type;
    // Reading the last entry of each column shows a sanitizer a column shorter than the entry
    // count claims.
    if (pal)
        for (uint32_t k = 0; k < pal->columns; ++k) sum += pal->values[k][pal->entries - 1];
    for (int32_t kind = 0; kind < 2; ++kind)
        for (int32_t unit = 0; unit < 3; ++unit)
            JP2_Decompress_GetResolution(d, &a, &b, nullptr, unit, kind);
    JP2_ColorSpecInfo *specs = nullptr;
    JP2_Decompress_GetColorSpec(d, &count, &specs);
    for (uint32_t k = 0; k < count; ++k) {
        // The ICC and LAB calls take no index, so a specification has to be selected before they
        // are asked about it.
        if (JP2_Decompress_SetColorSpec(d, k) != 0) continue;
        uint8_t *profile = nullptr;
        uint32_t length = 0;
        if (JP2_Decompress_GetICC(d, &profile, &length) == 0 && length) sum += profile[length - 1];
        JP2_LabParams lab;
        JP2_Decompress_GetLAB(d, &lab);
    }
    // Changed after the reads above, so those calls run before reduction or expansion is
    // requested.
    for (JP2_Value t : {JP2_Value(2), JP2_Value(8)}) JP2_Decompress_SetProp(d, JP2_PROP_REDUCE, t);
    JP2_Decompress_SetProp(d, JP2_PROP_EXPAND, 4);
    // Gives sum a use, so the compiler cannot discard the reads that feed it.
    fuzz::Check(sum != 0xFFFFFFFFu || count != 0xFFFFFFFFu);
}

// Every metadata item, touching its last byte.
void Metadata(JP2_Decompressor *d) {
    uint32_t count = 0, length = 0, sum = 0;
    uint8_t *data = nullptr;
    using Num = int32_t (*)(JP2_Decompressor *, uint32_t *);
    using Data = int32_t (*)(JP2_Decompressor *, uint32_t, uint8_t **, uint32_t *);
    // Only kinds whose calls share these two signatures fit the table; COM and UUID info return
    // extra values and get their own loops.
    const struct {
        Num num;
        Data data;
    } kinds[] = {{JP2_Decompress_GetXML_Num, JP2_Decompress_GetXML_Data},
                 {JP2_Decompress_GetIP_Num, JP2_Decompress_GetIP_Data},
                 {JP2_Decompress_GetUUID_Num, JP2_Decompress_GetUUID_Data},
                 {JP2_Decompress_GetIPTC_Num, JP2_Decompress_GetIPTC_Data}};
    for (const auto &k : kinds) {
        if (k.num(d, &count) != 0) continue;
        // Includes index count itself: with 2 items it asks for 0, 1 and 2, the last being one too
        // many.
        for (uint32_t i = 0; i <= count; ++i)
            if (k.data(d, i, &data, &length) >= 0 && length) sum += data[length - 1];
    }
    uint16_t rcom = 0;
    if (JP2_Decompress_GetCOM_Num(d, &count) == 0)
        for (uint32_t i = 0; i < count; ++i)
            if (JP2_Decompress_GetCOM_Data(d, i, &rcom, &data, &length) >= 0 && length)
                sum += data[length - 1];
    if (JP2_Decompress_GetUUID_Info_Num(d, &count) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *ids = nullptr;
            uint16_t nu = 0;
            if (JP2_Decompress_GetUUID_Info_Data(d, i, &ids, &nu, &data, &length) < 0) continue;
            // A UUID takes 16 bytes, so 3 of them end at index 47; the test for zero keeps the
            // index from wrapping.
            if (nu) sum += ids[16u * nu - 1];
            if (length) sum += data[length - 1];
        }
    }
    fuzz::Check(sum != 0xFFFFFFFFu || length != 0xFFFFFFFFu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Start applies no size cap of its own, unlike Open, so it is checked here.
    if (size > fuzz::kMaxInput) return 0;
    fuzz::Input in{data, size};
    int32_t rc = 0;
    JP2_Decompressor *d = fuzz::Start(&in, &rc);
    if (rc == 0) {
        Getters(d);
        Metadata(d);
        JP2_Information *info = nullptr;
        // The second pass runs on the state the first one left in the same handle.
        for (int i = 0; i < 2; ++i)
            if (JP2_Decompress_GetInformation(d, &info) == 0) fuzz::Check(info->components >= 1);
    }
    // Outside the success branch because a failed Start may still have made a handle that needs
    // releasing.
    if (d) fuzz::Check(JP2_Decompress_End(d) == 0);
    return 0;
}
