// Selects one page of the run's input and fills the page's capture resolution.
#pragma once

#include <cstdint>

#include "engine/engine_options.h"

// Selects page `page` (from 0) of the image source and writes all six fields of
// options->resolution from the page's stated resolution and unit, the default dpi standing in
// for a missing value. A selection failure formats its message (kMessageSize bytes), with the
// source's account of it on a second line, and returns the image source's code lowered by
// kEngineSourceOffset.
int ReadPageInfo(EngineOptions *options, uint32_t page, char *message);

// Appends the image source's account of its last failure to message as one line, "\t", the
// account, its code lowered by kEngineSourceOffset in parentheses; nothing when it has none.
void AppendSourceCause(const ImageSource *source, char *message);

// Where the image source listed fewer pages than its file holds (see keep_pages_read), formats
// the message of the first page not read, with the source's account of the loss on a second
// line, and returns the source's code of it lowered by kEngineSourceOffset; 0, with message
// untouched, when no page was lost.
int FormatLostPages(const ImageSource *source, char *message);

// One direction of the resolution record: numerator, denominator and power of ten per metre.
struct PageResolution {
    uint16_t numerator;
    uint16_t denominator;
    int8_t exponent;
};

// The record of a stated value (0: none) in the given unit, with default_dpi in its place.
PageResolution ResolutionFor(uint32_t stated, int32_t unit, uint32_t default_dpi);
