/* Small text and path helpers that the tools share. */
#ifndef SB_TOOLS_PATH_TEXT_H
#define SB_TOOLS_PATH_TEXT_H

#include <stddef.h>

/* A copy of the first length bytes of text, ended by a zero byte; NULL when out of memory. */
char *path_text_copy(const char *text, size_t length);

/* Whether c separates the folders of a path ('/', and '\\' on Windows too). */
int path_is_separator(char c);

/* Length of the folder part of path, its last separator included; 0 for a bare name. */
size_t path_folder_length(const char *path);

#endif
