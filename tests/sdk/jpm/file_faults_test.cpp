// Load and export of the balloon file under cut files, failed allocations and failed reads and
// writes: every run ends in 0 or a clean error code, leaks nothing, and a successful export
// is a file that loads again.
#include <gtest/gtest.h>

#include <functional>

#include "jpm_fixture.h"
#include "sdk/jpm/file_layer.h"
#include "support/box_reader.h"
#include "support/tools.h"

namespace sbtest {
namespace {

// Loads and exports bytes; returns the first non-zero code (0 when both succeed).
int LoadAndExport(JpmEnv &env, const std::vector<uint8_t> &bytes) {
    env.Source() = bytes;
    JPM_File *file = nullptr;
    int rc = JPM_File_Create(&file, env.context);
    if (!rc) rc = JPM_File_Load(file, env.context, env.read, nullptr);
    if (!rc) rc = JPM_File_Export(file, env.context, env.read, env.write);
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
    return rc;
}

void ExpectLoads(const std::vector<uint8_t> &bytes) {
    JpmEnv again;
    EXPECT_EQ(LoadAndExport(again, bytes), 0);
    EXPECT_EQ(again.Output(), bytes);
}

TEST(FileFaults, TruncatedFilesAndCuts) {
    SB_REQUIRE_TESTDATA();
    std::vector<std::vector<uint8_t>> inputs = {
        ReadFileBytes(TestDataPath("jpm/filetype-fixture-64bytes.jpm")),
        ReadFileBytes(TestDataPath("jpm/mimetype-jpm-truncated8192.jpm"))};
    const std::vector<uint8_t> balloon =
        ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    for (size_t cut = 0; cut < 700; cut += 3)
        inputs.emplace_back(balloon.begin(), balloon.begin() + long(cut));
    for (size_t cut : {94863u, 94864u, 94872u, 883846u, 883855u, 888826u})
        inputs.emplace_back(balloon.begin(), balloon.begin() + long(cut));
    // Every cut loses a box that the file level needs; the whole file is the one that exports.
    inputs.push_back(balloon);
    int exported = 0;
    for (const auto &bytes : inputs) {
        JpmEnv env;
        const int rc = LoadAndExport(env, bytes);
        EXPECT_LE(rc, 0);
        if (rc == 0) {
            ++exported;
            bool complete = false;
            WalkBoxes(env.Output(), &complete);
            EXPECT_TRUE(complete) << "cut at " << bytes.size();
            ExpectLoads(env.Output());
        }
    }
    EXPECT_GT(exported, 0);
}

// Loads and exports bytes with a fault armed; then, with the fault cleared, exports the same
// file again, which must give the bytes back whole. Returns the code of the faulty run.
int FaultThenRetry(JpmEnv &env, const std::vector<uint8_t> &bytes, const std::function<void()> &arm,
                   const std::function<void()> &disarm) {
    env.Source() = bytes;
    JPM_File *file = nullptr;
    EXPECT_EQ(JPM_File_Create(&file, env.context), 0);
    arm();
    int rc = JPM_File_Load(file, env.context, env.read, nullptr);
    if (!rc) rc = JPM_File_Export(file, env.context, env.read, env.write);
    disarm();
    if (rc == 0) {
        EXPECT_TRUE(env.Output() == bytes);
    }
    env.Output().clear();
    EXPECT_EQ(JPM_File_Export(file, env.context, env.read, env.write), 0);
    EXPECT_TRUE(env.Output() == bytes) << "retry after the fault";
    EXPECT_EQ(JPM_File_Release(&file, env.context), 0);
    return rc;
}

TEST(FileFaults, EveryAllocationFailureIsCleanOnTheBalloonFile) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon =
        ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1;; ++n) {
            JpmEnv env;
            const uint64_t base = env.alloc.allocations();
            const int rc = FaultThenRetry(
                env, balloon, [&] { env.alloc.FailAt(base + n, persistent); },
                [&] { env.alloc.FailAt(0); });
            const bool failed = env.alloc.failures() != 0;
            ASSERT_EQ(rc, failed ? JPM_ERR_NO_MEMORY : 0) << "allocation " << n;
            if (!failed || ::testing::Test::HasFailure()) break;
        }
    }
}

TEST(FileFaults, EveryReadAndWriteFailureIsCleanOnTheBalloonFile) {
    SB_REQUIRE_TESTDATA();
    const std::vector<uint8_t> balloon =
        ReadFileBytes(TestDataPath("jpm/formatcorpus-balloon.jpm"));
    using Fault = MemoryFiles::Fault;
    for (Fault fault : {Fault::Zero, Fault::Short}) {
        // A header read that fails reads as the end of the file; a later load finds the rest,
        // so an export may still succeed, and is then the whole file.
        for (uint64_t n = 1;; ++n) {
            JpmEnv env;
            const int rc = FaultThenRetry(
                env, balloon, [&] { env.files.FailRead(fault, n); },
                [&] { env.files.FailRead(Fault::None, 0); });
            // A load that stopped at such an end misses the page collection the mhdr names.
            ASSERT_TRUE(rc == 0 || rc == JPM_ERR_READ_FAILED || rc == JPM_ERR_NO_PAGE_COLLECTION)
                << "read " << n << ": " << rc;
            if (n > env.files.reads() || ::testing::Test::HasFailure()) break;
        }
        for (uint64_t n = 1;; ++n) {
            JpmEnv env;
            uint64_t writes = 0;
            const int rc = FaultThenRetry(
                env, balloon, [&] { env.out.FailWrite(fault, n); },
                [&] {
                    writes = env.out.writes();
                    env.out.FailWrite(Fault::None, 0);
                });
            ASSERT_EQ(rc, n > writes ? 0 : JPM_ERR_WRITE_FAILED) << "write " << n;
            if (n > writes || ::testing::Test::HasFailure()) break;
        }
    }
}

}  // namespace
}  // namespace sbtest
