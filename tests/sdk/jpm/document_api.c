/* A C99 program built against an installed libsparrowbinder with only its installed headers.
 * Given the path of a one-page JPM file it opens the file twice, copies the page from one
 * document into the other, labels and rotates, exports to memory, then reopens the export,
 * navigates it, reads the label back and exports one page of it. Exit status 0 when every
 * result is the expected one. */
#include <sparrowbinder.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A file in memory: the bytes a read callback serves or a write callback collects. */
typedef struct {
    uint8_t *bytes;
    uint32_t size;
    uint32_t capacity;
} Buffer;

static long live_blocks = 0;
static int failures = 0;

static void *Alloc(int size, void *user) {
    (void)user;
    void *block = malloc((size_t)size);
    if (block) ++live_blocks;
    return block;
}

static int Free(void *block, void *user) {
    (void)user;
    free(block);
    --live_blocks;
    return 0;
}

/* Serves the document's own file; other locations do not exist here. */
static int Read(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    const Buffer *file = (const Buffer *)user;
    if (location || offset >= file->size) return 0;
    uint32_t n = file->size - offset < size ? file->size - offset : size;
    memcpy(buffer, file->bytes + offset, n);
    return (int)n;
}

static int Write(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    Buffer *file = (Buffer *)user;
    if (location) return 0;
    uint64_t end = (uint64_t)offset + size;
    if (end > UINT32_MAX) return 0;
    if (end > file->capacity) {
        uint32_t capacity = (uint32_t)(end > 2u * file->capacity ? end : 2u * file->capacity);
        uint8_t *grown = (uint8_t *)realloc(file->bytes, capacity);
        if (!grown) return 0;
        file->bytes = grown;
        file->capacity = capacity;
    }
    memcpy(file->bytes + offset, buffer, size);
    if (end > file->size) file->size = (uint32_t)end;
    return (int)size;
}

static void Expect(int32_t got, int32_t expected, const char *what) {
    if (got != expected) {
        fprintf(stderr, "%s: %d, expected %d\n", what, (int)got, (int)expected);
        ++failures;
    }
}

static JPM_Document *Open(Buffer *file) {
    JPM_Document *doc = NULL;
    Expect(JPM_Document_Start(&doc, Alloc, NULL, Free, NULL, Read, file), JPM_OK, "start");
    return doc;
}

static uint64_t PageCount(JPM_Document *doc) {
    uint64_t count = 0;
    Expect(JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, &count), JPM_OK, "page count");
    return count;
}

static void End(JPM_Document **doc) {
    Expect(JPM_Document_End(doc), JPM_OK, "end");
    if (*doc) {
        fprintf(stderr, "end left the handle set\n");
        ++failures;
    }
}

static int LoadFile(const char *path, Buffer *file) {
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (Write(chunk, file->size, (uint32_t)n, NULL, file) != (int)n) break;
    }
    fclose(f);
    return file->size > 0;
}

/* Every handle starts with its 32-bit type tag: a handle whose tag is changed is refused. */
static void CheckTamperedHandle(JPM_Document *doc) {
    uint8_t saved[4];
    uint64_t value = 0;
    memcpy(saved, doc, sizeof saved);
    memset(doc, 0, sizeof saved);
    Expect(JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, &value), JPM_ERR_BAD_HANDLE,
           "tampered handle");
    Expect(JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, NULL), JPM_ERR_BAD_HANDLE,
           "tampered handle before a null value");
    memcpy(doc, saved, sizeof saved);
    Expect(JPM_Document_Get_Property(NULL, JPM_PROP_PAGE_COUNT, &value), JPM_ERR_BAD_HANDLE,
           "null handle");
}

static const char kLabel[] = "installed label";

/* Two documents over the file; the page of one copied to the end of the other, which is
 * labelled, rotated and exported. */
static void BuildTwoPages(Buffer *source, Buffer *out) {
    JPM_Document *first = Open(source);
    JPM_Document *second = Open(source);
    if (!first || !second) return;
    CheckTamperedHandle(first);
    Expect(JPM_Document_Add_External_Page_As_Copy(first, second, 0, 1), JPM_OK, "copy");
    Expect(JPM_Document_Meta_Data_Add_Label(first, JPM_META_DOCUMENT, kLabel,
                                            (uint32_t)strlen(kLabel)),
           JPM_OK, "label");
    Expect(JPM_Document_Rotate_Page(first, 1), JPM_OK, "rotate");
    Expect(JPM_Document_Export_Document(first, Write, out), JPM_OK, "export");
    End(&second);
    End(&first);
}

static void CheckExport(Buffer *exported) {
    JPM_Document *doc = Open(exported);
    if (!doc) return;
    Expect((int32_t)PageCount(doc), 2, "pages of the export");
    uint64_t turns = 9;
    Expect(JPM_Document_Get_Page_Property(doc, JPM_PROP_ORIENTATION, &turns), JPM_OK, "turns");
    Expect((int32_t)turns, 1, "page 0 turned once");
    Expect(JPM_Document_Set_Page(doc, 1), JPM_OK, "set page 1");
    Expect(JPM_Document_Set_Page_To_Next(doc), JPM_ERR_NO_NEXT_PAGE, "next after the last");
    Expect(JPM_Document_Set_Page_To_Previous(doc), JPM_OK, "previous");
    Expect(JPM_Document_Set_Page_To_Previous(doc), JPM_ERR_NO_PREVIOUS_PAGE, "before page 0");

    char text[64] = {0};
    uint32_t length = 0, got = 0;
    Expect(JPM_Document_Meta_Data_Get_Length(doc, JPM_META_DOCUMENT, JPM_META_LABEL, 0, &length),
           JPM_OK, "label length");
    Expect((int32_t)length, (int32_t)strlen(kLabel), "label length value");
    Expect(JPM_Document_Meta_Data_Get(doc, JPM_META_DOCUMENT, JPM_META_LABEL, 0, 0, sizeof text - 1,
                                      text, &got),
           JPM_OK, "label text");
    if (strcmp(text, kLabel) != 0) {
        fprintf(stderr, "label read back as '%s'\n", text);
        ++failures;
    }

    Buffer page = {NULL, 0, 0};
    Expect(JPM_Document_Export_Page(doc, 1, Write, &page), JPM_OK, "export page 1");
    End(&doc);
    JPM_Document *single = Open(&page);
    if (single) {
        Expect((int32_t)PageCount(single), 1, "pages of the page export");
        End(&single);
    }
    free(page.bytes);
}

int main(int argc, char **argv) {
    Buffer source = {NULL, 0, 0}, out = {NULL, 0, 0};
    if (argc < 2 || !LoadFile(argv[1], &source)) {
        fprintf(stderr, "usage: document_api <one-page JPM file>\n");
        return 2;
    }
    BuildTwoPages(&source, &out);
    CheckExport(&out);
    free(source.bytes);
    free(out.bytes);
    if (live_blocks != 0) {
        fprintf(stderr, "%ld blocks left allocated\n", live_blocks);
        ++failures;
    }
    if (failures) return 1;
    printf("document interface: every result as expected\n");
    return 0;
}
