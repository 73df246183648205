/* A C99 program built against an installed libsparrowbinder with nothing but its public headers.
 * It compresses one synthetic colour page to a PDF document and to a JPM document through the
 * page compressor, exports both into memory and checks what came out: the PDF header, the JPM
 * signature and the JPM document's page count. Exit status 0 when all of it holds. */
#include <sparrowbinder.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A text line takes kLine rows; Rows picks the inked ones from the page coordinates with these
   values. */
enum { kWidth = 200, kHeight = 150, kChannels = 3, kLine = 12, kPaper = 235, kInk = 20 };

/* A growing memory file written through the SDK's positioned write callback. */
typedef struct {
    /* Bytes below size that no write reached are zero, and main frees the buffer whatever the
       outcome. */
    uint8_t *bytes;
    uint32_t size;
    uint32_t capacity;
} Output;

static void *Allocate(int size, void *user) {
    (void)user;
    /* A size of zero or less gives NULL before the cast, which would turn a negative int into a
       huge size_t. */
    return size > 0 ? malloc((size_t)size) : NULL;
}

static int Release(void *block, void *user) {
    (void)user;
    free(block);
    return 0;
}

/* Returns the number of bytes stored, or 0 when it refuses or runs out of memory. */
static int Write(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    Output *out = (Output *)user;
    /* The sum is taken in 64 bits, so an offset near UINT32_MAX cannot wrap round and pass the
       range test. */
    uint64_t end = (uint64_t)offset + size;
    if (location != NULL || end > UINT32_MAX) return 0;
    if (end > out->capacity) {
        uint32_t capacity = (uint32_t)(end > 2 * (uint64_t)out->capacity ? end : 2 * out->capacity);
        uint8_t *grown = (uint8_t *)realloc(out->bytes, capacity);
        /* On failure realloc leaves the old block alone, and out still points to it for main to
           free. */
        if (grown == NULL) return 0;
        /* realloc leaves the added bytes undefined. A first write at offset 50 would otherwise
           export garbage in bytes 0 to 49. */
        memset(grown + out->capacity, 0, capacity - out->capacity);
        out->bytes = grown;
        out->capacity = capacity;
    }
    memcpy(out->bytes + offset, buffer, size);
    /* Writing again over earlier bytes must not shorten the file, so size only moves up. */
    if (end > out->size) out->size = (uint32_t)end;
    return (int)size;
}

/* Light paper with lines of dark strokes. */
static int Rows(uint8_t *buffer, uint32_t first_component, uint32_t last_component, uint32_t row,
                uint32_t first_column, uint32_t width, void *user) {
    uint32_t x, c;
    (void)first_component;
    (void)last_component;
    (void)user;
    for (x = 0; x < width; ++x) {
        /* The pattern depends on the page column, so a row asked for in pieces comes out the same
           as a whole one. */
        uint32_t column = first_column + x;
        /* Rows 3 to 8 of each 12 and columns 0 to 3 of each 7 are ink: row 15, column 8 gives 3
           and 1, hence ink; row 12 gives 0, hence paper. */
        int ink = row % kLine > 2 && row % kLine < 9 && column % 7 < 4;
        for (c = 0; c < kChannels; ++c) buffer[x * kChannels + c] = (uint8_t)(ink ? kInk : kPaper);
    }
    return 0;
}

/* Turns a result code into a truth value, so that calls chain with && and stop at the first
   failure. */
static int Check(const char *what, int32_t result) {
    if (result == 0) return 1;
    fprintf(stderr, "%s failed: %ld\n", what, (long)result);
    return 0;
}

/* After a refused property the handle stays with the caller, and main still ends it. */
static int Start(JPM_Compressor **handle) {
    static const int32_t ids[] = {JPM_COMPRESS_PROP_WIDTH, JPM_COMPRESS_PROP_HEIGHT,
                                  JPM_COMPRESS_PROP_COLOR, JPM_COMPRESS_PROP_BITS};
    const uint32_t values[] = {kWidth, kHeight, JPM_COLOR_SRGB, 8};
    size_t i;
    if (!Check("start", JPM_Compress_Start(handle, Allocate, NULL, Release, NULL, NULL, NULL)))
        return 0;
    for (i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        if (!Check("property", JPM_Compress_Set_Property(*handle, ids[i], values[i]))) return 0;
    return 1;
}

static int ToPdf(JPM_Compressor *handle, Output *out) {
    JPM_PDF_Document *document = NULL;
    int ok = Check("PDF page", JPM_PDF_Compress_Page(handle, Rows, NULL, NULL, NULL, &document));
    ok = ok && Check("PDF export", JPM_PDF_Document_Export_Document(document, Write, out));
    /* Check stands before ok, so the document is ended even after a failed export. */
    if (document != NULL) ok = Check("PDF end", JPM_PDF_Document_End(&document)) && ok;
    /* The size test comes first: memcmp must not read an empty or shorter buffer. */
    return ok && out->size > 8 && memcmp(out->bytes, "%PDF-1.", 7) == 0;
}

static int ToJpm(JPM_Compressor *handle, Output *out) {
    static const uint8_t signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    JPM_Document *document = NULL;
    uint64_t pages = 0;
    int ok = Check("JPM page", JPM_Compress_Page(handle, Rows, NULL, NULL, NULL, &document));
    ok = ok &&
         Check("JPM page count", JPM_Document_Get_Property(document, JPM_PROP_PAGE_COUNT, &pages));
    ok = ok && Check("JPM export", JPM_Document_Export_Document(document, Write, out));
    if (document != NULL) ok = Check("JPM end", JPM_Document_End(&document)) && ok;
    /* The document began as NULL, so one compressed page must make a count of exactly one. */
    return ok && pages == 1 && out->size > sizeof signature &&
           memcmp(out->bytes, signature, sizeof signature) == 0;
}

int main(void) {
    JPM_Compressor *handle = NULL;
    Output pdf = {NULL, 0, 0}, jpm = {NULL, 0, 0};
    int ok = Start(&handle);
    /* One handle serves both formats in turn, with the properties set once in Start. */
    ok = ok && ToPdf(handle, &pdf);
    ok = ok && ToJpm(handle, &jpm);
    if (handle != NULL) ok = Check("end", JPM_Compress_End(&handle)) && ok;
    if (ok)
        printf("compressed: pdf %lu bytes, jpm %lu bytes\n", (unsigned long)pdf.size,
               (unsigned long)jpm.size);
    free(pdf.bytes);
    free(jpm.bytes);
    return ok ? 0 : 1;
}
