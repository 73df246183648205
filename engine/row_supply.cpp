#include "engine/row_supply.h"

#include <cstring>

#include "engine/image_source.h"
#include "engine/korvane_cli.h"

int SupplyRows(uint8_t *buffer, uint32_t first_component, uint32_t last_component, uint32_t row,
               uint32_t first_column, uint32_t width, void *user) {
    ImageSource *source = static_cast<ImageSource *>(user);
    if (source == nullptr || buffer == nullptr) return kEngineErrInput;
    if (source->abort_callback != nullptr && source->abort_callback() != 0)
        return kEngineErrAborted;
    if (ReadImageRow(source, row) != 0) return kEngineErrInput;
    if (last_component < first_component ||
        uint64_t{last_component} - first_component + 1 != source->samples)
        return kEngineErrInput;
    // The requested span is checked against the page and the row held, so a request past
    // either is refused instead of read beyond the row buffer.
    if (uint64_t{first_column} + width > source->width) return kEngineErrInput;
    const uint64_t pixel_bytes = uint64_t{source->samples} * ((source->bits + 7) / 8);
    const uint64_t start = first_column * pixel_bytes;
    const uint64_t count = width * pixel_bytes;
    if (start + count > source->row_length) return kEngineErrInput;
    std::memcpy(buffer, source->row_buffer + start, static_cast<size_t>(count));
    return 0;
}
