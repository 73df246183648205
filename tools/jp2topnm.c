/* jp2topnm: decodes a JP2, JPX or J2K file through the library's public decoder calls and
 * writes the image as PGM or PPM.
 *
 * Channels: a palette image is expanded through its palette, so its index channel becomes one
 * plane per palette column; every other channel is one plane. One plane gives a PGM, three
 * planes of one size and depth a PPM, anything else one PGM per plane (NAME_k.EXT for plane
 * k). Depths above 8 bits are written as 16-bit big-endian samples, the byte order the decoder
 * is asked for; depths above 16 keep their 16 high bits, and signed samples are shifted up by
 * half their range as PNM has no signed samples.
 *
 * Rows arrive tile by tile; each output file keeps a ring of the rows that are not yet
 * complete and writes a row as soon as all its samples have come, so a single-tile image needs
 * only a few rows in memory and a tiled one about one row of tiles. An image of more planes
 * than files are kept open at once is decoded once per group of its per-plane files.
 *
 * The rows go into temporary files beside the outputs, which take the outputs' names only when
 * every plane has been decoded whole: a failed decode leaves no output (and an existing one as
 * it was), and no row is ever written that the decoder did not deliver.
 *
 * A file that ends before the data its own headers declare (a cut download) is decoded from
 * what is there, as JPEG 2000 decoders do, with a line on stderr that says so: a box that runs
 * past the end of the file, a tile-part longer than the bytes left, or a codestream that ends
 * without its end-of-codestream marker. The check reads the box and tile-part headers only. */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "jp2_decompress.h"
#include "output_file.h"

#define MAX_OPEN_OUTPUTS 64 /* files written at once: one decoding pass each group */
#define PNM_MAX_BITS 16
#define BYTE_ORDER_BIG 1
#define MAX_LEVELS 5  /* the decoder expands by at most 2^5 */
#define MAX_REDUCE 31 /* a reduce factor 2^LEVELS in 32 bits */
#define EXIT_USAGE 2

/* The headers the cut check reads (ISO/IEC 15444-1 A.4, A.5, I.4). */
#define BOX_HEADER 8
#define BOX_LONG_HEADER 16
#define BOX_LONG_LENGTH 1 /* LBox value: the length follows in 64 bits */
#define BOX_TO_END 0      /* LBox value: the box runs to the end of the file */
#define MARKER_BYTES 2
#define SOT_SEGMENT 10 /* SOT after its marker: Lsot, Isot, Psot, TPsot, TNsot */
#define MARKER_SOC 0xFF4F
#define MARKER_SIZ 0xFF51
#define MARKER_SOT 0xFF90
#define MARKER_EOC 0xFFD9
/* Markers that stand alone, without a segment length after them. */
#define MARKER_NO_SEGMENT_FIRST 0xFF30
#define MARKER_NO_SEGMENT_LAST 0xFF3F
#define BOX_TYPE_BYTES 4
#define CUT_MESSAGE_SIZE 256
#define MAX_PADDING 64 /* zero bytes after an EOC that still count as its end */

struct Output;

/* One plane of the output: its channel's values, through palette column `column` when that is
 * not negative, written as slot `slot` of `output` while that file is open. The channel table
 * says which planes a channel feeds. */
typedef struct Plane {
    int32_t column;
    uint32_t width, height;
    uint32_t depth; /* bits of the values written */
    int is_signed;
    struct Output *output;
    uint32_t slot;
} Plane;

/* One decoder channel: its cell size comes from its depth; it feeds `plane_count` planes from
 * `first_plane` on (the palette columns of channel 0, else one). */
typedef struct Channel {
    uint32_t depth;
    uint32_t first_plane, plane_count;
} Channel;

/* One output file and the rows it has not written yet. */
typedef struct Output {
    OutputFile file;
    char *path;         /* as named on the command line */
    uint32_t planes[3]; /* indexes into the plane table */
    uint32_t plane_count;
    uint32_t width, height, bytes_per_sample;
    uint32_t row_bytes;
    uint32_t next_row;      /* first row not written */
    uint32_t ring_capacity; /* rows held from next_row on */
    uint8_t *ring;          /* ring_capacity rows of row_bytes, slot = row % capacity */
    uint64_t *filled;       /* per slot: samples received for its row */
} Output;

typedef struct Tool {
    JP2_Decompressor *decoder;
    Channel *channels;
    uint32_t channel_count;
    Plane *planes;
    uint32_t plane_count;
    Output outputs[MAX_OPEN_OUTPUTS];
    uint32_t output_count;
    OutputFile *finished; /* closed files of earlier groups, named when every group is done */
    uint32_t finished_count, finished_capacity;
    const JP2_Palette *palette;
    uint32_t *values; /* one decoded row as PNM values */
    uint32_t values_capacity;
} Tool;

static void usage(FILE *to) {
    fprintf(to,
            "usage: jp2topnm [-r LEVELS] [-e LEVELS] [-c PLANE] [-t] INPUT OUTPUT\n"
            "Decodes a JP2, JPX or J2K file into a PGM or PPM file.\n"
            "  -r LEVELS  reduce: divide both sizes by 2^LEVELS (rounding up)\n"
            "  -e LEVELS  expand: multiply both sizes by 2^LEVELS (LEVELS up to %d)\n"
            "  -c PLANE   write only this plane (0 first; palette columns count as planes)\n"
            "  -t         print the decoding time\n"
            "One plane gives a PGM, three planes of one size and depth a PPM, any other image\n"
            "one PGM per plane, named OUTPUT with _0, _1, ... before its extension.\n",
            MAX_LEVELS);
}

static int32_t read_file(void *buffer, uint32_t offset, uint32_t count, JP2_Value user) {
    FILE *f = (FILE *)user;
    size_t got;
    if (fseek(f, (long)offset, SEEK_SET) != 0) return 0;
    got = fread(buffer, 1, count, f);
    return (int32_t)got;
}

static uint32_t cell_bytes(uint32_t depth) {
    return depth <= 8 ? 1u : depth <= 16 ? 2u : 4u;
}

/* Sample i of a decoded row in its cell (big-endian above 8 bits), as an unsigned value. */
static uint32_t cell_value(const uint8_t *row, uint32_t i, uint32_t bytes) {
    const uint8_t *p = row + (size_t)i * bytes;
    if (bytes == 1) return p[0];
    if (bytes == 2) return (uint32_t)p[0] << 8 | p[1];
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A value of `depth` bits (two's complement when signed) as the unsigned PNM value. */
static uint32_t pnm_value(uint32_t v, uint32_t depth, int is_signed) {
    const uint32_t mask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1u;
    v &= mask;
    if (is_signed) v = (v + (1u << (depth - 1))) & mask;
    if (depth > PNM_MAX_BITS) v >>= depth - PNM_MAX_BITS;
    return v;
}

static int grow_ring(Output *o, uint32_t rows) {
    uint32_t capacity = o->ring_capacity ? o->ring_capacity : 4;
    uint8_t *ring;
    uint64_t *filled;
    uint32_t r;
    while (capacity < rows) capacity *= 2;
    if (capacity > o->height) capacity = o->height;
    ring = (uint8_t *)calloc(capacity, o->row_bytes);
    filled = (uint64_t *)calloc(capacity, sizeof(uint64_t));
    if (!ring || !filled) {
        free(ring);
        free(filled);
        return -1;
    }
    for (r = o->next_row; o->ring && r < o->next_row + o->ring_capacity && r < o->height; ++r) {
        memcpy(ring + (size_t)(r % capacity) * o->row_bytes,
               o->ring + (size_t)(r % o->ring_capacity) * o->row_bytes, o->row_bytes);
        filled[r % capacity] = o->filled[r % o->ring_capacity];
    }
    free(o->ring);
    free(o->filled);
    o->ring = ring;
    o->filled = filled;
    o->ring_capacity = capacity;
    return 0;
}

/* Writes the rows at the front that are complete and frees their slots; -1 once a write has
 * failed, which stops the decode. */
static int flush_rows(Output *o) {
    const uint64_t full = (uint64_t)o->width * o->plane_count;
    while (o->next_row < o->height && o->ring_capacity && !o->file.failed) {
        const uint32_t slot = o->next_row % o->ring_capacity;
        uint8_t *row = o->ring + (size_t)slot * o->row_bytes;
        if (o->filled[slot] < full) break;
        if (fwrite(row, 1, o->row_bytes, o->file.stream) != o->row_bytes) {
            fprintf(stderr, "jp2topnm: writing %s failed: %s\n", o->path, strerror(errno));
            o->file.failed = 1;
        }
        memset(row, 0, o->row_bytes);
        o->filled[slot] = 0;
        ++o->next_row;
    }
    return o->file.failed ? -1 : 0;
}

/* Stores `count` samples of plane slot `k` of output `o` on row y from column x: the values
 * given, or with `raw` the decoded cells as they are (already PNM samples). */
static int store(Output *o, uint32_t k, uint32_t y, uint32_t x, const uint32_t *values,
                 const uint8_t *raw, uint32_t count) {
    const uint32_t size = o->bytes_per_sample, step = o->plane_count * size;
    uint8_t *row, *p;
    uint32_t i;
    if (o->file.failed) return -1;
    if (y < o->next_row || y >= o->height || x >= o->width) return 0;
    if (count > o->width - x) count = o->width - x;
    if (y - o->next_row >= o->ring_capacity && grow_ring(o, y - o->next_row + 1) != 0) return -1;
    row = o->ring + (size_t)(y % o->ring_capacity) * o->row_bytes;
    p = row + (size_t)x * step + (size_t)k * size;
    if (raw && o->plane_count == 1) {
        memcpy(p, raw, (size_t)count * size);
    } else if (raw && size == 1) {
        /* One byte per cell: a call per sample would cost more than the rest of the copy. */
        for (i = 0; i < count; ++i, p += step) p[0] = raw[i];
    } else if (raw) {
        for (i = 0; i < count; ++i, p += step, raw += size) memcpy(p, raw, size);
    } else if (size == 1) {
        for (i = 0; i < count; ++i, p += step) p[0] = (uint8_t)values[i];
    } else {
        for (i = 0; i < count; ++i, p += step) {
            p[0] = (uint8_t)(values[i] >> 8);
            p[1] = (uint8_t)values[i];
        }
    }
    o->filled[y % o->ring_capacity] += count;
    return flush_rows(o);
}

/* Whether the decoded cells of a plane are its PNM samples already: unsigned, no palette, and
 * 8 bits in one byte or 16 in two (big-endian, the order the decoder is asked for). */
static int cells_are_samples(const Plane *p, uint32_t bytes) {
    return p->column < 0 && !p->is_signed &&
           ((p->depth == 8 && bytes == 1) || (p->depth == PNM_MAX_BITS && bytes == 2));
}

/* The decoder's row callback: every plane fed by this channel whose file is open takes the
 * row. */
static int32_t take_row(void *samples, uint32_t channel, uint32_t y, uint32_t x, uint32_t width,
                        JP2_Value user) {
    Tool *t = (Tool *)user;
    const Channel *ch;
    uint32_t bytes, i, k;
    uint32_t *values;
    if (channel >= t->channel_count) return 0;
    ch = &t->channels[channel];
    bytes = cell_bytes(ch->depth);
    if (width > t->values_capacity) {
        free(t->values);
        t->values = (uint32_t *)malloc((size_t)width * sizeof(uint32_t));
        t->values_capacity = t->values ? width : 0;
        if (!t->values) return -1;
    }
    values = t->values;
    for (k = ch->first_plane; k < ch->first_plane + ch->plane_count; ++k) {
        const Plane *p = &t->planes[k];
        if (!p->output) continue;
        if (cells_are_samples(p, bytes)) {
            if (store(p->output, p->slot, y, x, NULL, (const uint8_t *)samples, width) != 0)
                return -1;
            continue;
        }
        for (i = 0; i < width; ++i) {
            uint32_t v = cell_value((const uint8_t *)samples, i, bytes);
            if (p->column >= 0) {
                const JP2_Palette *pal = t->palette;
                v = pnm_value(v, ch->depth, 0);
                if (v >= pal->entries) v = pal->entries - 1;
                v = pal->values[p->column][v];
            }
            values[i] = pnm_value(v, p->depth, p->is_signed);
        }
        if (store(p->output, p->slot, y, x, values, NULL, width) != 0) return -1;
    }
    return 0;
}

static int get_prop(JP2_Decompressor *d, int32_t id, int32_t channel, uint32_t *out) {
    JP2_Value v = 0;
    const int32_t rc = JP2_Decompress_GetProp(d, id, &v, 0, channel);
    if (rc != 0) {
        fprintf(stderr, "jp2topnm: reading property %d failed with code %d\n", (int)id, (int)rc);
        return rc;
    }
    *out = (uint32_t)v;
    return 0;
}

/* The channel and plane tables: palette columns for channel 0 of a palette image, then one
 * plane for each channel. */
static int describe_planes(Tool *t) {
    uint32_t components = 0, c, width, height, planes;
    JP2_Palette *palette = NULL;
    int32_t rc = get_prop(t->decoder, JP2_PROP_COMPONENTS, 0, &components);
    if (rc != 0) return rc;
    if ((rc = JP2_Decompress_GetPalette(t->decoder, &palette)) != 0) {
        fprintf(stderr, "jp2topnm: reading the palette failed with code %d\n", (int)rc);
        return rc;
    }
    t->palette = palette;
    planes = components + (palette && components ? palette->columns - 1 : 0);
    t->channels = (Channel *)calloc(components ? components : 1, sizeof(Channel));
    t->planes = (Plane *)calloc(planes ? planes : 1, sizeof(Plane));
    if (!t->channels || !t->planes) {
        fprintf(stderr, "jp2topnm: out of memory for %u planes\n", (unsigned)planes);
        return -1;
    }
    t->channel_count = components;
    for (c = 0; c < components; ++c) {
        Channel *ch = &t->channels[c];
        uint32_t is_signed = 0, column;
        if ((rc = get_prop(t->decoder, JP2_PROP_WIDTH, (int32_t)c, &width)) != 0 ||
            (rc = get_prop(t->decoder, JP2_PROP_HEIGHT, (int32_t)c, &height)) != 0 ||
            (rc = get_prop(t->decoder, JP2_PROP_BITDEPTH, (int32_t)c, &ch->depth)) != 0 ||
            (rc = get_prop(t->decoder, JP2_PROP_SIGNED, (int32_t)c, &is_signed)) != 0)
            return rc;
        ch->first_plane = t->plane_count;
        ch->plane_count = c == 0 && palette ? palette->columns : 1;
        for (column = 0; column < ch->plane_count; ++column) {
            Plane *p = &t->planes[t->plane_count++];
            p->column = c == 0 && palette ? (int32_t)column : -1;
            p->width = width;
            p->height = height;
            p->depth = p->column >= 0 ? palette->depths[column] : ch->depth;
            p->is_signed = p->column >= 0 ? palette->is_signed[column] : (int)is_signed;
        }
    }
    return 0;
}

static uint32_t written_bits(const Plane *p) {
    return p->depth > PNM_MAX_BITS ? PNM_MAX_BITS : p->depth;
}

/* OUTPUT with _k inserted before its extension. */
static char *numbered_path(const char *path, uint32_t k) {
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    const size_t stem = dot && (!slash || dot > slash) ? (size_t)(dot - path) : strlen(path);
    char *out = (char *)malloc(strlen(path) + 16);
    if (!out) return NULL;
    memcpy(out, path, stem);
    sprintf(out + stem, "_%u%s", (unsigned)k, path + stem);
    return out;
}

static int open_output(Tool *t, const uint32_t *planes, uint32_t count, const char *path) {
    Output *o = &t->outputs[t->output_count];
    const Plane *first = &t->planes[planes[0]];
    const uint32_t bits = written_bits(first);
    uint32_t k;
    memset(o, 0, sizeof *o);
    memcpy(o->planes, planes, count * sizeof(uint32_t));
    o->plane_count = count;
    o->width = first->width;
    o->height = first->height;
    o->bytes_per_sample = bits > 8 ? 2u : 1u;
    if ((uint64_t)o->width * count * o->bytes_per_sample > UINT32_MAX / 2) {
        fprintf(stderr, "jp2topnm: rows of %u samples are too long\n", (unsigned)o->width);
        return -1;
    }
    o->row_bytes = o->width * count * o->bytes_per_sample;
    o->path = (char *)malloc(strlen(path) + 1);
    if (!o->path) return -1;
    strcpy(o->path, path);
    if (output_open(&o->file, path) != 0) {
        fprintf(stderr, "jp2topnm: cannot create %s: %s\n", path, strerror(errno));
        free(o->path);
        return -1;
    }
    ++t->output_count;
    for (k = 0; k < count; ++k) {
        t->planes[planes[k]].output = o;
        t->planes[planes[k]].slot = k;
    }
    fprintf(o->file.stream, "P%c\n%u %u\n%u\n", count == 3 ? '6' : '5', (unsigned)o->width,
            (unsigned)o->height, (unsigned)((1u << bits) - 1u));
    return 0;
}

/* Keeps a closed file until every group is done. */
static int keep_finished(Tool *t, OutputFile *file) {
    if (t->finished_count == t->finished_capacity) {
        const uint32_t capacity = t->finished_capacity ? 2 * t->finished_capacity : 16;
        OutputFile *grown =
            (OutputFile *)realloc(t->finished, (size_t)capacity * sizeof(OutputFile));
        if (!grown) return -1;
        t->finished = grown;
        t->finished_capacity = capacity;
    }
    t->finished[t->finished_count++] = *file;
    return 0;
}

/* Closes every open file of the group. After a whole decode (`decoded`) a file that has all
 * its rows is kept for naming; any other is removed. */
static int close_outputs(Tool *t, int decoded) {
    int failed = !decoded;
    uint32_t n, k;
    for (n = 0; n < t->output_count; ++n) {
        Output *o = &t->outputs[n];
        int kept = 0;
        if (decoded && o->next_row < o->height) {
            fprintf(stderr, "jp2topnm: the decoder delivered %u of the %u rows of %s\n",
                    (unsigned)o->next_row, (unsigned)o->height, o->path);
        } else if (decoded && output_close(&o->file) != 0) {
            fprintf(stderr, "jp2topnm: writing %s failed: %s\n", o->path, strerror(errno));
        } else if (decoded) {
            kept = keep_finished(t, &o->file) == 0;
            if (!kept) fprintf(stderr, "jp2topnm: out of memory for the outputs\n");
        }
        if (!kept) {
            output_discard(&o->file);
            failed = 1;
        }
        for (k = 0; k < o->plane_count; ++k) t->planes[o->planes[k]].output = NULL;
        free(o->ring);
        free(o->filled);
        free(o->path);
    }
    t->output_count = 0;
    return failed ? -1 : 0;
}

/* Names every kept file as its output when all went well (`ok`), else removes them. */
static int finish_outputs(Tool *t, int ok) {
    uint32_t n;
    for (n = 0; n < t->finished_count; ++n) {
        OutputFile *f = &t->finished[n];
        if (!ok) {
            output_discard(f);
        } else if (output_commit(f) != 0) {
            fprintf(stderr, "jp2topnm: cannot name the output %s: %s\n", f->target,
                    strerror(errno));
            output_discard(f);
            ok = 0;
        }
    }
    t->finished_count = 0;
    return ok ? 0 : -1;
}

/* Whether writing an open file has failed (and said so). */
static int write_failed(const Tool *t) {
    uint32_t n;
    for (n = 0; n < t->output_count; ++n)
        if (t->outputs[n].file.failed) return 1;
    return 0;
}

/* Whether the planes make one PPM: three of one size and one written depth. */
static int one_ppm(const Tool *t) {
    const Plane *p = t->planes;
    return t->plane_count == 3 && p[1].width == p[0].width && p[2].width == p[0].width &&
           p[1].height == p[0].height && p[2].height == p[0].height &&
           written_bits(&p[1]) == written_bits(&p[0]) && written_bits(&p[2]) == written_bits(&p[0]);
}

/* Decodes the image into its files: one PGM (plane `only`, or the one plane), one PPM, or one
 * PGM per plane, a group of at most MAX_OPEN_OUTPUTS files per decoding pass. The files take
 * their names after the last pass, all of them or none. */
static int write_image(Tool *t, const char *path, int only, clock_t *spent) {
    uint32_t first = 0, k;
    int32_t rc;
    if (only >= 0 && (uint32_t)only >= t->plane_count) {
        fprintf(stderr, "jp2topnm: the image has %u planes\n", (unsigned)t->plane_count);
        return -1;
    }
    do {
        if (only >= 0) {
            const uint32_t plane = (uint32_t)only;
            rc = open_output(t, &plane, 1, path);
            first = t->plane_count;
        } else if (t->plane_count == 1 || one_ppm(t)) {
            const uint32_t all[3] = {0, 1, 2};
            rc = open_output(t, all, t->plane_count, path);
            first = t->plane_count;
        } else {
            for (rc = 0; rc == 0 && first < t->plane_count && t->output_count < MAX_OPEN_OUTPUTS;
                 ++first) {
                char *name = numbered_path(path, first);
                k = first;
                rc = name ? open_output(t, &k, 1, name) : -1;
                free(name);
            }
        }
        if (rc == 0) {
            const clock_t start = clock();
            rc = JP2_Decompress_Image(t->decoder);
            *spent += clock() - start;
            if (rc != 0 && !write_failed(t))
                fprintf(stderr, "jp2topnm: decoding failed with code %d\n", (int)rc);
        }
        if (close_outputs(t, rc == 0) != 0 && rc == 0) rc = -1;
    } while (rc == 0 && first < t->plane_count);
    if (finish_outputs(t, rc == 0) != 0 && rc == 0) rc = -1;
    return rc;
}

/* The bytes at offset; 0 when the file has fewer there. */
static int read_at(FILE *f, uint64_t offset, uint8_t *buffer, size_t count) {
    if (offset > LONG_MAX || fseek(f, (long)offset, SEEK_SET) != 0) return 0;
    return fread(buffer, 1, count, f) == count;
}

static uint32_t be16(const uint8_t *p) {
    return (uint32_t)p[0] << 8 | p[1];
}

static uint32_t be32(const uint8_t *p) {
    return be16(p) << 16 | be16(p + 2);
}

/* A box type as a message shows it: printable letters as they are, others as \xHH. */
static void box_type_text(const uint8_t *type, char *out) {
    size_t i;
    for (i = 0; i < BOX_TYPE_BYTES; ++i) {
        if (type[i] >= 0x20 && type[i] < 0x7F && type[i] != '\\') {
            *out++ = (char)type[i];
        } else {
            sprintf(out, "\\x%02X", (unsigned)type[i]);
            out += 4;
        }
    }
    *out = '\0';
}

/* Whether the bytes from `from` to `end` end with EOC, zero bytes after it not counted: devices
 * exist that pad their streams so. */
static int ends_with_eoc(FILE *f, uint64_t from, uint64_t end) {
    uint8_t b[MAX_PADDING + MARKER_BYTES];
    const uint64_t tail = end - from < sizeof b ? end - from : sizeof b;
    size_t n = (size_t)tail;
    if (tail < MARKER_BYTES || !read_at(f, end - tail, b, n)) return 0;
    while (n > MARKER_BYTES && b[n - 1] == 0) --n;
    return be16(b + n - MARKER_BYTES) == MARKER_EOC;
}

/* Whether the codestream from start to end (its box's end, or the file's) holds the tile-parts
 * its SOT markers declare and ends with EOC; when it does not, why, in message. A stream that
 * does not parse as far as that is left to the decoder to refuse. */
static int codestream_cut(FILE *f, uint64_t start, uint64_t end, char *message) {
    uint8_t b[SOT_SEGMENT];
    uint64_t at = start + MARKER_BYTES;
    if (!read_at(f, start, b, MARKER_BYTES) || be16(b) != MARKER_SOC) return 0;
    /* The main header: marker segments, and markers that stand alone, up to the first SOT. */
    for (;;) {
        if (at + 2 * MARKER_BYTES > end || !read_at(f, at, b, 2 * MARKER_BYTES)) {
            sprintf(message, "the codestream ends in its main header, at byte %llu",
                    (unsigned long long)end);
            return 1;
        }
        if (be16(b) == MARKER_SOT) break;
        if (be16(b) >= MARKER_NO_SEGMENT_FIRST && be16(b) <= MARKER_NO_SEGMENT_LAST) {
            at += MARKER_BYTES;
            continue;
        }
        if (b[0] != 0xFF || be16(b + 2) < MARKER_BYTES) return 0;
        at += MARKER_BYTES + be16(b + 2);
    }
    /* The tile-parts, each Psot bytes from its SOT; Psot 0 runs to the EOC at the end. */
    for (;;) {
        uint32_t psot;
        if (at + MARKER_BYTES > end || !read_at(f, at, b, MARKER_BYTES)) break;
        if (be16(b) == MARKER_EOC) return 0;
        if (be16(b) != MARKER_SOT) return 0;
        if (at + MARKER_BYTES + SOT_SEGMENT > end ||
            !read_at(f, at + MARKER_BYTES, b, SOT_SEGMENT)) {
            sprintf(message, "a tile-part header at byte %llu is cut off at byte %llu",
                    (unsigned long long)at, (unsigned long long)end);
            return 1;
        }
        psot = be32(b + 4);
        if (psot == 0) {
            if (ends_with_eoc(f, at, end)) return 0;
            break;
        }
        if (psot < MARKER_BYTES + SOT_SEGMENT) return 0;
        if (at + psot > end) {
            sprintf(message,
                    "tile-part %u of tile %u declares %u bytes from byte %llu, the stream ends "
                    "at byte %llu",
                    (unsigned)b[8], be16(b + 2), (unsigned)psot, (unsigned long long)at,
                    (unsigned long long)end);
            return 1;
        }
        at += psot;
    }
    sprintf(message, "the codestream ends at byte %llu without its end-of-codestream marker",
            (unsigned long long)end);
    return 1;
}

/* The JP2 signature box that starts every file of the family (ISO/IEC 15444-1 I.5.1). */
static const uint8_t kSignatureBox[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

/* Whether the file ends before the data its headers declare, and why, in message: a raw
 * codestream is checked whole; in a box file every top-level box must fit and the first
 * codestream box is checked within it. */
static int input_cut(FILE *f, char *message) {
    uint8_t b[BOX_LONG_HEADER];
    uint64_t size, at = 0;
    long length;
    if (fseek(f, 0, SEEK_END) != 0 || (length = ftell(f)) < 0) return 0;
    size = (uint64_t)length;
    if (read_at(f, 0, b, 2 * MARKER_BYTES) && be16(b) == MARKER_SOC && be16(b + 2) == MARKER_SIZ)
        return codestream_cut(f, 0, size, message);
    if (!read_at(f, 0, b, sizeof kSignatureBox) || memcmp(b, kSignatureBox, sizeof kSignatureBox))
        return 0;
    while (at < size) {
        uint64_t box = 0, header = BOX_HEADER;
        char type[BOX_TYPE_BYTES * 4 + 1];
        if (!read_at(f, at, b, BOX_HEADER)) return 0;
        box = be32(b);
        if (box == BOX_LONG_LENGTH) {
            if (!read_at(f, at + BOX_HEADER, b + BOX_HEADER, BOX_HEADER)) return 0;
            box = (uint64_t)be32(b + BOX_HEADER) << 32 | be32(b + BOX_HEADER + 4);
            header = BOX_LONG_HEADER;
        } else if (box == BOX_TO_END) {
            box = size - at;
        }
        if (box < header) return 0;
        box_type_text(b + 4, type);
        if (!memcmp(b + 4, "jp2c", BOX_TYPE_BYTES)) {
            /* Files exist whose codestream box declares more than the file holds although the
             * stream in it is whole: only the stream tells a cut one. */
            const uint64_t end = box > size - at ? size : at + box;
            if (!codestream_cut(f, at + header, end, message)) return 0;
            if (box <= size - at) return 1;
        }
        if (box > size - at) {
            sprintf(message,
                    "box '%s' at byte %llu declares %llu bytes, the file ends at byte %llu", type,
                    (unsigned long long)at, (unsigned long long)box, (unsigned long long)size);
            return 1;
        }
        at += box;
    }
    return 0;
}

/* A decimal number from 0 to max. */
static int parse_number(const char *text, long max, int *out) {
    char *end = NULL;
    const long v = strtol(text, &end, 10);
    if (!text[0] || *end || v < 0 || v > max) return -1;
    *out = (int)v;
    return 0;
}

static int set_prop(JP2_Decompressor *d, int32_t id, JP2_Value value, const char *what) {
    const int32_t rc = JP2_Decompress_SetProp(d, id, value);
    if (rc != 0) fprintf(stderr, "jp2topnm: setting %s failed with code %d\n", what, (int)rc);
    return rc;
}

/* Opens the decoder, sets the scale, byte order and row callback, writes the image. */
static int decode(Tool *t, FILE *in, const char *out, int reduce, int expand, int only,
                  int timing) {
    clock_t spent = 0;
    int32_t rc = JP2_Decompress_Start(&t->decoder, NULL, 0, NULL, 0, read_file, (JP2_Value)in);
    if (rc != 0) {
        fprintf(stderr, "jp2topnm: opening the input failed with code %d\n", (int)rc);
        return rc;
    }
    if (reduce && (rc = set_prop(t->decoder, JP2_PROP_REDUCE, (JP2_Value)1 << reduce,
                                 "the reduce factor")) != 0)
        return rc;
    if (expand && (rc = set_prop(t->decoder, JP2_PROP_EXPAND, (JP2_Value)1 << expand,
                                 "the expand factor")) != 0)
        return rc;
    if ((rc = set_prop(t->decoder, JP2_PROP_BYTE_ORDER, BYTE_ORDER_BIG, "the byte order")) != 0 ||
        (rc = set_prop(t->decoder, JP2_PROP_OUTPUT_CALLBACK, (JP2_Value)take_row,
                       "the row callback")) != 0 ||
        (rc = set_prop(t->decoder, JP2_PROP_OUTPUT_USER, (JP2_Value)t, "the row user")) != 0)
        return rc;
    if ((rc = describe_planes(t)) != 0) return rc;
    rc = write_image(t, out, only, &spent);
    if (timing) printf("decode time: %ld ms\n", (long)(spent * 1000 / CLOCKS_PER_SEC));
    return rc;
}

int main(int argc, char **argv) {
    Tool t;
    FILE *in;
    char cut[CUT_MESSAGE_SIZE];
    int reduce = 0, expand = 0, only = -1, timing = 0, i, rc, end_rc;
    memset(&t, 0, sizeof t);
    for (i = 1; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        const char *opt = argv[i];
        if (strcmp(opt, "-h") == 0 || strcmp(opt, "--help") == 0) {
            usage(stdout);
            return 0;
        }
        if (strcmp(opt, "-t") == 0) {
            timing = 1;
            continue;
        }
        if (i + 1 >= argc) break;
        if (strcmp(opt, "-r") == 0 && parse_number(argv[i + 1], MAX_REDUCE, &reduce) == 0) {
            ++i;
        } else if (strcmp(opt, "-e") == 0 && parse_number(argv[i + 1], MAX_LEVELS, &expand) == 0) {
            ++i;
        } else if (strcmp(opt, "-c") == 0 && parse_number(argv[i + 1], INT_MAX, &only) == 0) {
            ++i;
        } else {
            fprintf(stderr, "jp2topnm: bad option or value: %s %s\n", opt, argv[i + 1]);
            usage(stderr);
            return EXIT_USAGE;
        }
    }
    if (argc - i != 2 || (reduce && expand)) {
        usage(stderr);
        return EXIT_USAGE;
    }
    in = fopen(argv[i], "rb");
    if (!in) {
        fprintf(stderr, "jp2topnm: cannot open %s\n", argv[i]);
        return EXIT_FAILURE;
    }
    if (input_cut(in, cut))
        fprintf(stderr, "jp2topnm: %s was cut: %s; decoding what there is\n", argv[i], cut);
    rc = decode(&t, in, argv[i + 1], reduce, expand, only, timing);
    end_rc = t.decoder ? JP2_Decompress_End(t.decoder) : 0;
    if (end_rc != 0) fprintf(stderr, "jp2topnm: ending the decoder failed with code %d\n", end_rc);
    fclose(in);
    free(t.values);
    free(t.finished);
    free(t.planes);
    free(t.channels);
    return rc != 0 || end_rc != 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
