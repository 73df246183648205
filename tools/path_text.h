/* Small text and path helpers that the tools share. */
#ifndef SB_TOOLS_PATH_TEXT_H
#define SB_TOOLS_PATH_TEXT_H

#include <stddef.h>
#include <stdio.h>

/* Bytes of a text from an input file that a message quotes at most; the rest is cut off and
 * shown as PATH_TEXT_ELLIPSIS. */
#define PATH_TEXT_QUOTED_MAX 200
#define PATH_TEXT_ELLIPSIS "..."

/* A copy of the first length bytes of text, ended by a zero byte; NULL when out of memory. */
char *path_text_copy(const char *text, size_t length);

/* Writes text as a message quotes it: at most PATH_TEXT_QUOTED_MAX bytes of it, cut between
 * two UTF-8 characters and followed by PATH_TEXT_ELLIPSIS when it is longer; control
 * characters and bytes that are not UTF-8 are written as \xHH escapes, so that none of them
 * reaches a terminal raw. */
void path_text_quote(FILE *to, const char *text);

/* Whether c separates the folders of a path ('/', and '\\' on Windows too). */
int path_is_separator(char c);

/* Length of the folder part of path, its last separator included; 0 for a bare name. */
size_t path_folder_length(const char *path);

#endif
