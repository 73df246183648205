// Box storage over memory blocks and over cache slots: block fetching, held size, gaps,
// truncation, the 4 GiB limit and what a failing source or store leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_fixture.h"

namespace sbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// One storage of either kind over the fixture's source (the document's own file) and cache.
struct StorageTest : ::testing::TestWithParam<int> {
    // The cache hands out 1024-byte slots. A cache storage takes the cache's block size whatever
    // size it is created with, so Make(64) gives 64-byte blocks to the memory kind and 1024-byte
    // blocks to the cache kind. The expectations of a test have to hold for both layouts.
    CoreEnv env{1024};
    JPM_Box_Storage *st = nullptr;
    // A null stream reads the fixture's default file. Length 0 means that the data run to the end
    // of that file.
    JPM_Data_Window window{nullptr, 0, 0};

    int kind() const { return GetParam(); }
    // A test calls this before its first Read or Write, and again after it destroys the storage
    // itself, so that TearDown finds one to destroy.
    void Make(uint32_t block_size = 1024) {
        ASSERT_EQ(JPM_Storage_Create(&st, env.context, kind(), block_size, env.cache), 0);
    }
    // The start bytes of 0xEE in front of the data show up in a result if the window start is
    // ignored. Empty data of known length gives the same window as data of unknown length, since
    // both store 0.
    void SetSource(const Bytes &data, uint32_t start = 0, bool known_length = true) {
        Bytes file(start, 0xEE);
        file.insert(file.end(), data.begin(), data.end());
        env.source.File() = file;
        window = {nullptr, start, known_length ? uint32_t(data.size()) : 0};
    }
    // The count starts at a value no small read can return, so a call that leaves it unset is
    // noticed. A count above the buffer size becomes an empty result instead of growing the vector
    // with bytes that were not read.
    Bytes Read(uint32_t offset, uint32_t count, int expect = 0) {
        Bytes out(count);
        uint32_t got = 0xDEAD;
        EXPECT_EQ(JPM_Storage_Read(st, env.context, &window, env.source_io, offset, count, &got,
                                   out.data()),
                  expect);
        out.resize(got <= count ? got : 0);
        return out;
    }
    // Returns the count the storage reports, because a write can end short and still return 0.
    uint32_t Write(uint32_t offset, const Bytes &data, int expect = 0) {
        uint32_t taken = 0xDEAD;
        EXPECT_EQ(JPM_Storage_Write(st, env.context, &window, env.source_io, offset,
                                    uint32_t(data.size()), &taken, data.data()),
                  expect);
        return taken;
    }
    // Looks straight into the block tables, as a read would fetch the block and change the answer.
    // An index past the table counts as absent, and so does slot number 0 or a null block pointer.
    bool Present(uint32_t k) const {
        if (k >= st->block_capacity) return false;
        return kind() == JPM_STORAGE_CACHE ? st->cache_slots[k] != 0
                                           : st->memory_blocks[k] != nullptr;
    }
    std::vector<uint32_t> PresentBlocks() const {
        std::vector<uint32_t> blocks;
        for (uint32_t k = 0; k < st->block_capacity; ++k)
            if (Present(k)) blocks.push_back(k);
        return blocks;
    }
    // Runs on the storage that the test leaves in st. The slot count catches a Destroy that frees
    // the object but keeps its slots in the shared cache.
    void TearDown() override {
        EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(env.TakenSlots(), 0u) << "a destroyed storage returns its slots";
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, StorageTest,
                         ::testing::Values(JPM_STORAGE_MEMORY, JPM_STORAGE_CACHE),
                         [](const auto &info) {
                             return info.param == JPM_STORAGE_MEMORY ? "Memory" : "Cache";
                         });

TEST_P(StorageTest, ReadFetchesOnlyTheBlocksItTouches) {
    Make();
    Bytes data = Pattern(5000);
    SetSource(data);
    // Bytes 1000 to 1099 cross the block border at 1024. Block 0 is fetched from its start
    // although the read begins at 1000, and block 1 gets 1100 - 1024 = 76 bytes, so the held bytes
    // run from 0 to 1100 without a hole.
    EXPECT_EQ(Read(1000, 100), Bytes(data.begin() + 1000, data.begin() + 1100));
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 1100u);
    // The generic first-field accessor returns the held size too, so the position of that field in
    // the storage matters.
    EXPECT_EQ(JPM_Record_Get_First_Field(st), 1100u);
    ASSERT_EQ(env.source.trace().size(), 2u);
    EXPECT_EQ(env.source.trace()[0].offset, 0u);  // block 0 whole
    EXPECT_EQ(env.source.trace()[0].size, 1024u);
    EXPECT_EQ(env.source.trace()[1].offset, 1024u);  // block 1 up to byte 1099
    EXPECT_EQ(env.source.trace()[1].size, 76u);
    // Held bytes are not fetched again.
    env.source.ClearTrace();
    EXPECT_EQ(Read(0, 1100), Bytes(data.begin(), data.begin() + 1100));
    EXPECT_TRUE(env.source.trace().empty());
}

TEST_P(StorageTest, ReadsEndWhereTheSourceEnds) {
    // With 300-byte blocks the source of 1500 bytes ends exactly on a block border (5 x 300). With
    // the cache's 1024 it ends 476 bytes into block 1.
    Make(300);
    Bytes data = Pattern(1500);
    for (bool known : {true, false}) {
        SetSource(data, 20, known);
        for (uint32_t offset : {0u, 1000u, 1499u, 1500u, 3000u}) {
            Bytes got = Read(offset, 2000);
            uint32_t expect = offset < 1500 ? 1500 - offset : 0;
            ASSERT_EQ(got.size(), expect) << offset << (known ? " known" : " to the end");
            EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + offset));
        }
        // The reads at 1500 and 3000 delivered nothing and must not have raised the held size past
        // the source.
        EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 1500u);
        ASSERT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
        // A new storage makes the second pass fetch again instead of reading what the first one
        // held. The one made after the last pass is for TearDown.
        Make(300);
    }
}

TEST_P(StorageTest, WriteBeyondTheSourceHoldsOnlyItsBlock) {
    Make();
    Bytes data = Pattern(3000);
    SetSource(data);
    Bytes ten = Pattern(10, 77);
    // Offset 5000 lies in block 4 (4096 to 5119), while the source ends in block 2. The held size
    // becomes the end of the write, 5010, although blocks 0 to 3 are absent, so a held size does
    // not prove that the blocks below it are present.
    EXPECT_EQ(Write(5000, ten), 10u);
    EXPECT_EQ(PresentBlocks(), std::vector<uint32_t>{4});
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 5010u);
    EXPECT_EQ(Read(5000, 10), ten);
    // Block 4 in front of the piece lies past the source: it reads as 0.
    EXPECT_EQ(Read(4096, 904), Bytes(904, 0));

    env.source.ClearTrace();
    EXPECT_EQ(Read(0, 1024), Bytes(data.begin(), data.begin() + 1024));
    ASSERT_EQ(env.source.trace().size(), 1u);
    EXPECT_EQ(env.source.trace()[0].size, 1024u) << "block 0 fetched whole";
    // Block 2 cannot be completed from the source and stays absent.
    EXPECT_EQ(Read(2048, 100).size(), 0u);
    EXPECT_FALSE(Present(2));
}

TEST_P(StorageTest, WritesOverTheSourceKeepTheBytesAroundThem) {
    Make(64);
    Bytes data = Pattern(1000);
    SetSource(data, 7);
    Bytes piece = Pattern(100, 33);
    // With 64-byte blocks the piece covers bytes 130 to 229, that is parts of blocks 2 and 3.
    // Bytes 128 and 129 in front of it and 230 to 255 behind it have to come from the source.
    EXPECT_EQ(Write(130, piece), 100u);
    Bytes expect = data;
    std::copy(piece.begin(), piece.end(), expect.begin() + 130);
    EXPECT_EQ(Read(0, 2000), expect);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 1000u);
}

TEST_P(StorageTest, GapsInsideABlockReadAsZero) {
    Make(1024);
    // A store full of another box's bytes: a new slot must not show them.
    env.store.File() = Bytes(1 << 16, 0xEE);
    Bytes a = Pattern(10, 1), b = Pattern(10, 2);
    EXPECT_EQ(Write(100, a), 10u);
    // The second write lands in the block the first one created. Bytes 110 to 699 lie between the
    // two and were never written, so they must be 0, like bytes 0 to 99.
    EXPECT_EQ(Write(700, b), 10u);
    Bytes expect(710, 0);
    std::copy(a.begin(), a.end(), expect.begin() + 100);
    std::copy(b.begin(), b.end(), expect.begin() + 700);
    EXPECT_EQ(Read(0, 710), expect);

    // Bytes cut off by a truncation do not come back in a later gap.
    EXPECT_EQ(Write(0, Pattern(1024, 5)), 1024u);
    // Block 0 survives this truncation, and its bytes from 10 on were written before. The write at
    // 500 must clear 10 to 499, or the old pattern would be readable again once the held size
    // passes them.
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 10), 0);
    EXPECT_EQ(Write(500, b), 10u);
    expect = Pattern(10, 5);
    expect.resize(500, 0);
    expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(Read(0, 2000), expect);
}

TEST_P(StorageTest, GapBehindASourceEndingInTheLastBlockReadsAsZero) {
    Make();
    Bytes data = Pattern(1500);
    SetSource(data);
    // Leaves block 1 held up to byte 1100, short of both its own end and the end of the source at
    // 1500.
    EXPECT_EQ(Read(0, 1100).size(), 1100u);
    // Completing block 1 stops where the source ends; block 2 is then written without a fetch.
    Bytes ten = Pattern(10, 9);
    EXPECT_EQ(Write(3000, ten), 10u);
    // From 1024 on the reader sees 476 source bytes up to 1500, zeros up to 3000 and the ten
    // written bytes. The read of 4000 therefore stops at the held size 3010, after 1986 bytes.
    Bytes expect(data.begin() + 1024, data.end());
    expect.resize(3000 - 1024, 0);
    expect.insert(expect.end(), ten.begin(), ten.end());
    EXPECT_EQ(Read(1024, 4000), expect);
}

TEST_P(StorageTest, ReusedSlotsAndFreedBlocksCarryNothingOver) {
    Make(256);
    EXPECT_EQ(Write(0, Bytes(1024, 0xAB)), 1024u);
    ASSERT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
    Make(256);
    // Offset 300 lies in block 1 for the memory kind and in block 0 for the cache kind. Either
    // block may reuse memory or a slot that was filled with 0xAB, so the gap in front of the five
    // bytes has to be cleared.
    EXPECT_EQ(Write(300, Bytes(5, 1)), 5u);
    Bytes expect(305, 0);
    std::fill(expect.begin() + 300, expect.end(), 1);
    // Starting at 256 keeps the read inside the written block for both kinds: 44 zeros, then the
    // five ones.
    EXPECT_EQ(Read(256, 49), Bytes(expect.begin() + 256, expect.end()));
}

TEST_P(StorageTest, TruncationDropsTheBlocksPastTheNewEnd) {
    Make();
    Bytes data = Pattern(5000);
    EXPECT_EQ(Write(0, data), 5000u);
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 0), 0);
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 5000), 0);
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 6000), 0);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 5000u) << "only 0 < n < held size truncates";
    if (kind() == JPM_STORAGE_CACHE) {
        EXPECT_EQ(env.TakenSlots(), 5u);
    }

    // 5000 bytes fill blocks 0 to 4. The new end 1500 lies in block 1, so that block stays, cut
    // short, and blocks 2 to 4 give back their memory or slots.
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 1500), 0);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 1500u);
    EXPECT_EQ(PresentBlocks(), (std::vector<uint32_t>{0, 1}));
    if (kind() == JPM_STORAGE_CACHE) {
        EXPECT_EQ(env.TakenSlots(), 2u);
    }
    EXPECT_EQ(Read(0, 5000), Bytes(data.begin(), data.begin() + 1500));
}

TEST_P(StorageTest, TruncationIntoAnUnfetchedBlockStillReadsTheSource) {
    Make();
    Bytes data = Pattern(6000);
    SetSource(data);
    EXPECT_EQ(Write(5000, Bytes(10, 9)), 10u);  // blocks 0 to 3 never fetched
    // The new end falls into block 2, which is absent, so there are no held bytes to cut there.
    // Later reads must still fetch that block instead of taking the range below 2500 as held.
    EXPECT_EQ(JPM_Storage_Truncate(st, env.context, 2500), 0);
    EXPECT_EQ(Read(0, 2500), Bytes(data.begin(), data.begin() + 2500));
    // The range includes bytes 5000 to 5009. They read as source bytes again, because the
    // truncation dropped the block that held the written nines.
    EXPECT_EQ(Read(2000, 4000), Bytes(data.begin() + 2000, data.end()));
}

TEST_P(StorageTest, TableGrowth) {
    Make(1);
    EXPECT_EQ(Write(0, {1}), 1u);
    EXPECT_EQ(st->block_capacity, 1u) << "index 0";
    ASSERT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
    Make(1);
    // The offset is scaled by the real block size, as the cache kind ignores the 1 passed to Make.
    // Both kinds thus reach index 40. The capacities 1 and 64 are the smallest powers of two that
    // hold 1 and 41 entries.
    EXPECT_EQ(Write(40 * st->block_size, {1}), 1u);
    EXPECT_EQ(st->block_capacity, 64u) << "index 40";
}

TEST_P(StorageTest, RangesEndingPast4GiBAreRefused) {
    // Large blocks keep the memory kind's table at about 4096 entries for the write near 4 GiB at
    // the end.
    Make(1u << 20);
    Bytes ten(10, 3);
    uint64_t allocations = env.alloc.allocations();
    EXPECT_EQ(Read(UINT32_MAX - 5, 10, JPM_ERR_READ_FAILED).size(), 0u);
    EXPECT_EQ(Write(UINT32_MAX - 5, ten, JPM_ERR_WRITE_FAILED), 0u);
    // UINT32_MAX - 9 + 10 is exactly 2^32, one more than a 32-bit held size can store. The sum has
    // to be checked without wrapping to 0.
    EXPECT_EQ(Write(UINT32_MAX - 9, ten, JPM_ERR_WRITE_FAILED), 0u) << "would end at 2^32";
    // A refused range is turned down before anything is allocated or fetched, so the storage stays
    // as it was.
    EXPECT_EQ(env.alloc.allocations(), allocations);
    EXPECT_EQ(env.source.reads(), 0u);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 0u);
    // The highest range that fits.
    EXPECT_EQ(Write(UINT32_MAX - 10, ten), 10u);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), UINT32_MAX);
    EXPECT_EQ(Read(UINT32_MAX - 10, 10), ten);
}

// A read far past the data of a small box delivers nothing and must not grow the block table
// for the offset it names: the peak allocation stays that of the box's own block.
TEST_P(StorageTest, AReadFarPastTheDataAllocatesNothingForTheOffset) {
    struct Case {
        const char *name;
        bool source;        // data come from the source (else they were written)
        bool known_length;  // the window states the data length
    };
    const Case cases[] = {
        {"written, no source", false, false},
        {"source of known length", true, true},
        {"source running to its end", true, false},
    };
    // The offset is 4096 below 2^32, so a read of 16 bytes passes the range check and has to be
    // stopped by the end of the data. With 1024-byte blocks its index is 4194300, and a table that
    // long would take many megabytes.
    const uint32_t kFar = 0xFFFFF000u;
    const Bytes data = Pattern(100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        if (c.source) {
            SetSource(data, 0, c.known_length);
            EXPECT_EQ(Read(0, 100), data);
        } else {
            window = {nullptr, 0, 0};
            EXPECT_EQ(Write(0, data), 100u);
        }
        // The peak is measured from here, after the storage and its own block exist. The 4096
        // bytes of slack leave room for small allocations but not for a grown table.
        env.alloc.ResetCounters();
        const size_t before = env.alloc.live_bytes();
        EXPECT_EQ(Read(kFar, 16).size(), 0u);
        // The offset is inside the data but the count is not. The end of the range must not grow
        // the table either, and the result is cut to the 50 bytes left.
        EXPECT_EQ(Read(50, 1u << 20), Bytes(data.begin() + 50, data.end()));
        EXPECT_LE(env.alloc.peak_bytes(), before + 4096) << "table grown for a far offset";
        EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 100u);
        ASSERT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
    }
    Make();
}

TEST_P(StorageTest, AFailingSourceHoldsNothing) {
    Make(100);
    SetSource(Pattern(1000));
    env.source.FailRead(MemoryFiles::Fault::Negative, 1, true);
    // A failing source is no error to the reader: the call returns 0 and delivers nothing. The
    // held size must stay 0, or the retry below would take the range as held and not fetch it.
    EXPECT_EQ(Read(0, 500).size(), 0u);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 0u);
    env.source.FailRead(MemoryFiles::Fault::None, 0);
    Bytes data = Pattern(1000);
    EXPECT_EQ(Read(0, 500), Bytes(data.begin(), data.begin() + 500));
}

// A read callback that writes garbage into the buffer and then reports failure.
int ScribblingRead(void *buffer, uint32_t, uint32_t size, const char *, void *) {
    std::memset(buffer, 0xCC, size);
    return -1;
}

TEST_P(StorageTest, BytesAFailedFetchScribbledOnStayZero) {
    Make(64);
    // The helpers pass the fixture's source, so this test calls the storage directly with its own
    // callback.
    JPM_IO_Object scribbler{ScribblingRead, nullptr, 1};
    JPM_Data_Window w{nullptr, 0, 0};
    uint8_t one = 1;
    uint32_t n = 0;
    // Byte 40 needs the bytes in front of it, and the attempt to fetch them fails. The write still
    // succeeds, and those 40 bytes count as a gap: any 0xCC among them means that the buffer of
    // the failed fetch was kept.
    ASSERT_EQ(JPM_Storage_Write(st, env.context, &w, &scribbler, 40, 1, &n, &one), 0);
    ASSERT_EQ(n, 1u);
    Bytes expect(41, 0);
    expect[40] = 1;
    Bytes got(41);
    ASSERT_EQ(JPM_Storage_Read(st, env.context, &w, &scribbler, 0, 41, &n, got.data()), 0);
    ASSERT_EQ(n, 41u);
    EXPECT_EQ(got, expect);
}

TEST_P(StorageTest, SourceStreamAndWindowStartReachTheCallback) {
    Make();
    Bytes data = Pattern(300);
    env.source.File("other.jpm") = data;
    JPM_String *name = nullptr;
    ASSERT_EQ(JPM_String_Create(&name, env.context, "other.jpm"), 0);
    JPM_Url_Record url{0, 0, name};
    JPM_Data_Stream stream{&url, nullptr, 1};
    window = {&stream, 100, 50};
    // Storage offset 10 is file offset 110, and the window ends at 100 + 50 = 150, so 40 of the
    // 100 bytes exist. The fetch starts at the block's beginning and is cut to the window: 50
    // bytes from file offset 100.
    EXPECT_EQ(Read(10, 100), Bytes(data.begin() + 110, data.begin() + 150));
    ASSERT_EQ(env.source.trace().size(), 1u);
    EXPECT_EQ(env.source.trace()[0].location, "other.jpm");
    EXPECT_EQ(env.source.trace()[0].offset, 100u);
    EXPECT_EQ(env.source.trace()[0].size, 50u);
    // The name can go before the storage does, because Destroy takes no window and so does not
    // need the stream.
    EXPECT_EQ(JPM_String_Free(&name, env.context), 0);
}

TEST_P(StorageTest, DestroyStopsAtAFailingFree) {
    Make(16);
    EXPECT_EQ(Write(0, Bytes(40, 1)), 40u);
    // Makes the very next free fail. Destroy passes on the allocator's code and keeps the handle,
    // so the caller can repeat the call and release the rest.
    env.alloc.FailFreeAt(env.alloc.frees() + 1, -8);
    EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), -8);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
}

TEST(StorageCache, AShortStoreWriteTakesNoNewSlot) {
    CoreEnv env(64);
    JPM_Box_Storage *st = nullptr;
    ASSERT_EQ(JPM_Storage_Create(&st, env.context, JPM_STORAGE_CACHE, 0, env.cache), 0);
    EXPECT_EQ(st->block_size, 64u) << "a cache storage uses the cache's block size";
    env.store.FailWrite(MemoryFiles::Fault::Short, 1);
    Bytes data = Pattern(100);
    uint32_t n = 0;
    // The first piece, bytes 10 to 63 of block 0, reaches the store short. The call still returns
    // 0, so the count is what tells a caller that nothing was taken. Slot and held size stay
    // untouched, which lets the same write succeed below.
    ASSERT_EQ(JPM_Storage_Write(st, env.context, nullptr, nullptr, 10, 100, &n, data.data()), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(env.TakenSlots(), 0u);
    EXPECT_EQ(JPM_Storage_Get_Held_Size(st), 0u);
    ASSERT_EQ(JPM_Storage_Write(st, env.context, nullptr, nullptr, 10, 100, &n, data.data()), 0);
    EXPECT_EQ(n, 100u);
    // A store that reads back nothing ends the read without an error.
    env.store.FailRead(MemoryFiles::Fault::Negative, 1);
    Bytes got(100);
    ASSERT_EQ(JPM_Storage_Read(st, env.context, nullptr, nullptr, 10, 100, &n, got.data()), 0);
    EXPECT_EQ(n, 0u);
    // The failed store read did not drop the slots, so repeating the call delivers the bytes.
    ASSERT_EQ(JPM_Storage_Read(st, env.context, nullptr, nullptr, 10, 100, &n, got.data()), 0);
    EXPECT_EQ(got, data);
    EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
}

TEST(StorageCreate, KindsBlockSizesAndAccessors) {
    CoreEnv env(512);
    // Starts as a non-null junk value, so the null check below proves that a failing Create clears
    // the handle.
    JPM_Box_Storage *st = reinterpret_cast<JPM_Box_Storage *>(uintptr_t(0x10));
    EXPECT_EQ(JPM_Storage_Create(&st, env.context, JPM_STORAGE_CACHE, 100, nullptr),
              JPM_ERR_NO_CACHE);
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(JPM_Storage_Create(&st, env.context, 3, 100, env.cache), JPM_ERR_BAD_VALUE);
    // Block size 0 selects the default of 1024 for the memory kind, and the cache passed along is
    // not kept.
    ASSERT_EQ(JPM_Storage_Create(&st, env.context, JPM_STORAGE_MEMORY, 0, env.cache), 0);
    EXPECT_EQ(st->block_size, 1024u);
    EXPECT_EQ(JPM_Storage_Get_Kind(st), JPM_STORAGE_MEMORY);
    EXPECT_EQ(JPM_Storage_Get_Cache(st), nullptr);
    EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);
    ASSERT_EQ(JPM_Storage_Create(&st, env.context, JPM_STORAGE_CACHE, 100, env.cache), 0);
    EXPECT_EQ(st->block_size, 512u);
    EXPECT_EQ(JPM_Storage_Get_Kind(st), JPM_STORAGE_CACHE);
    EXPECT_EQ(JPM_Storage_Get_Cache(st), env.cache);
    EXPECT_EQ(JPM_Storage_Destroy(&st, env.context), 0);

    EXPECT_EQ(JPM_Storage_Get_Held_Size(nullptr), 0u);
    EXPECT_EQ(JPM_Storage_Get_Kind(nullptr), JPM_STORAGE_MEMORY);
    EXPECT_EQ(JPM_Storage_Get_Cache(nullptr), nullptr);
    // Reading without a storage is a caller's bug: assertion builds stop on it, others deliver
    // nothing and say so.
    uint32_t n = 7;
    uint8_t byte = 0;
    int rc = -1;
    // With assertions on, the statement runs in a child process that dies, so rc and n keep their
    // start values here. Without them it runs in place, which is why its results are checked under
    // kDebugChecksOff alone.
    EXPECT_DEBUG_DEATH(
        rc = JPM_Storage_Read(nullptr, env.context, nullptr, nullptr, 0, 1, &n, &byte), "");
    if (kDebugChecksOff) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(JPM_Storage_Truncate(nullptr, env.context, 1), 0);
}

}  // namespace
}  // namespace sbtest
