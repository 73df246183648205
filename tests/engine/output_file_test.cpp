// The output calls in process, with both kinds of temporary: where it lives while the document
// is written, what a commit and a discard leave, and that a link and the mode survive.
#include "engine/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/folder_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using enginetest::Listing;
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

}  // namespace
