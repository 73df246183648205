#include "engine/page_info.h"

#include <cstdio>
#include <cstring>

#include "engine/korvane_cli.h"

namespace {

// Per-inch figures become per-metre ones as N / 254 x 10^4.
constexpr uint16_t kInchDenominator = 254;
constexpr int8_t kInchExponent = 4;
constexpr int8_t kCentimetreExponent = 2;
constexpr uint64_t kNumeratorMax = 0xFFFF;

// Brings a numerator into 16 bits by dividing it by ten and raising the exponent to match, so
// that a large stated value (a per-metre figure of a fine scan) keeps its magnitude instead of
// losing its high bits.
PageResolution Fit(uint64_t numerator, uint16_t denominator, int8_t exponent) {
    while (numerator > kNumeratorMax) {
        numerator /= 10;
        ++exponent;
    }
    return {static_cast<uint16_t>(numerator), denominator, exponent};
}

}  // namespace

void AppendSourceCause(const ImageSource *source, char *message) {
    if (source == nullptr || source->cause_code == 0) return;
    // The account is a clause of its own: its closing stop gives way to the code's.
    size_t length = std::strlen(source->cause);
    while (length > 0 && (source->cause[length - 1] == '.' || source->cause[length - 1] == '!'))
        --length;
    const size_t used = std::strlen(message);
    if (used >= kMessageSize) return;
    std::snprintf(message + used, kMessageSize - used, "\t%.*s (code %d).\n",
                  static_cast<int>(length), source->cause,
                  source->cause_code - kEngineSourceOffset);
}

int FormatLostPages(const ImageSource *source, char *message) {
    if (source == nullptr || source->pages_lost_code == 0) return 0;
    std::snprintf(message, kMessageSize, "\tCan not read page %u from input image.\n",
                  source->page_count + 1);
    const size_t used = std::strlen(message);
    std::snprintf(message + used, kMessageSize - used, "\t%s (code %d).\n",
                  source->pages_lost_cause, source->pages_lost_code - kEngineSourceOffset);
    return source->pages_lost_code - kEngineSourceOffset;
}

PageResolution ResolutionFor(uint32_t stated, int32_t unit, uint32_t default_dpi) {
    const uint64_t dpi = default_dpi;
    switch (unit) {
        case kUnitMetre:
            return Fit(stated != 0 ? stated : dpi * 10000 / kInchDenominator, 1, 0);
        case kUnitInch:
            return Fit(stated != 0 ? stated : dpi, kInchDenominator, kInchExponent);
        case kUnitCentimetre:
            return Fit(stated != 0 ? stated : dpi * 100 / kInchDenominator, 1, kCentimetreExponent);
        default:
            return Fit(dpi, kInchDenominator, kInchExponent);
    }
}

int ReadPageInfo(EngineOptions *options, uint32_t page, char *message) {
    ImageSource *source = options->image_source;
    const int rc = SelectTiffPage(source, page);
    if (rc != 0) {
        std::snprintf(message, kMessageSize, "\tCan not read page %u from input image.\n",
                      page + 1);
        AppendSourceCause(source, message);
        return rc - kEngineSourceOffset;
    }
    const PageResolution h =
        ResolutionFor(source->x_resolution, source->unit, options->default_dpi);
    const PageResolution v =
        ResolutionFor(source->y_resolution, source->unit, options->default_dpi);
    options->resolution = {v.numerator, v.denominator, v.exponent,
                           h.numerator, h.denominator, h.exponent};
    return 0;
}
