/* Small text and path helpers that the tools share. */
#include "path_text.h"

#include <stdlib.h>
#include <string.h>

#define ESCAPE_SIZE 4 /* \xHH */
#define FIRST_PRINTABLE 0x20
#define DELETE 0x7F

char *path_text_copy(const char *text, size_t length) {
    char *copy = (char *)malloc(length + 1);
    if (!copy) return NULL;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

/* Bytes of the well-formed UTF-8 character of two or more bytes that starts text (RFC 3629: no
 * overlong form, no surrogate, nothing above U+10FFFF); 0 when none starts there, and for the
 * C1 control characters U+0080 to U+009F, which some terminals obey. */
static size_t utf8_sequence(const unsigned char *t) {
    size_t length, i;
    if (t[0] == 0xC2 && t[1] < 0xA0) return 0;
    if (t[0] >= 0xC2 && t[0] <= 0xDF) {
        length = 2;
    } else if (t[0] >= 0xE0 && t[0] <= 0xEF) {
        if ((t[0] == 0xE0 && t[1] < 0xA0) || (t[0] == 0xED && t[1] > 0x9F)) return 0;
        length = 3;
    } else if (t[0] >= 0xF0 && t[0] <= 0xF4) {
        if ((t[0] == 0xF0 && t[1] < 0x90) || (t[0] == 0xF4 && t[1] > 0x8F)) return 0;
        length = 4;
    } else {
        return 0;
    }
    for (i = 1; i < length; ++i)
        if ((t[i] & 0xC0) != 0x80) return 0;
    return length;
}

void path_text_quote(FILE *to, const char *text) {
    const unsigned char *t = (const unsigned char *)text;
    size_t used = 0;
    while (*t) {
        const size_t sequence = *t >= 0x80 ? utf8_sequence(t) : 0;
        const int escaped = sequence == 0 && (*t < FIRST_PRINTABLE || *t >= DELETE);
        const size_t cost = escaped ? ESCAPE_SIZE : sequence ? sequence : 1;
        if (used + cost > PATH_TEXT_QUOTED_MAX) {
            fputs(PATH_TEXT_ELLIPSIS, to);
            return;
        }
        if (escaped) {
            fprintf(to, "\\x%02X", (unsigned)*t);
        } else {
            fwrite(t, 1, cost, to);
        }
        used += cost;
        t += escaped ? 1 : cost;
    }
}

int path_is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

size_t path_folder_length(const char *path) {
    size_t length = 0, i;
    for (i = 0; path[i]; ++i)
        if (path_is_separator(path[i])) length = i + 1;
    return length;
}
