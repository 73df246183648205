/* Small text and path helpers that the tools share. */
#include "path_text.h"

#include <stdlib.h>
#include <string.h>

char *path_text_copy(const char *text, size_t length) {
    char *copy = (char *)malloc(length + 1);
    if (!copy) return NULL;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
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
