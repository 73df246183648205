// The output calls in process, with both kinds of temporary: where it lives while the document
// is written, what a commit and a discard leave, and that a link and the mode survive; and a
// stop that ends the wait for a FIFO's reader.
#include "engine/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using sbtest::Listing;
using sbtest::TempDir;

int Write(OutputFile *out, const std::string &text, uint32_t offset = 0) {
    std::string copy = text;
    return OutputWriteCallback(copy.data(), offset, static_cast<uint32_t>(copy.size()), nullptr,
                               out);
}

TEST(OutputFile, TemporariesCommitAndDiscard) {
    for (const unsigned flags : {0u, kOutputNamedTemporary}) {
        SCOPED_TRACE(flags);
        TempDir dir;
        const std::string target = dir.File("target.jpm"), link = dir.File("link.jpm");
        ASSERT_TRUE(sbtest::WriteFileBytes(target, {'o', 'l', 'd'}));
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        fs::create_symlink("target.jpm", link);
        const std::vector<std::string> before = {"link.jpm", "target.jpm"};

        OutputFile out;
        ASSERT_EQ(OpenOutputFile(&out, link.c_str(), flags), 0);
        EXPECT_EQ(out.target, target);
        // An unnamed temporary is not in the folder; a named one is, beside the target.
        const std::vector<std::string> during = Listing(dir.path());
        if (out.unnamed) {
            EXPECT_EQ(during, before);
        } else {
            ASSERT_EQ(during.size(), 3u);
            EXPECT_EQ(during[0].rfind(".korvane-", 0), 0u) << during[0];
        }
        EXPECT_EQ(Write(&out, "ne"), 2);
        // Out of order, as an export may write: the temporary seeks.
        EXPECT_EQ(Write(&out, "w!", 2), 2);
        ASSERT_EQ(CommitOutputFile(&out), 0);
        EXPECT_EQ(sbtest::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(Listing(dir.path()), before);

        // A discarded output leaves the target as it was and no temporary.
        ASSERT_EQ(OpenOutputFile(&out, link.c_str(), flags), 0);
        EXPECT_EQ(Write(&out, "lost"), 4);
        DiscardOutputFile(&out);
        DiscardOutputFile(&out);
        EXPECT_EQ(sbtest::ReadFileBytes(target), (std::vector<uint8_t>{'n', 'e', 'w', '!'}));
        EXPECT_EQ(Listing(dir.path()), before);
    }
}

int g_stop_polls = 0;
int StopAtOnce() {
    ++g_stop_polls;
    return 1;
}

// A stop asked for before a FIFO without a reader is opened: the open does not wait, and the
// output says why it failed.
TEST(OutputFile, StopBeforeTheWaitForAFifosReader) {
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    OutputFile out;
    g_stop_polls = 0;
    EXPECT_EQ(OpenOutputFile(&out, fifo.c_str(), 0, StopAtOnce), EINTR);
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.error, EINTR);
    EXPECT_EQ(out.target_fd, -1);
    // Asked once: a stop callback that clears its flag on reading is not asked again.
    EXPECT_EQ(g_stop_polls, 1);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"pipe"});
}

}  // namespace
