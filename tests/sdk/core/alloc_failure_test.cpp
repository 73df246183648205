// An allocation failure at every point of every creating function and of every operation that
// grows a table: each run returns JPM_ERR_NO_MEMORY, clears its out-pointer, leaks nothing, and
// leaves what it did not finish as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core_fixture.h"
#include "support/alloc_failure.h"

namespace sbtest {
namespace {

using Bytes = std::vector<uint8_t>;

int MakeContext(CountingAllocator &alloc, JPM_Memory_Context **out) {
    return JPM_Memory_Create_Context(out, CountingAllocator::JpmAlloc, &alloc,
                                     CountingAllocator::JpmFree, &alloc);
}

// Runs `make` over a fresh context; the context is released again when `make` fails.
template <typename T>
std::function<int(CountingAllocator &, T **)> WithContext(
    JPM_Memory_Context **context,
    std::function<int(JPM_Memory_Context *, CountingAllocator &, T **)> make) {
    return [context, make](CountingAllocator &alloc, T **out) {
        *context = nullptr;
        int rc = MakeContext(alloc, context);
        if (rc != 0) {
            *out = nullptr;
            return rc;
        }
        rc = make(*context, alloc, out);
        if (rc != 0) JPM_Memory_Release_Context(context);
        return rc;
    };
}

TEST(AllocFailure, MemoryContext) {
    int points = ExpectCleanAllocFailures<JPM_Memory_Context>(
        MakeContext,
        [](CountingAllocator &, JPM_Memory_Context **c) { return JPM_Memory_Release_Context(c); },
        JPM_ERR_NO_MEMORY);
    EXPECT_GT(points, 0);
}

TEST(AllocFailure, IoObjects) {
    for (bool write : {false, true}) {
        JPM_Memory_Context *context = nullptr;
        MemoryFiles files;
        int points = ExpectCleanAllocFailures<JPM_IO_Object>(
            WithContext<JPM_IO_Object>(
                &context,
                [&](JPM_Memory_Context *c, CountingAllocator &, JPM_IO_Object **out) {
                    return write ? JPM_IO_Create_Write_Object(out, c, MemoryFiles::JpmWrite, &files)
                                 : JPM_IO_Create_Read_Object(out, c, MemoryFiles::JpmRead, &files);
                }),
            [&](CountingAllocator &, JPM_IO_Object **o) {
                int rc = JPM_IO_Release_Object(o, context);
                return rc ? rc : JPM_Memory_Release_Context(&context);
            },
            JPM_ERR_NO_MEMORY);
        EXPECT_GT(points, 1);
    }
}

TEST(AllocFailure, String) {
    JPM_Memory_Context *context = nullptr;
    int points = ExpectCleanAllocFailures<JPM_String>(
        WithContext<JPM_String>(&context,
                                [](JPM_Memory_Context *c, CountingAllocator &, JPM_String **out) {
                                    return JPM_String_Create(out, c, "location.jpm");
                                }),
        [&](CountingAllocator &, JPM_String **s) {
            int rc = JPM_String_Free(s, context);
            return rc ? rc : JPM_Memory_Release_Context(&context);
        },
        JPM_ERR_NO_MEMORY);
    EXPECT_EQ(points, 3 * 2) << "context, record and text, once and from then on";
}

// A cache over two I/O objects, and a storage of either kind over that cache: each creating
// function fails cleanly at each of its own allocation points and at those before it.
struct Stack {
    JPM_Memory_Context *context = nullptr;
    JPM_IO_Object *read = nullptr, *write = nullptr;
    JPM_External_Cache *cache = nullptr;
    MemoryFiles store;

    int Make(CountingAllocator &alloc) {
        int rc = MakeContext(alloc, &context);
        if (rc == 0) rc = JPM_IO_Create_Read_Object(&read, context, MemoryFiles::JpmRead, &store);
        if (rc == 0)
            rc = JPM_IO_Create_Write_Object(&write, context, MemoryFiles::JpmWrite, &store);
        if (rc == 0) rc = JPM_Cache_Create(&cache, context, read, write, 64);
        if (rc != 0) Release();
        return rc;
    }
    int Release() {
        int rc = JPM_Cache_Release(&cache, context);
        if (rc == 0) rc = JPM_IO_Release_Object(&write, context);
        if (rc == 0) rc = JPM_IO_Release_Object(&read, context);
        if (rc == 0) rc = JPM_Memory_Release_Context(&context);
        return rc;
    }
};

TEST(AllocFailure, CacheAndStorage) {
    Stack stack;
    int points = ExpectCleanAllocFailures<JPM_External_Cache>(
        [&](CountingAllocator &alloc, JPM_External_Cache **out) {
            int rc = stack.Make(alloc);
            *out = stack.cache;
            return rc;
        },
        [&](CountingAllocator &, JPM_External_Cache **) { return stack.Release(); },
        JPM_ERR_NO_MEMORY);
    EXPECT_EQ(points, 4 * 2);

    for (int kind : {JPM_STORAGE_MEMORY, JPM_STORAGE_CACHE}) {
        ExpectCleanAllocFailures<JPM_Box_Storage>(
            [&](CountingAllocator &alloc, JPM_Box_Storage **out) {
                *out = nullptr;
                int rc = stack.Make(alloc);
                if (rc != 0) return rc;
                rc = JPM_Storage_Create(out, stack.context, kind, 64, stack.cache);
                if (rc != 0) stack.Release();
                return rc;
            },
            [&](CountingAllocator &, JPM_Box_Storage **st) {
                int rc = JPM_Storage_Destroy(st, stack.context);
                return rc ? rc : stack.Release();
            },
            JPM_ERR_NO_MEMORY);
    }
}

// Storage operations with the n-th allocation after set-up failing: the failing operation
// returns JPM_ERR_NO_MEMORY with what it had done, and the storage still reads back exactly that.
TEST(AllocFailure, StorageOperationsLeaveConsistentData) {
    struct Op {
        char what;  // 'w' write, 'r' read, 't' truncate
        uint32_t offset, count;
    };
    // Writes start no further out than the block after the source's end, so no block that
    // the source cannot complete is left absent in front of them.
    const Op ops[] = {{'w', 0, 100},  {'r', 50, 200}, {'w', 400, 300}, {'t', 250, 0},
                      {'w', 505, 64}, {'r', 0, 2000}, {'w', 569, 700}};
    for (int kind : {JPM_STORAGE_MEMORY, JPM_STORAGE_CACHE}) {
        for (bool persistent : {false, true}) {
            int failing_runs = 0;
            for (uint64_t n = 1;; ++n) {
                SCOPED_TRACE(::testing::Message() << "kind " << kind << " failing allocation " << n
                                                  << (persistent ? " on" : ""));
                CoreEnv env(64);
                Bytes source = Pattern(500);
                env.source.File() = source;
                JPM_Data_Window window{nullptr, 0, uint32_t(source.size())};
                JPM_Box_Storage *st = nullptr;
                ASSERT_EQ(JPM_Storage_Create(&st, env.context, kind, 64, env.cache), 0);
                env.alloc.FailAt(env.alloc.allocations() + n, persistent);

                Bytes held;  // what was written, with source bytes or 0 in front of a write
                auto view = [&] {
                    Bytes v = held;
                    if (source.size() > v.size())
                        v.insert(v.end(), source.begin() + v.size(), source.end());
                    return v;
                };
                bool failed = false;
                for (const Op &op : ops) {
                    uint32_t moved = 0;
                    int rc = 0;
                    if (op.what == 'w') {
                        Bytes data = Pattern(op.count, uint8_t(op.offset));
                        rc = JPM_Storage_Write(st, env.context, &window, env.source_io, op.offset,
                                               op.count, &moved, data.data());
                        if (moved > 0) {
                            for (size_t i = held.size(); i < op.offset; ++i)
                                held.push_back(i < source.size() ? source[i] : 0);
                            if (held.size() < op.offset + moved) held.resize(op.offset + moved);
                            std::copy(data.begin(), data.begin() + moved, held.begin() + op.offset);
                        }
                    } else if (op.what == 'r') {
                        Bytes out(op.count);
                        rc = JPM_Storage_Read(st, env.context, &window, env.source_io, op.offset,
                                              op.count, &moved, out.data());
                    } else {
                        rc = JPM_Storage_Truncate(st, env.context, op.offset);
                        if (op.offset < held.size()) held.resize(op.offset);
                    }
                    if (rc != 0) {
                        EXPECT_EQ(rc, JPM_ERR_NO_MEMORY);
                        failed = true;
                        break;
                    }
                }
                env.alloc.FailAt(0);
                Bytes expect = view(), got(expect.size() + 10);
                uint32_t moved = 0;
                ASSERT_EQ(JPM_Storage_Read(st, env.context, &window, env.source_io, 0,
                                           uint32_t(got.size()), &moved, got.data()),
                          0);
                got.resize(moved);
                EXPECT_EQ(got, expect);
                EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
                failing_runs += failed;
                if (!failed || HasFailure()) break;
            }
            EXPECT_GE(failing_runs, 3) << "table, blocks or block buffer and slot map";
        }
    }
}

}  // namespace
}  // namespace sbtest
