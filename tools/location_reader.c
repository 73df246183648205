/* Reads a JPM document and the files its data references name, beside the document. */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700
#endif

#include "location_reader.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "path_text.h"

#define REASON_SIZE 96
#define FILE_SCHEME "file"
#define LOCAL_HOST "localhost"
#define HEX_DIGITS_PER_BYTE 2
#define SCHEME_SHOWN 16 /* letters of a refused scheme quoted in its reason */
/* Files of locations kept open at once; the least recently read one is closed for another, so
 * that a document naming thousands of files stays far below the descriptor limit. */
#define MAX_OPEN_LOCATIONS 16
#define MIN_INDEX_SLOTS 64
#define FNV_OFFSET 14695981039346656037u
#define FNV_PRIME 1099511628211u
#define OUT_OF_MEMORY "out of memory"
/* Bytes of a location text kept for a message when no entry could be made for it: one more than
 * a message quotes, so that the quote still shows it was cut. */
#define UNLISTED_TEXT_SIZE (PATH_TEXT_QUOTED_MAX + 2)

/* Why a location is not read: the words of the message, and whether it was for want of
 * resources (descriptors, memory) rather than for anything of the location itself. */
typedef struct Reason {
    char text[REASON_SIZE];
    int starved;
} Reason;

/* What identifies the file behind a location between two openings. */
typedef struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modified;
    long modified_ns; /* 0 where the system keeps seconds only */
} FileIdentity;

/* One location the document asked for. */
typedef struct Location {
    char *text;             /* as the document gives it */
    char *path;             /* the file it names beside the document; NULL when none */
    FILE *file;             /* NULL while closed */
    FileIdentity identity;  /* of the file when it was first opened */
    unsigned long last_use; /* reader's read count at its last read */
    int refused;            /* not read (any more): reason says why */
    Reason reason;          /* why it is not read */
} Location;

/* The first read since location_reader_watch that found fewer bytes than it asked for. */
typedef struct ShortRead {
    int seen;
    size_t location; /* 1 + index of the location; 0 for the document */
    uint32_t offset, size;
    uint64_t end; /* bytes of the file */
} ShortRead;

struct LocationReader {
    FILE *document;
    char *folder; /* the document's folder with its last separator; "" for the current one */
    Location *locations;
    size_t count, capacity;
    size_t *slots; /* hash index of the texts: 1 + location index, 0 for a free slot */
    size_t slot_count;
    size_t open[MAX_OPEN_LOCATIONS]; /* the locations whose file is open */
    size_t open_count;
    size_t last;    /* the location asked for last, searched first */
    size_t failure; /* 1 + index of the first location not read; 0 for none */
    size_t starved; /* 1 + index of the first location not read for want of resources */
    /* The first location that no entry could be made for (out of memory): its text, cut. */
    int has_unlisted;
    char unlisted[UNLISTED_TEXT_SIZE];
    unsigned long reads;
    int watching;
    ShortRead short_read;
};

/* Whether a path is absolute; on Windows also any path with a drive or a stream name. */
static int is_absolute(const char *path) {
#ifdef _WIN32
    return path_is_separator(path[0]) || strchr(path, ':') != NULL;
#else
    return path[0] == '/';
#endif
}

/* Length of the URL scheme that starts text (RFC 3986: a letter, then letters, digits, '+',
 * '-' or '.', then ':'); 0 when it has none. */
static size_t scheme_length(const char *text) {
    size_t i = 0;
    if (!isalpha((unsigned char)text[0])) return 0;
    while (isalnum((unsigned char)text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')
        ++i;
    return text[i] == ':' ? i : 0;
}

static int same_ignoring_case(const char *a, const char *b, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return 0;
    return b[length] == '\0';
}

static void say(Reason *why, const char *text) {
    snprintf(why->text, sizeof why->text, "%s", text);
    why->starved = 0;
}

static void say_out_of_memory(Reason *why) {
    say(why, OUT_OF_MEMORY);
    why->starved = 1;
}

/* The words of a system call's error: for want of resources when the system had no descriptor
 * or no memory left for the call. */
static void say_error(Reason *why, int error) {
    say(why, strerror(error));
    why->starved = error == EMFILE || error == ENFILE || error == ENOMEM;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The percent-decoded first length bytes of text (RFC 3986 2.1); NULL with a reason for a
 * broken escape or an encoded zero byte. */
static char *percent_decoded(const char *text, size_t length, Reason *why) {
    char *out = (char *)malloc(length + 1);
    size_t i, n = 0;
    if (!out) {
        say_out_of_memory(why);
        return NULL;
    }
    for (i = 0; i < length; ++i) {
        int high, low;
        if (text[i] != '%') {
            out[n++] = text[i];
            continue;
        }
        high = i + HEX_DIGITS_PER_BYTE < length ? hex_value(text[i + 1]) : -1;
        low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0)) {
            say(why, low < 0 ? "a malformed percent-encoding" : "an encoded zero byte");
            free(out);
            return NULL;
        }
        out[n++] = (char)(high << 4 | low);
        i += HEX_DIGITS_PER_BYTE;
    }
    out[n] = '\0';
    return out;
}

/* The path of a file: URL (RFC 8089) from what follows "file:": a relative path only, cut at
 * its query or fragment and percent-decoded. */
static char *file_url_path(const char *rest, Reason *why) {
    if (rest[0] == '/' && rest[1] == '/') {
        const char *host = rest + 2;
        const size_t host_length = strcspn(host, "/");
        say(why, host_length == 0 || same_ignoring_case(host, LOCAL_HOST, host_length)
                     ? "an absolute location is not opened"
                     : "a location on another host is not opened");
        return NULL;
    }
    if (rest[0] == '/') {
        say(why, "an absolute location is not opened");
        return NULL;
    }
    return percent_decoded(rest, strcspn(rest, "?#"), why);
}

/* folder followed by the relative path with its empty and "." segments dropped and each ".."
 * taking back the segment before it; NULL with a reason when it is absolute, steps out of the
 * folder or names no file. */
static char *path_in_folder(const char *folder, const char *relative, Reason *why) {
    const size_t folder_size = strlen(folder);
    size_t *starts, depth = 0, n = folder_size;
    const char *segment = relative;
    char *out;
    if (is_absolute(relative)) {
        say(why, "an absolute location is not opened");
        return NULL;
    }
    out = (char *)malloc(folder_size + strlen(relative) + 1);
    starts = (size_t *)malloc((strlen(relative) / 2 + 1) * sizeof(size_t));
    if (!out || !starts) {
        free(out);
        free(starts);
        say_out_of_memory(why);
        return NULL;
    }
    memcpy(out, folder, folder_size);
    while (*segment) {
        size_t length = 0;
        while (segment[length] && !path_is_separator(segment[length])) ++length;
        if (length == 2 && segment[0] == '.' && segment[1] == '.') {
            if (depth == 0) break;
            n = starts[--depth];
        } else if (length > 0 && !(length == 1 && segment[0] == '.')) {
            starts[depth++] = n;
            if (depth > 1) out[n++] = '/';
            memcpy(out + n, segment, length);
            n += length;
        }
        segment += length;
        if (*segment) ++segment;
    }
    free(starts);
    out[n] = '\0';
    if (depth > 0 && !*segment) return out;
    say(why, *segment ? "the location leads out of the document's folder"
                      : "the location names no file");
    free(out);
    return NULL;
}

/* The file a location text names beside the document; NULL with a reason when none. */
static char *resolve(const LocationReader *reader, const char *text, Reason *why) {
    const size_t scheme = scheme_length(text);
    char *relative, *path;
    if (scheme > 0 && !same_ignoring_case(text, FILE_SCHEME, scheme)) {
        snprintf(why->text, sizeof why->text,
                 "a location with the URL scheme \"%.*s\" is not opened",
                 (int)(scheme < SCHEME_SHOWN ? scheme : SCHEME_SHOWN), text);
        why->starved = 0;
        return NULL;
    }
    relative =
        scheme > 0 ? file_url_path(text + scheme + 1, why) : path_text_copy(text, strlen(text));
    if (!relative) {
        if (scheme == 0) say_out_of_memory(why);
        return NULL;
    }
    path = path_in_folder(reader->folder, relative, why);
    free(relative);
    return path;
}

static void identity_of(const struct stat *st, FileIdentity *identity) {
    identity->device = st->st_dev;
    identity->inode = st->st_ino;
    identity->size = st->st_size;
    identity->modified = st->st_mtime;
#ifdef _WIN32
    identity->modified_ns = 0;
#else
    identity->modified_ns = st->st_mtim.tv_nsec;
#endif
}

static int same_file(const FileIdentity *a, const FileIdentity *b) {
    return a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->modified == b->modified && a->modified_ns == b->modified_ns;
}

/* The file at path when it is a regular one, with its identity; NULL with the reason
 * otherwise. Opening does not wait for a FIFO's writer. */
static FILE *open_regular(const char *path, FileIdentity *identity, Reason *why) {
    struct stat st;
    FILE *file;
#ifdef _WIN32
    if (stat(path, &st) != 0) {
        say_error(why, errno);
        return NULL;
    }
    if (!S_ISREG(st.st_mode)) {
        say(why, "not a regular file");
        return NULL;
    }
    file = fopen(path, "rb");
    if (!file) say_error(why, errno);
#else
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        say_error(why, errno);
        return NULL;
    }
    if (fstat(fd, &st) != 0) {
        say_error(why, errno);
        close(fd);
        return NULL;
    }
    if (!S_ISREG(st.st_mode)) {
        say(why, "not a regular file");
        close(fd);
        return NULL;
    }
    file = fdopen(fd, "rb");
    if (!file) {
        say_error(why, errno);
        close(fd);
    }
#endif
    if (file) identity_of(&st, identity);
    return file;
}

LocationReader *location_reader_create(const char *path, FILE *document) {
    LocationReader *reader = (LocationReader *)calloc(1, sizeof *reader);
    if (!reader) return NULL;
    reader->document = document;
    reader->folder = path_text_copy(path, path_folder_length(path));
    if (!reader->folder) {
        free(reader);
        return NULL;
    }
    return reader;
}

void location_reader_destroy(LocationReader *reader) {
    size_t i;
    if (!reader) return;
    for (i = 0; i < reader->count; ++i) {
        Location *l = &reader->locations[i];
        if (l->file) fclose(l->file);
        free(l->text);
        free(l->path);
    }
    free(reader->locations);
    free(reader->slots);
    free(reader->folder);
    free(reader);
}

static void close_file(LocationReader *reader, size_t index) {
    size_t i;
    fclose(reader->locations[index].file);
    reader->locations[index].file = NULL;
    for (i = 0; i < reader->open_count; ++i) {
        if (reader->open[i] == index) {
            reader->open[i] = reader->open[--reader->open_count];
            break;
        }
    }
}

/* Marks a location as not read from now on, with its reason, closing its file. */
static void refuse(LocationReader *reader, size_t index) {
    if (reader->locations[index].file) close_file(reader, index);
    reader->locations[index].refused = 1;
    if (!reader->failure) reader->failure = index + 1;
    if (reader->locations[index].reason.starved && !reader->starved) reader->starved = index + 1;
}

/* Closes the open file of the location read least recently; it is opened again when read. */
static void close_least_recent(LocationReader *reader) {
    size_t i, oldest = 0;
    for (i = 1; i < reader->open_count; ++i)
        if (reader->locations[reader->open[i]].last_use <
            reader->locations[reader->open[oldest]].last_use)
            oldest = i;
    close_file(reader, reader->open[oldest]);
}

/* The file at path opened for a location, with room made for it among the open ones. While the
 * system has no descriptor or memory left for it, the files of other locations are closed, the
 * least recently read first, so that a small descriptor limit costs openings rather than
 * locations; only when none is left open does the opening fail. */
static FILE *open_location(LocationReader *reader, const char *path, FileIdentity *identity,
                           Reason *why) {
    FILE *file;
    if (reader->open_count == MAX_OPEN_LOCATIONS) close_least_recent(reader);
    while (!(file = open_regular(path, identity, why)) && why->starved && reader->open_count > 0)
        close_least_recent(reader);
    return file;
}

static void keep_open(LocationReader *reader, size_t index, FILE *file) {
    reader->locations[index].file = file;
    reader->open[reader->open_count++] = index;
}

/* Opens the file of a location again, through the same checks as the first time; a file that
 * is no longer the one first read (another file put in its place, or this one rewritten) is
 * refused rather than read, so that no document mixes the bytes of two files. */
static void reopen(LocationReader *reader, size_t index) {
    Location *l = &reader->locations[index];
    FileIdentity now;
    FILE *const file = open_location(reader, l->path, &now, &l->reason);
    if (!file) {
        refuse(reader, index);
        return;
    }
    if (!same_file(&now, &l->identity)) {
        fclose(file);
        say(&l->reason, "the file changed while the document was read");
        refuse(reader, index);
        return;
    }
    keep_open(reader, index, file);
}

static size_t text_hash(const char *text) {
    uint64_t h = FNV_OFFSET;
    for (; *text; ++text) h = (h ^ (unsigned char)*text) * FNV_PRIME;
    return (size_t)h;
}

/* The slot of a text in the index: the one that holds it, or the free one where it goes. */
static size_t slot_of(const LocationReader *reader, const char *text) {
    size_t i = text_hash(text) & (reader->slot_count - 1);
    while (reader->slots[i] && strcmp(reader->locations[reader->slots[i] - 1].text, text))
        i = (i + 1) & (reader->slot_count - 1);
    return i;
}

/* Room in the index and the table for one more location; -1 when out of memory. */
static int grow(LocationReader *reader) {
    if (2 * (reader->count + 1) > reader->slot_count) {
        const size_t slot_count = reader->slot_count ? 2 * reader->slot_count : MIN_INDEX_SLOTS;
        size_t *slots = (size_t *)calloc(slot_count, sizeof(size_t)), *old = reader->slots, i;
        if (!slots) return -1;
        reader->slots = slots;
        reader->slot_count = slot_count;
        for (i = 0; i < reader->count; ++i)
            slots[slot_of(reader, reader->locations[i].text)] = i + 1;
        free(old);
    }
    if (reader->count == reader->capacity) {
        const size_t capacity = reader->capacity ? 2 * reader->capacity : 4;
        Location *grown = (Location *)realloc(reader->locations, capacity * sizeof(Location));
        if (!grown) return -1;
        reader->locations = grown;
        reader->capacity = capacity;
    }
    return 0;
}

/* Keeps the text of a location that no entry could be made for, for want of memory; the first
 * one only. */
static void note_unlisted(LocationReader *reader, const char *text) {
    if (reader->has_unlisted) return;
    reader->has_unlisted = 1;
    snprintf(reader->unlisted, sizeof reader->unlisted, "%s", text);
}

/* The index of a location text's entry, made and opened on first use; -1 when out of memory
 * (the text is kept as unlisted). */
static long find_location(LocationReader *reader, const char *text) {
    Location *l;
    size_t slot, index;
    if (reader->last < reader->count && !strcmp(reader->locations[reader->last].text, text))
        return (long)reader->last;
    if (reader->slot_count) {
        slot = slot_of(reader, text);
        if (reader->slots[slot]) return (long)(reader->last = reader->slots[slot] - 1);
    }
    if (grow(reader) != 0) {
        note_unlisted(reader, text);
        return -1;
    }
    index = reader->count;
    l = &reader->locations[index];
    memset(l, 0, sizeof *l);
    l->text = path_text_copy(text, strlen(text));
    if (!l->text) {
        note_unlisted(reader, text);
        return -1;
    }
    reader->slots[slot_of(reader, text)] = index + 1;
    reader->last = reader->count++;
    l->path = resolve(reader, text, &l->reason);
    if (l->path) {
        FILE *const file = open_location(reader, l->path, &l->identity, &l->reason);
        if (file) keep_open(reader, index, file);
    }
    if (!l->file) refuse(reader, index);
    return (long)index;
}

/* Keeps the first short read while watching, with the size of its file. */
static void note_short_read(LocationReader *reader, FILE *file, size_t location, uint32_t offset,
                            uint32_t size, size_t got) {
    ShortRead *s = &reader->short_read;
    struct stat st;
    if (!reader->watching || s->seen) return;
    s->seen = 1;
    s->end = fstat(fileno(file), &st) == 0 ? (uint64_t)st.st_size : (uint64_t)offset + got;
    s->location = location;
    s->offset = offset;
    s->size = size;
}

int location_reader_read(void *buffer, uint32_t offset, uint32_t size, const char *location,
                         void *user) {
    LocationReader *reader = (LocationReader *)user;
    FILE *file = reader->document;
    size_t index = 0, got;
    if (location) {
        const long found = find_location(reader, location);
        Location *l = found >= 0 ? &reader->locations[found] : NULL;
        if (!l || l->refused) return 0;
        if (!l->file) reopen(reader, (size_t)found);
        if (!l->file) return 0;
        l->last_use = ++reader->reads;
        file = l->file;
        index = (size_t)found + 1;
    }
    if (fseek(file, (long)offset, SEEK_SET) != 0) return 0;
    got = fread(buffer, 1, size, file);
    if (got < size) note_short_read(reader, file, index, offset, size, got);
    return (int)got;
}

/* The text, the path ("" when it names none) and the reason of a location's entry. */
static int describe(const Location *l, const char **location, const char **path,
                    const char **reason) {
    *location = l->text;
    *path = l->path ? l->path : "";
    *reason = l->reason.text;
    return 1;
}

/* The location that no entry could be made for, as a failure; 0 when there is none. */
static int describe_unlisted(const LocationReader *reader, const char **location, const char **path,
                             const char **reason) {
    if (!reader->has_unlisted) return 0;
    *location = reader->unlisted;
    *path = "";
    *reason = OUT_OF_MEMORY;
    return 1;
}

int location_reader_failure(const LocationReader *reader, const char **location, const char **path,
                            const char **reason) {
    if (!reader->failure) return describe_unlisted(reader, location, path, reason);
    return describe(&reader->locations[reader->failure - 1], location, path, reason);
}

int location_reader_starved(const LocationReader *reader, const char **location, const char **path,
                            const char **reason) {
    if (!reader->starved) return describe_unlisted(reader, location, path, reason);
    return describe(&reader->locations[reader->starved - 1], location, path, reason);
}

void location_reader_watch(LocationReader *reader) {
    memset(&reader->short_read, 0, sizeof reader->short_read);
    reader->watching = 1;
}

int location_reader_short_read(const LocationReader *reader, const char **location,
                               uint32_t *offset, uint32_t *size, uint64_t *end) {
    const ShortRead *s = &reader->short_read;
    if (!s->seen) return 0;
    *location = s->location ? reader->locations[s->location - 1].text : NULL;
    *offset = s->offset;
    *size = s->size;
    *end = s->end;
    return 1;
}
