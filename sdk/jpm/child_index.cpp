#include "sdk/jpm/child_index.h"

int JPM_Child_Index_Block(JPM_Box *box, JPM_Memory_Context *context, int64_t record_size,
                          uint32_t list_count, uint32_t n, void **record, JPM_Box ***lists) {
    const int64_t head = JPM_Memory_Round_Up(record_size);
    auto *index = static_cast<JPM_Child_Index_Head *>(box->contents);
    if (!index || index->capacity != n) {
        const int64_t size = head + int64_t(list_count) * n * int64_t(sizeof(JPM_Box *));
        index = static_cast<JPM_Child_Index_Head *>(JPM_Memory_Alloc_Zeroed(context, size));
        if (!index) return JPM_ERR_NO_MEMORY;
        index->capacity = n;
        if (int rc = JPM_Box_Set_Contents(box, context, index)) {
            JPM_Memory_Free(context, &index);
            return rc;
        }
    }
    index->dirty = 1;
    *record = index;
    *lists = reinterpret_cast<JPM_Box **>(reinterpret_cast<uint8_t *>(index) + head);
    return 0;
}
