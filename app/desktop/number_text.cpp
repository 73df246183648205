#include "app/desktop/number_text.h"

namespace {

// Far beyond any field's bound, so a saturated value still lands outside the range it is
// checked against.
constexpr int64_t kSaturation = int64_t{1} << 40;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads digits from position i on, saturating; returns the position after them.
size_t ReadDigits(const std::string &text, size_t i, int64_t *magnitude) {
    *magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        *magnitude = *magnitude * 10 + (text[i] - '0');
        if (*magnitude > kSaturation) *magnitude = kSaturation;
    }
    return i;
}

}  // namespace

bool ParseLeadingDecimal(const std::string &text, int64_t *value) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t magnitude = 0;
    const size_t end = ReadDigits(text, i, &magnitude);
    if (end == i) return false;
    *value = negative ? -magnitude : magnitude;
    return true;
}

bool ParseWholeDecimal(const std::string &text, int64_t low, int64_t high, int64_t *value) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    int64_t magnitude = 0;
    const size_t end = ReadDigits(text, i, &magnitude);
    if (end == i) return false;
    for (size_t k = end; k < text.size(); ++k)
        if (!IsBlank(text[k])) return false;
    if (magnitude < low || magnitude > high) return false;
    *value = magnitude;
    return true;
}
