/* The read callback of a JPM document and of the files it names by location.
 *
 * A JPM file names the files that hold pages or objects by reference through the location texts
 * of its data-reference table, and the document functions ask the read callback for them by
 * that text. Such a text comes from the file, so it is trusted no further than the folder the
 * document lies in: a relative name, or a file: URL with a relative path (percent-decoded), is
 * read from the document's folder or below it; a ".." may step back up inside the path but not
 * out of that folder. Absolute names, file: URLs with an absolute path or a host, other URL
 * schemes, and anything that is not a regular file are not opened. A few files are kept open at
 * once, those read last, and fewer when the system has no descriptor left; another one is opened
 * again when it is read, through the same checks, and refused when it is no longer the file that
 * was read before (another file in its place, or this one changed in size or time), so that the
 * bytes of two files are never mixed. */
#ifndef SB_TOOLS_LOCATION_READER_H
#define SB_TOOLS_LOCATION_READER_H

#include <stdint.h>
#include <stdio.h>

typedef struct LocationReader LocationReader;

/* A reader for the document at path, already open as document (which stays the caller's).
 * NULL when out of memory. */
LocationReader *location_reader_create(const char *path, FILE *document);

/* Closes every file opened for a location and frees the reader. */
void location_reader_destroy(LocationReader *reader);

/* The document functions' read callback, with the reader as user: size bytes at offset of the
 * document (no location) or of the file a location names; the bytes read, 0 when the location
 * is not opened. */
int location_reader_read(void *buffer, uint32_t offset, uint32_t size, const char *location,
                         void *user);

/* The first location that could not be read, the file it was resolved to ("" when it names
 * none) and why; 0 when every location asked for was read. */
int location_reader_failure(const LocationReader *reader, const char **location, const char **path,
                            const char **reason);

/* The first location that could not be read for want of resources (no descriptor or no memory
 * left, with none of the reader's own files left to close), as location_reader_failure gives
 * it; 0 when there was none. Such a location says nothing of its file: whatever was made of
 * its absence is not the document. */
int location_reader_starved(const LocationReader *reader, const char **location, const char **path,
                            const char **reason);

/* Starts watching for reads that end past the end of their file: from now on the first one is
 * kept (an earlier one is forgotten). */
void location_reader_watch(LocationReader *reader);

/* The first read since location_reader_watch that found fewer bytes than it asked for: the
 * location it read (NULL for the document itself), where it started, how many bytes it asked
 * for and the size of the file. 0 when there was none. */
int location_reader_short_read(const LocationReader *reader, const char **location,
                               uint32_t *offset, uint32_t *size, uint64_t *end);

#endif
