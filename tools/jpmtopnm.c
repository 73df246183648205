/* jpmtopnm: writes a page of a JPM file, its thumbnail or the file's preview as PNM.
 *
 *   jpmtopnm [-p page] [-s n/d] [-r x0,x1,y0,y1] [-m mode] [-t | -v] in.jpm out.pnm
 *
 * -p  page number, from 0 (default 0)
 * -s  scale numerator/denominator (default 1/1); with -v the preview's scale
 * -r  region of the scaled page: columns x0..x1-1, rows y0..y1-1 (default the whole page)
 * -m  output mode: 0 the page's pixels (PGM or PPM), 1 bitonal (PBM), 2 grey (PGM)
 * -t  the page's thumbnail; -v the file's preview
 *
 * Pages and objects that the file holds by reference are read from the files its locations
 * name beside it (location_reader.h); a failure to read one is reported with the location and
 * the reason. The library leaves out of the page numbering the collections of other files that
 * cannot be had, so the page numbers after them shift: every run that met such an entry says
 * so. A location that could not be read for want of descriptors or memory says nothing of its
 * file, so it fails the run, whatever the library made of it, with that cause.
 *
 * The library draws what it can of a page and leaves out a layout object it cannot decode,
 * saying so in the object's layout properties; a page it drew from data cut short by the end of
 * a file comes back without a word. Both are failures here: after the rows the tool reads every
 * layout object's flags and looks for reads that ended early, and names the page, the object
 * and the reason.
 *
 * Exits with 0, 2 for a usage or file error (a location not read for want of descriptors or
 * memory too), 1 when the library delivers fewer or other rows than the output has, or the
 * library's code negated (at most 255; for data cut short JPM_ERR_READ_FAILED, else for a
 * left-out object the code of its decoding failure). The rows go into a temporary file beside
 * the output, which takes the output's name only when every row has come and nothing was left
 * out: a failure leaves no output (and an existing one as it was).
 * Only the public headers are used. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "location_reader.h"
#include "output_file.h"
#include "path_text.h"
#include "sparrowbinder.h"

enum { kRowsExit = 1, kUsageExit = 2, kMaxExit = 255 };

/* Bits of JPM_PROP_LAYOUT_FLAGS: for the mask object in the low half, for the image object the
 * same shifted by kImageFlagShift. The decoding failures, by their code: */
enum {
    kReadFailedFlag = 2,       /* JPM_ERR_READ_FAILED */
    kUnsupportedCoderFlag = 4, /* JPM_ERR_UNSUPPORTED_CODER */
    kOtherFailureFlag = 8,     /* any other code */
    kImageFlagShift = 16,
    kMaxLeftOutShown = 8 /* left-out objects named one by one */
};

typedef enum { kPage, kThumbnail, kPreview } Target;

typedef struct {
    const char *input, *output;
    uint32_t page, numerator, denominator;
    uint32_t region[4];
    int has_region;
    int mode;
    Target target;
} Options;

typedef struct {
    FILE *file;
    uint32_t width, height, bytes_per_row;
    uint32_t components; /* per pixel of a row the library hands over; 1 for bitonal rows */
    uint32_t rows;       /* written so far */
    const char *stopped; /* why the rows were refused; NULL while they are taken */
} Writer;

static void *Alloc(int size, void *user) {
    (void)user;
    return size > 0 ? malloc((size_t)size) : NULL;
}

static int Free(void *block, void *user) {
    (void)user;
    free(block);
    return 0;
}

/* Rows arrive in order; each is written as it comes. A row of another place or shape than the
 * output's stops the decompression. */
static int WriteRow(uint8_t *row, uint32_t first, uint32_t last, uint32_t y, uint32_t x,
                    uint32_t width, void *user) {
    Writer *w = (Writer *)user;
    if (y != w->rows || x != 0 || width != w->width || last < first ||
        last - first + 1 != w->components) {
        w->stopped = "a row of another place or size than the output's";
        return -1;
    }
    if (fwrite(row, 1, w->bytes_per_row, w->file) != w->bytes_per_row) {
        w->stopped = "writing the output failed";
        return -1;
    }
    ++w->rows;
    return 0;
}

static int ParseOptions(int argc, char **argv, Options *o) {
    int i;
    memset(o, 0, sizeof *o);
    o->numerator = o->denominator = 1;
    for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
        const char *flag = argv[i];
        if (!strcmp(flag, "-t")) {
            o->target = kThumbnail;
        } else if (!strcmp(flag, "-v")) {
            o->target = kPreview;
        } else if (i + 1 < argc && !strcmp(flag, "-p")) {
            o->page = (uint32_t)strtoul(argv[++i], NULL, 10);
        } else if (i + 1 < argc && !strcmp(flag, "-m")) {
            o->mode = atoi(argv[++i]);
        } else if (i + 1 < argc && !strcmp(flag, "-s")) {
            if (sscanf(argv[++i], "%u/%u", &o->numerator, &o->denominator) != 2) return -1;
        } else if (i + 1 < argc && !strcmp(flag, "-r")) {
            if (sscanf(argv[++i], "%u,%u,%u,%u", &o->region[0], &o->region[1], &o->region[2],
                       &o->region[3]) != 4)
                return -1;
            o->has_region = 1;
        } else {
            return -1;
        }
    }
    if (argc - i != 2) return -1;
    o->input = argv[i];
    o->output = argv[i + 1];
    return 0;
}

static int ExitCode(int32_t rc) {
    if (rc >= 0) return 0;
    return -rc > kMaxExit ? kMaxExit : (int)-rc;
}

/* Width, height and channels of what the options ask for. */
static int32_t OutputShape(JPM_Document *doc, const Options *o, uint32_t *w, uint32_t *h,
                           uint32_t *channels) {
    uint64_t width = 0, height = 0, type = 0;
    int32_t rc;
    if (o->target == kPreview) {
        if ((rc = JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_WIDTH, &width)) ||
            (rc = JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_HEIGHT, &height)) ||
            (rc = JPM_Document_Get_Preview_Property(doc, JPM_PROP_PREVIEW_PIXEL_TYPE, &type)))
            return rc;
    } else {
        const int32_t wid =
            o->target == kThumbnail ? JPM_PROP_FIRST_OBJECT_WIDTH : JPM_PROP_PAGE_WIDTH;
        const int32_t hid =
            o->target == kThumbnail ? JPM_PROP_FIRST_OBJECT_HEIGHT : JPM_PROP_PAGE_HEIGHT;
        if ((rc = JPM_Document_Get_Page_Property(doc, wid, &width)) ||
            (rc = JPM_Document_Get_Page_Property(doc, hid, &height)) ||
            (rc = JPM_Document_Get_Page_Property(doc, JPM_PROP_PAGE_PIXEL_TYPE, &type)))
            return rc;
    }
    if (o->target != kThumbnail) {
        width = width * o->numerator / (o->denominator ? o->denominator : 1);
        height = height * o->numerator / (o->denominator ? o->denominator : 1);
    }
    if (o->target == kPage && o->has_region) {
        width = o->region[1] > o->region[0] ? o->region[1] - o->region[0] : 0;
        height = o->region[3] > o->region[2] ? o->region[3] - o->region[2] : 0;
    }
    if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX)
        return JPM_ERR_ZERO_SIZE;
    *w = (uint32_t)width;
    *h = (uint32_t)height;
    *channels = type == JPM_COLOR_SRGB || type == JPM_COLOR_LAB ? 3 : 1;
    return 0;
}

/* Writes the header and the rows of what the options ask for into out through the writer; the
 * reader watches the reads of the rows for data cut short. */
static int32_t Convert(JPM_Document *doc, const Options *o, FILE *out, Writer *w,
                       LocationReader *reader) {
    uint32_t channels = 1;
    int32_t rc;
    int bitonal;
    if (o->target != kPreview && (rc = JPM_Document_Set_Page(doc, o->page))) return rc;
    if ((rc = OutputShape(doc, o, &w->width, &w->height, &channels))) return rc;
    bitonal = o->target == kPage && o->mode == JPM_OUTPUT_BITONAL;
    if (o->target == kPage) {
        if ((rc = JPM_Document_Set_Property(doc, JPM_PROP_OUTPUT_MODE, (uint64_t)o->mode)))
            return rc;
        if (o->mode != JPM_OUTPUT_COLOR) channels = 1;
    }
    w->file = out;
    w->components = channels;
    w->bytes_per_row = bitonal ? (w->width + 7) / 8 : w->width * channels;
    if (bitonal) {
        fprintf(out, "P4\n%u %u\n", w->width, w->height);
    } else {
        fprintf(out, "P%d\n%u %u\n255\n", channels == 3 ? 6 : 5, w->width, w->height);
    }
    location_reader_watch(reader);
    if (o->target == kThumbnail) return JPM_Document_Decompress_Page_Thumbnail(doc, WriteRow, w);
    if (o->target == kPreview)
        return JPM_Document_Decompress_Preview(doc, o->numerator, o->denominator, WriteRow, w);
    return JPM_Document_Decompress_Page(doc, o->numerator, o->denominator, o->region[0],
                                        o->region[1], o->region[2], o->region[3], WriteRow, w);
}

/* A text from the input between double quotes, bounded and escaped (path_text.h). */
static void PrintQuoted(const char *text) {
    fputc('"', stderr);
    path_text_quote(stderr, text);
    fputc('"', stderr);
}

/* ": cannot read location "TEXT" (PATH): REASON", the location and its path quoted in part
 * when they are long. */
static void PrintLocationFailure(const char *location, const char *path, const char *reason) {
    fputs(": cannot read location ", stderr);
    PrintQuoted(location);
    if (*path) {
        fputs(" (", stderr);
        path_text_quote(stderr, path);
        fputc(')', stderr);
    }
    fprintf(stderr, ": %s", reason);
}

/* The library's code, with the location it could not read when there was one. */
static void ReportError(const Options *o, int32_t rc, const LocationReader *reader) {
    const char *location, *path, *reason;
    fprintf(stderr, "jpmtopnm: %s: error %d", o->input, (int)rc);
    if (location_reader_failure(reader, &location, &path, &reason))
        PrintLocationFailure(location, path, reason);
    fputc('\n', stderr);
}

/* "page N", "the thumbnail of page N" or "the preview": what the rows were of. */
static void PrintTarget(const Options *o) {
    if (o->target == kPreview) {
        fprintf(stderr, "jpmtopnm: %s: the preview", o->input);
    } else {
        fprintf(stderr, "jpmtopnm: %s: %spage %u", o->input,
                o->target == kThumbnail ? "the thumbnail of " : "", (unsigned)o->page);
    }
}

/* The code and the words of a decoding failure among the flags of one object (mask or image);
 * 0 when they show none. */
static int32_t FailureOf(uint64_t flags, const char **reason) {
    if (flags & kReadFailedFlag) {
        *reason = "its data could not be read";
        return JPM_ERR_READ_FAILED;
    }
    if (flags & kUnsupportedCoderFlag) {
        *reason = "its coder is not supported";
        return JPM_ERR_UNSUPPORTED_CODER;
    }
    if (flags & kOtherFailureFlag) {
        *reason = "the decoder refused its codestream";
        return JPM_ERR_DECODER_FAILED;
    }
    return 0;
}

/* What the failures met so far have left: the first one's code and how many went unnamed. */
typedef struct {
    int32_t first;
    uint32_t shown, more;
} LeftOut;

/* Names the parts (mask, image) of one object that the library left out, and why; index is the
 * layout object's, or negative for the thumbnail's own object. */
static void ReportObjectFlags(const Options *o, int64_t index, uint64_t flags, LeftOut *t) {
    static const char *const kParts[] = {"mask", "image"};
    uint32_t part;
    for (part = 0; part < 2; ++part) {
        const char *reason = "";
        const int32_t code = FailureOf(flags >> (part * kImageFlagShift), &reason);
        if (!code) continue;
        if (!t->first) t->first = code;
        if (t->shown == kMaxLeftOutShown) {
            ++t->more;
            continue;
        }
        ++t->shown;
        PrintTarget(o);
        if (index >= 0) fprintf(stderr, ", layout object %u", (unsigned)index);
        fprintf(stderr, ": the %s object was left out: %s (error %d)\n", kParts[part], reason,
                (int)code);
    }
}

/* Names every object of the page (or of its thumbnail) that the library left out, and why; the
 * code of the first such failure, 0 when none was. Objects that were not drawn at all (outside
 * the region) carry no failure. */
static int32_t ReportLeftOutObjects(JPM_Document *doc, const Options *o) {
    uint64_t count = 0, flags = 0, i;
    LeftOut t = {0, 0, 0};
    if (o->target == kThumbnail) {
        if (JPM_Document_Get_Page_Property(doc, JPM_PROP_THUMBNAIL_FLAGS, &flags) == 0)
            ReportObjectFlags(o, -1, flags, &t);
        return t.first;
    }
    if (JPM_Document_Get_Page_Property(doc, JPM_PROP_LAYOUT_COUNT, &count) != 0) return 0;
    for (i = 0; i < count && i < UINT32_MAX; ++i) {
        if (JPM_Document_Get_Layout_Property(doc, (uint32_t)i, JPM_PROP_LAYOUT_FLAGS, &flags) != 0)
            continue;
        ReportObjectFlags(o, (int64_t)i, flags, &t);
    }
    if (t.more) {
        PrintTarget(o);
        fprintf(stderr, ": %u more objects were left out\n", (unsigned)t.more);
    }
    return t.first;
}

/* Whether what was drawn is whole: no layout object left out (of the page, or the thumbnail's
 * own; the preview has no objects) and no read of the rows cut short
 * by the end of its file. Says what is missing; the code is JPM_ERR_READ_FAILED for a cut file,
 * whose end may also be why an object was refused, else the first left-out object's. */
static int32_t CheckWhole(JPM_Document *doc, const Options *o, const LocationReader *reader) {
    const char *location, *path, *reason;
    uint32_t offset, size;
    uint64_t end;
    int32_t rc = o->target != kPreview ? ReportLeftOutObjects(doc, o) : 0;
    if (location_reader_short_read(reader, &location, &offset, &size, &end)) {
        PrintTarget(o);
        fputs(": its data run past the end of ", stderr);
        if (location) {
            fputs("location ", stderr);
            PrintQuoted(location);
        } else {
            fputs("the file", stderr);
        }
        fprintf(stderr,
                ", which ends at byte %llu (%u bytes asked for at byte %u): the file is cut\n",
                (unsigned long long)end, (unsigned)size, (unsigned)offset);
        rc = JPM_ERR_READ_FAILED;
    }
    if (rc && location_reader_failure(reader, &location, &path, &reason)) {
        PrintTarget(o);
        PrintLocationFailure(location, path, reason);
        fputc('\n', stderr);
    }
    return rc;
}

/* The page-table entries that the page numbering left out: how many, and the first one's code
 * and location as the library quotes it. */
enum { kSkippedLocationSize = 256 };
typedef struct {
    uint64_t count;
    int32_t code;
    char location[kSkippedLocationSize];
} Skipped;

/* Kept before the document ends, so that the run can name what the page numbering left out
 * (a page asked for may be one of them, and the numbers after them are shifted). */
static void KeepSkipped(JPM_Document *doc, Skipped *s) {
    uint64_t count = 0, code = 0, text = 0;
    if (JPM_Document_Get_Property(doc, JPM_PROP_SKIPPED_ENTRIES, &count) != 0 || count == 0) return;
    if (JPM_Document_Get_Property(doc, JPM_PROP_SKIPPED_CODE, &code) != 0 ||
        JPM_Document_Get_Property(doc, JPM_PROP_SKIPPED_LOCATION, &text) != 0 || text == 0)
        return;
    s->count = count;
    s->code = (int32_t)(uint32_t)code;
    snprintf(s->location, sizeof s->location, "%s", (const char *)(uintptr_t)text);
}

/* Said on every run whose numbering left an entry out, but not after a location failed for want
 * of resources: the library may have left that one out as well, yet the run fails instead. */
static void ReportSkipped(const Options *o, const Skipped *s, const LocationReader *reader) {
    const char *location, *path, *reason;
    if (s->count == 0 || location_reader_starved(reader, &location, &path, &reason)) return;
    fprintf(stderr, "jpmtopnm: %s: left out of the page numbering: location ", o->input);
    PrintQuoted(s->location);
    fprintf(stderr, " (error %d)", (int)s->code);
    if (s->count > 1) fprintf(stderr, " and %llu more", (unsigned long long)(s->count - 1));
    fputc('\n', stderr);
}

/* The exit status of a finished run, with its message: the output is named only after a
 * whole image, and never after a location that could not be read for want of resources. */
static int Finish(const Options *o, int32_t rc, int reported, const Writer *w,
                  const LocationReader *reader, OutputFile *out) {
    const char *location, *path, *reason;
    if (location_reader_starved(reader, &location, &path, &reason)) {
        fprintf(stderr, "jpmtopnm: %s", o->input);
        PrintLocationFailure(location, path, reason);
        fputc('\n', stderr);
        output_discard(out);
        return kUsageExit;
    }
    if (w->stopped) {
        fprintf(stderr, "jpmtopnm: %s: %s\n", o->input, w->stopped);
        output_discard(out);
        return kRowsExit;
    }
    if (rc != 0) {
        if (!reported) ReportError(o, rc, reader);
        output_discard(out);
        return ExitCode(rc);
    }
    if (w->rows != w->height) {
        fprintf(stderr, "jpmtopnm: %s: the library delivered %u of the %u rows\n", o->input,
                (unsigned)w->rows, (unsigned)w->height);
        output_discard(out);
        return kRowsExit;
    }
    if (output_commit(out) != 0) {
        fprintf(stderr, "jpmtopnm: writing %s failed: %s\n", o->output, strerror(errno));
        output_discard(out);
        return kUsageExit;
    }
    return 0;
}

int main(int argc, char **argv) {
    Options o;
    FILE *in;
    LocationReader *reader;
    OutputFile out;
    Writer w;
    Skipped skipped;
    JPM_Document *doc = NULL;
    int32_t rc;
    int status, reported = 0;
    if (ParseOptions(argc, argv, &o) != 0) {
        fprintf(stderr,
                "usage: jpmtopnm [-p page] [-s n/d] [-r x0,x1,y0,y1] [-m 0|1|2] "
                "[-t | -v] in.jpm out.pnm\n");
        return kUsageExit;
    }
    in = fopen(o.input, "rb");
    if (!in) {
        perror(o.input);
        return kUsageExit;
    }
    reader = location_reader_create(o.input, in);
    if (!reader) {
        fprintf(stderr, "jpmtopnm: out of memory\n");
        fclose(in);
        return kUsageExit;
    }
    if (output_open(&out, o.output) != 0) {
        fprintf(stderr, "jpmtopnm: cannot create %s: %s\n", o.output, strerror(errno));
        location_reader_destroy(reader);
        fclose(in);
        return kUsageExit;
    }
    memset(&w, 0, sizeof w);
    memset(&skipped, 0, sizeof skipped);
    rc = JPM_Document_Start(&doc, Alloc, NULL, Free, NULL, location_reader_read, reader);
    if (rc == 0) rc = Convert(doc, &o, out.stream, &w, reader);
    if (rc == 0 && !w.stopped && (rc = CheckWhole(doc, &o, reader)) != 0) reported = 1;
    if (doc) KeepSkipped(doc, &skipped);
    if (doc) {
        const int32_t ended = JPM_Document_End(&doc);
        if (rc == 0) rc = ended;
    }
    status = Finish(&o, rc, reported, &w, reader, &out);
    ReportSkipped(&o, &skipped, reader);
    location_reader_destroy(reader);
    fclose(in);
    return status;
}
