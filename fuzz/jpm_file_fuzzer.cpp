// Fuzzes the JPM file layer: loads the input as a JPM file, reads the data of every box,
// exports the tree to memory and loads the output again, which must succeed. Every allocation
// is capped at 64 times the input size plus 1 MiB, so a size taken from an unchecked count or
// length aborts; every block must be freed at the end. Other files named by a data reference
// are refused, as every read callback of the project refuses them unless allowed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"
#include "sdk/jpm/box_access.h"
#include "sdk/jpm/file_layer.h"

namespace {

constexpr size_t kMaxInput = 1u << 20;
constexpr uint32_t kChunk = 4096;

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Allocator {
    size_t cap = 0;
    std::unordered_map<void *, size_t> live;
};

void *Alloc(int size, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(size > 0 && size_t(size) <= a->cap);
    void *block = std::malloc(size_t(size));
    if (block) a->live[block] = size_t(size);
    return block;
}

int Free(void *block, void *user) {
    auto *a = static_cast<Allocator *>(user);
    Check(a->live.erase(block) == 1);
    std::free(block);
    return 0;
}

struct Bytes {
    std::vector<uint8_t> data;
};

int Read(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    const auto *b = static_cast<const Bytes *>(user);
    if (location || offset >= b->data.size()) return 0;
    const size_t n = std::min<size_t>(size, b->data.size() - offset);
    std::memcpy(buffer, b->data.data() + offset, n);
    return int(n);
}

int Write(void *buffer, uint32_t offset, uint32_t size, const char *location, void *user) {
    auto *b = static_cast<Bytes *>(user);
    Check(location == nullptr);
    if (b->data.size() < uint64_t(offset) + size) b->data.resize(uint64_t(offset) + size);
    std::memcpy(b->data.data() + offset, buffer, size);
    return int(size);
}

// Reads every leaf's data in chunks; errors are fine, crashes and overruns are not.
void ReadAll(JPM_Box *box, JPM_Memory_Context *context, const JPM_IO_Object *read) {
    static uint8_t buffer[kChunk];
    for (uint32_t i = 0; i < box->child_count; ++i) {
        JPM_Box *child = box->children[i];
        ReadAll(child, context, read);
        uint32_t length = 0;
        if (child->is_superbox || JPM_Box_Get_Data_Length(child, context, read, &length)) continue;
        for (uint32_t at = 0; length == 0 || at < length; at += kChunk) {
            const uint32_t ask = length == 0 || length - at > kChunk ? kChunk : length - at;
            uint32_t got = 0;
            if (JPM_Box_Read_Data(child, context, read, at, ask, &got, buffer) != 0) break;
        }
    }
}

// Loads (and with `everything`, reads and exports) bytes; returns the load code.
int Run(Allocator &alloc, const Bytes &in, Bytes *out) {
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *read = nullptr, *write = nullptr;
    Check(JPM_Memory_Create_Context(&context, Alloc, &alloc, Free, &alloc) == 0);
    Check(JPM_IO_Create_Read_Object(&read, context, Read, const_cast<Bytes *>(&in)) == 0);
    if (out) Check(JPM_IO_Create_Write_Object(&write, context, Write, out) == 0);
    JPM_File *file = nullptr;
    Check(JPM_File_Create(&file, context) == 0);
    JPM_Box *root = nullptr;
    const int rc = JPM_File_Load(file, context, read, &root);
    if (out) {
        ReadAll(file->root, context, read);
        if (JPM_File_Export(file, context, read, write) != 0) out->data.clear();
    }
    Check(JPM_File_Release(&file, context) == 0);
    JPM_IO_Release_Object(&write, context);
    JPM_IO_Release_Object(&read, context);
    JPM_Memory_Release_Context(&context);
    Check(alloc.live.empty());
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kMaxInput) return 0;
    Allocator alloc;
    alloc.cap = 64 * size + (1u << 20);
    Bytes in{std::vector<uint8_t>(data, data + size)}, out;
    Run(alloc, in, &out);
    if (!out.data.empty()) {
        // What the library wrote, it must be able to load.
        alloc.cap = 64 * out.data.size() + (1u << 20);
        Check(Run(alloc, out, nullptr) == 0);
    }
    return 0;
}
