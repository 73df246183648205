// Memory boxes for the PDF tests while the box tree is not part of the build: plain byte
// buffers behind the box functions the PDF code calls. Allocates through the memory context
// so that the leak and failure tests see every block.
#include <cstring>

#include "pdf/pdf_box_access.h"

struct JPM_Box {
    uint32_t type;
    uint8_t *data;
    uint32_t length, capacity;
};

int JPM_Box_Create(JPM_Box **box, JPM_Memory_Context *memory, uint32_t type) {
    *box = JPM_Memory_New<JPM_Box>(memory);
    if (!*box) return JPM_ERR_NO_MEMORY;
    (*box)->type = type;
    return 0;
}

int JPM_Box_Write_Data(JPM_Box *box, JPM_Memory_Context *memory, const JPM_IO_Object *,
                       uint32_t offset, uint32_t length, uint32_t *count, const void *bytes) {
    *count = 0;
    uint64_t end = uint64_t(offset) + length;
    if (end > UINT32_MAX) return JPM_ERR_WRITE_FAILED;
    if (end > box->capacity) {
        uint64_t grown = box->capacity ? box->capacity : 1024;
        while (grown < end) grown *= 2;
        void *block = JPM_Memory_Realloc(memory, box->data, box->capacity, int64_t(grown));
        if (!block) return JPM_ERR_NO_MEMORY;
        box->data = static_cast<uint8_t *>(block);
        box->capacity = uint32_t(grown);
    }
    memcpy(box->data + offset, bytes, length);
    if (end > box->length) box->length = uint32_t(end);
    *count = length;
    return 0;
}

int JPM_Box_Read_Data(JPM_Box *box, JPM_Memory_Context *, const JPM_IO_Object *, uint32_t offset,
                      uint32_t length, uint32_t *count, void *buffer) {
    *count = 0;
    if (uint64_t(offset) + length > box->length) return JPM_ERR_READ_FAILED;
    memcpy(buffer, box->data + offset, length);
    *count = length;
    return 0;
}

int JPM_Box_Get_Data_Length(JPM_Box *box, JPM_Memory_Context *, const JPM_IO_Object *,
                            uint32_t *length) {
    *length = box->length;
    return 0;
}

int JPM_Box_Release(JPM_Box **box, JPM_Memory_Context *memory) {
    if (!*box) return 0;
    int rc = JPM_Memory_Free(memory, &(*box)->data);
    int freed = JPM_Memory_Free(memory, box);
    return rc != 0 ? rc : freed;
}
