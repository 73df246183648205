// Numbers typed into the dialogs' fields.
#pragma once

#include <cstdint>
#include <string>

// The number at the start of a text as the C library's atoi reads it (blanks, a sign, digits),
// saturated far beyond any field's range instead of overflowing; false when there are no digits.
bool ParseLeadingDecimal(const std::string &text, int64_t *value);
// A text that is a whole decimal number and nothing else (blanks around it allowed), within
// [low, high]; "300dpi", an empty text or one too large for its range are refused.
bool ParseWholeDecimal(const std::string &text, int64_t low, int64_t high, int64_t *value);
