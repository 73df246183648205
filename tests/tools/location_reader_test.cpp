// The location reader of jpmtopnm called directly: a file that was closed to make room for
// others is opened again and read as before, a file put in its place meanwhile (or rewritten)
// is refused with a reason instead of being read, a location that finds no descriptor left is
// told from one that cannot be read, and reads past the end of a file are kept while watched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"

extern "C" {
#include "tools/location_reader.h"
}

namespace {

constexpr int kLocations = 40;  // more than the reader keeps open

class LocationReaderTest : public testing::Test {
  protected:
    void SetUp() override {
        document_path_ = dir_.File("main.jpm");
        ASSERT_TRUE(sbtest::WriteFileBytes(document_path_, {'d', 'o', 'c'}));
        for (int i = 0; i < kLocations; ++i)
            ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File(Name(i)), Bytes(i)));
        document_ = std::fopen(document_path_.c_str(), "rb");
        ASSERT_NE(document_, nullptr);
        reader_ = location_reader_create(document_path_.c_str(), document_);
        ASSERT_NE(reader_, nullptr);
    }
    void TearDown() override {
        location_reader_destroy(reader_);
        if (document_) std::fclose(document_);
    }
    static std::string Name(int i) { return "p" + std::to_string(i) + ".jpm"; }
    static std::vector<uint8_t> Bytes(int i) {
        return {uint8_t('a' + i % 26), uint8_t('0' + i / 26), '!', '!'};
    }
    // Bytes 0..3 of location i as the reader gives them; empty when it gives none.
    std::vector<uint8_t> Read(int i, uint32_t offset = 0, uint32_t size = 4) {
        std::vector<uint8_t> buffer(size);
        const int got = location_reader_read(buffer.data(), offset, size, Name(i).c_str(), reader_);
        buffer.resize(got > 0 ? size_t(got) : 0);
        return buffer;
    }
    void ReadAll() {
        for (int i = 0; i < kLocations; ++i) EXPECT_EQ(Read(i), Bytes(i)) << Name(i);
    }
    // The failure the reader reports: "location: reason", or "" for none.
    std::string Failure() { return Described(location_reader_failure); }
    // The same for the first location not read for want of resources.
    std::string Starved() { return Described(location_reader_starved); }
    template <typename Query>
    std::string Described(Query query) {
        const char *location = nullptr, *path = nullptr, *reason = nullptr;
        if (!query(reader_, &location, &path, &reason)) return "";
        return std::string(location) + ": " + reason;
    }

    sbtest::TempDir dir_;
    std::string document_path_;
    FILE *document_ = nullptr;
    LocationReader *reader_ = nullptr;
};

// Every file read twice round: the second round opens each again, as the first one was closed.
TEST_F(LocationReaderTest, ClosedFilesAreOpenedAgain) {
    ReadAll();
    ReadAll();
    EXPECT_EQ(Failure(), "");
}

// A file replaced by another under its name, or rewritten with another size or at another
// time, after it was closed: refused from then on, the others still read.
TEST_F(LocationReaderTest, ReplacedFilesAreRefused) {
    const std::string rewritten = dir_.File(Name(3));
    const auto written = std::filesystem::last_write_time(rewritten);
    ReadAll();
    const std::string replacement = dir_.File("replacement");
    ASSERT_TRUE(sbtest::WriteFileBytes(replacement, Bytes(1)));
    std::filesystem::rename(replacement, dir_.File(Name(0)));
    ASSERT_TRUE(sbtest::WriteFileBytes(dir_.File(Name(2)), {'l', 'o', 'n', 'g', 'e', 'r'}));
    ASSERT_TRUE(sbtest::WriteFileBytes(rewritten, Bytes(4)));
    std::filesystem::last_write_time(rewritten, written + std::chrono::seconds(1));
    EXPECT_TRUE(Read(0).empty());
    EXPECT_EQ(Failure(), Name(0) + ": the file changed while the document was read");
    EXPECT_EQ(Read(1), Bytes(1));
    EXPECT_TRUE(Read(2).empty());
    EXPECT_TRUE(Read(3).empty());
    EXPECT_TRUE(Read(0).empty()) << "a refused location stays refused";
}

// While it lasts, the process has no descriptor free: its limit is lowered to kLimit, so that
// taking every descriptor below it is quick, and each one is taken.
class DescriptorsUsedUp {
  public:
    DescriptorsUsedUp() {
        constexpr rlim_t kLimit = 256;
        getrlimit(RLIMIT_NOFILE, &saved_);
        const rlimit lowered = {std::min(kLimit, saved_.rlim_cur), saved_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int fd; (fd = dup(STDIN_FILENO)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsUsedUp() {
        for (const int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// With no descriptor free, the reader closes files it keeps open (fewer than it may) to open
// others: every file still reads right, and a file that is not there is still refused for
// itself.
TEST_F(LocationReaderTest, NoFreeDescriptorTakesTheReadersOwn) {
    constexpr int kOpenBefore = 3;
    for (int i = 0; i < kOpenBefore; ++i) EXPECT_EQ(Read(i), Bytes(i));
    const DescriptorsUsedUp used_up;
    ReadAll();
    uint8_t byte;
    EXPECT_EQ(location_reader_read(&byte, 0, 1, "absent.jpm", reader_), 0);
    EXPECT_EQ(Failure(), "absent.jpm: No such file or directory");
    EXPECT_EQ(Starved(), "");
}

// With no descriptor free and none of its own open, a location is not read, for want of
// resources; that stays so when descriptors come free, while other locations read again.
TEST_F(LocationReaderTest, NoDescriptorAtAllIsWantOfResources) {
    {
        const DescriptorsUsedUp used_up;
        EXPECT_TRUE(Read(0).empty());
    }
    EXPECT_EQ(Starved(), Name(0) + ": Too many open files");
    EXPECT_EQ(Failure(), Starved());
    EXPECT_EQ(Read(1), Bytes(1));
    EXPECT_TRUE(Read(0).empty());
}

// Reads that end past the end of their file are kept from the watch on, the first of them.
TEST_F(LocationReaderTest, ShortReadsAreKeptWhileWatched) {
    const char *location = nullptr;
    uint32_t offset = 0, size = 0;
    uint64_t end = 0;
    EXPECT_EQ(Read(3, 2, 8).size(), 2u);
    EXPECT_FALSE(location_reader_short_read(reader_, &location, &offset, &size, &end));
    location_reader_watch(reader_);
    EXPECT_EQ(Read(4), Bytes(4));
    EXPECT_FALSE(location_reader_short_read(reader_, &location, &offset, &size, &end));
    EXPECT_EQ(Read(5, 3, 10).size(), 1u);
    EXPECT_TRUE(Read(6, 9, 1).empty());
    ASSERT_TRUE(location_reader_short_read(reader_, &location, &offset, &size, &end));
    EXPECT_STREQ(location, Name(5).c_str());
    EXPECT_EQ(offset, 3u);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(end, 4u);
    uint8_t buffer[8];
    location_reader_watch(reader_);
    EXPECT_EQ(location_reader_read(buffer, 1, 8, nullptr, reader_), 2);
    ASSERT_TRUE(location_reader_short_read(reader_, &location, &offset, &size, &end));
    EXPECT_EQ(location, nullptr) << "the document itself";
    EXPECT_EQ(end, 3u);
}

}  // namespace
