// Random reads, writes and truncations on two storages that share one cache, checked against
// a plain byte array per storage: what a reader of the box's data must see.
//
// The model: the held bytes M (what was written, with the source's bytes or 0 in the gap in
// front of a write) followed by the source's bytes past M. Writes start at most at the end of
// the block that holds the end of the source or of M: a write further out leaves whole blocks
// that the source cannot complete, and those stay absent and read short by design.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace sbtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct Config {
    int kind;
    uint32_t block_size;
    uint32_t seed;
};

struct Modelled {
    JPM_Box_Storage *storage = nullptr;
    JPM_String *name = nullptr;
    JPM_Url_Record url{};
    JPM_Data_Stream stream{};
    JPM_Data_Window window{};
    Bytes source;  // the box's data as they stand in its file
    Bytes held;    // M

    Bytes View() const {
        Bytes v = held;
        if (source.size() > v.size()) v.insert(v.end(), source.begin() + v.size(), source.end());
        return v;
    }
};

class StorageModelTest : public ::testing::TestWithParam<Config> {
  protected:
    CoreEnv env{GetParam().block_size};
    std::mt19937 rng{GetParam().seed};
    Modelled boxes[2];

    uint32_t Uniform(uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    }

    void SetUpBox(Modelled &box, const std::string &location) {
        uint32_t b = GetParam().block_size;
        uint32_t sizes[] = {0, Uniform(1, 3 * b), Uniform(1, 3000)};
        box.source = Pattern(sizes[Uniform(0, 2)], uint8_t(Uniform(0, 250)));
        uint32_t prefix = Uniform(0, 40);
        bool known_length = Uniform(0, 1) == 1;
        Bytes file(prefix, 0xEE);
        file.insert(file.end(), box.source.begin(), box.source.end());
        env.source.File(location) = file;
        ASSERT_EQ(JPM_String_Create(&box.name, env.context, location.c_str()), 0);
        box.url = {0, 0, box.name};
        box.stream = {&box.url, nullptr, 1};
        box.window = {&box.stream, prefix, known_length ? uint32_t(box.source.size()) : 0};
        ASSERT_EQ(JPM_Storage_Create(&box.storage, env.context, GetParam().kind, b, env.cache), 0);
    }

    void Read(Modelled &box, uint32_t offset, uint32_t count) {
        Bytes view = box.View();
        Bytes got(count + 1, 0x5A);
        uint32_t n = 0;
        ASSERT_EQ(JPM_Storage_Read(box.storage, env.context, &box.window, env.source_io, offset,
                                   count, &n, got.data()),
                  0);
        uint32_t expect =
            offset < view.size() ? std::min<uint32_t>(count, view.size() - offset) : 0;
        ASSERT_EQ(n, expect) << "read " << count << " at " << offset;
        got.resize(n);
        // Nothing read means nothing to compare (and no offset into a possibly empty view).
        if (n == 0) return;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), view.begin() + offset))
            << "read " << count << " at " << offset;
    }

    void Write(Modelled &box, uint32_t offset, uint32_t count) {
        Bytes data(count);
        for (uint8_t &byte : data) byte = uint8_t(Uniform(0, 255));
        uint32_t n = 0;
        ASSERT_EQ(JPM_Storage_Write(box.storage, env.context, &box.window, env.source_io, offset,
                                    count, &n, data.data()),
                  0);
        ASSERT_EQ(n, count);
        while (box.held.size() < offset) {
            size_t i = box.held.size();
            box.held.push_back(i < box.source.size() ? box.source[i] : 0);
        }
        if (box.held.size() < offset + count) box.held.resize(offset + count);
        std::copy(data.begin(), data.end(), box.held.begin() + offset);
        ASSERT_GE(JPM_Storage_Get_Held_Size(box.storage), offset + count);
    }

    void Truncate(Modelled &box, uint32_t length) {
        ASSERT_EQ(JPM_Storage_Truncate(box.storage, env.context, length), 0);
        if (length > 0 && length < box.held.size()) box.held.resize(length);
    }

    void Step() {
        Modelled &box = boxes[Uniform(0, 1)];
        uint32_t b = GetParam().block_size;
        uint32_t longest = std::min<uint32_t>(std::max<uint32_t>(3 * b, 300), 4000);
        uint32_t size = uint32_t(box.View().size());
        uint32_t choice = Uniform(0, 99);
        if (choice < 40) {
            uint32_t reach = uint32_t(std::max(box.held.size(), box.source.size()));
            Write(box, Uniform(0, (reach / b + 1) * b - 1), Uniform(1, longest));
        } else if (choice < 80) {
            Read(box, Uniform(0, size + b), Uniform(0, longest));
        } else if (choice < 95) {
            Truncate(box, Uniform(0, size + 10));
        } else {
            Read(box, 0, size + 1);
        }
    }
};

TEST_P(StorageModelTest, MatchesAPlainByteArray) {
    SetUpBox(boxes[0], "a.jpm");
    SetUpBox(boxes[1], "b.jpm");
    if (HasFatalFailure()) return;
    // A store left full of stale bytes: nothing of it may ever show.
    env.store.File() = Bytes(1 << 16, 0xEE);
    for (int step = 0; step < 1500; ++step) {
        Step();
        if (HasFatalFailure()) {
            ADD_FAILURE() << "at step " << step;
            break;
        }
        if (step % 64 == 0) {
            env.source.ClearTrace();
            env.store.ClearTrace();
        }
    }
    for (Modelled &box : boxes) {
        EXPECT_EQ(JPM_Storage_Destroy(&box.storage, env.context), 0);
        EXPECT_EQ(JPM_String_Free(&box.name, env.context), 0);
    }
    EXPECT_EQ(env.TakenSlots(), 0u) << "destroyed storages return their slots";
}

std::vector<Config> Configs() {
    std::vector<Config> configs;
    for (int kind : {JPM_STORAGE_MEMORY, JPM_STORAGE_CACHE}) {
        for (uint32_t block_size : {1u, 7u, 64u, 1024u}) {
            for (uint32_t seed : {1u, 2u, 3u, 4u}) configs.push_back({kind, block_size, seed});
        }
    }
    return configs;
}

INSTANTIATE_TEST_SUITE_P(Random, StorageModelTest, ::testing::ValuesIn(Configs()),
                         [](const ::testing::TestParamInfo<Config> &info) {
                             const Config &c = info.param;
                             return std::string(c.kind == JPM_STORAGE_MEMORY ? "Memory" : "Cache") +
                                    "_B" + std::to_string(c.block_size) + "_seed" +
                                    std::to_string(c.seed);
                         });

}  // namespace
}  // namespace sbtest
