/* Output files of the tools that appear whole or not at all.
 *
 * An output that is a regular file (or not there yet) is written under a hidden temporary name
 * in the folder of the file it replaces, so that naming it at the end is one atomic rename, and
 * a failed run leaves the old file, or none, as it was. A symbolic link is followed: the file it
 * names is the one replaced. An output that is something else (a FIFO, a terminal, a device)
 * cannot be replaced by a rename and is written in place. */
#ifndef SB_TOOLS_OUTPUT_FILE_H
#define SB_TOOLS_OUTPUT_FILE_H

#include <stdio.h>

typedef struct OutputFile {
    FILE *stream;    /* where the bytes go; NULL once closed */
    char *target;    /* the file that is replaced, or written in place */
    char *temporary; /* the hidden file written until the commit; NULL when in place */
    int failed;      /* a write, flush or close failed */
} OutputFile;

/* Opens the output named path. 0, or -1 with errno set and *output cleared. */
int output_open(OutputFile *output, const char *path);

/* Closes the stream (once); 0, or -1 with errno set when anything written was lost. */
int output_close(OutputFile *output);

/* Closes the stream and names the temporary as the target (nothing to do in place), then frees
 * the names. 0, or -1 with errno set, the names kept for a message and output_discard. */
int output_commit(OutputFile *output);

/* Closes the stream, removes the temporary and frees the names: the target stays as it was
 * (one written in place keeps what it received). */
void output_discard(OutputFile *output);

#endif
