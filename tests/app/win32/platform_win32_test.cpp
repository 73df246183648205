// The Windows platform layer under Windows (or Wine): paths in UTF-8 with names outside the ANSI
// code page, folder listings in name order, moves that never replace, file identity and the
// folder services of the desktop's own files.
#include "app/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/platform/folders.h"
#include "app/platform/win32/win32_host.h"
#include "tests/app/win32/win32_test_folder.h"

namespace {

// Each test runs on a folder of its own whose name and contents include Japanese, so paths must
// survive the trip from UTF-8 to wide strings and back. SetUp builds a nested folder through the
// platform layer itself, while Make and Read go straight to Win32, so file contents are set up and
// checked independently of the calls under test. The tests then compare what the platform calls
// return with what is really on disk afterwards.
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(MakeFolderPath(root_ + "\\入力\\深い", 0)); }
    std::string Make(const std::string &name, const std::string &content) {
        const std::string path = root_ + "\\" + name;
        // Share mode 0 keeps others from opening the file while this handle is open, so it is
        // closed before the path is returned. CREATE_ALWAYS empties a file that already has the
        // name.
        HANDLE f =
            CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // A non-void function cannot use ASSERT_NE, so a failed create is recorded and the helper
        // still returns the path.
        EXPECT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(f);
        return path;
    }
    std::string Read(const std::string &path) {
        HANDLE f = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        // A file that cannot be opened reads the same as an empty one, and contents past 64 bytes
        // are cut off.
        if (f == INVALID_HANDLE_VALUE) return "";
        char text[64] = {};
        DWORD read = 0;
        ReadFile(f, text, sizeof text, &read, nullptr);
        CloseHandle(f);
        return std::string(text, read);
    }
    Win32TestFolder folder_{"sb-platform-テスト-"};
    // Initialised from folder_, so it must stay declared after it.
    std::string root_ = folder_.path;
};

TEST_F(PlatformTest, StatAndList) {
    const std::string file = Make("頁 1.pgm", "P5");
    Make("a.tif", "x");
    const PathInfo f = StatPath(file), d = StatPath(root_ + "\\入力"), m = StatPath(root_ + "\\no");
    EXPECT_TRUE(f.exists && f.is_regular && !f.is_folder && !f.names_folder && !f.hidden);
    EXPECT_TRUE(d.exists && d.is_folder && d.names_folder && !d.is_regular);
    EXPECT_FALSE(m.exists);
    // Make sets no hidden attribute, so the leading dot alone has to count.
    EXPECT_TRUE(StatPath(Make(".hidden", "")).hidden);
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(root_, &names));
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.tif", "入力", "頁 1.pgm"}));
    EXPECT_FALSE(ListFolder(root_ + "\\no", &names));
    EXPECT_EQ(FileNamePart("C:\\a\\b/頁.pgm"), "頁.pgm");
}

TEST_F(PlatformTest, MovesReplaceOnlyWhenAsked) {
    const std::string from = Make("元.pgm", "from"), taken = Make("先.pgm", "taken");
    // The refused move must leave its source in place.
    EXPECT_EQ(MovePath(from, taken, false), EEXIST);
    EXPECT_TRUE(StatPath(from).exists);
    EXPECT_EQ(MovePath(root_ + "\\none", root_ + "\\x", false), ENOENT);
    const std::string moved = root_ + "\\入力\\元.pgm";
    EXPECT_EQ(MovePath(from, moved, false), 0);
    EXPECT_FALSE(StatPath(from).exists);
    EXPECT_TRUE(StatPath(moved).is_regular);
    // Asked to replace, the move renames over the target in one step.
    const std::string other = Make("他.pgm", "other");
    EXPECT_EQ(MovePath(other, moved, true), 0);
    EXPECT_FALSE(StatPath(other).exists);
    EXPECT_EQ(Read(moved), "other");
    EXPECT_EQ(MovePath(root_ + "\\none", moved, true), ENOENT);
    EXPECT_EQ(Read(moved), "other");
}

TEST_F(PlatformTest, SameFileAndFolders) {
    const std::string a = Make("a.pgm", "a"), b = Make("b.pgm", "b");
    std::string spelled = a;
    for (char &c : spelled)
        if (c == '\\') c = '/';
    EXPECT_TRUE(SameFile(a, spelled));
    EXPECT_FALSE(SameFile(a, b));
    EXPECT_FALSE(SameFile(a, root_ + "\\none"));
    EXPECT_TRUE(StatPath(root_ + "\\入力\\深い").is_folder);
    EXPECT_TRUE(MakeFolderPath(root_ + "\\入力\\深い", 0));  // existing
    // One folder under two spellings is one; a made folder is told from one that was there.
    EXPECT_TRUE(SameFile(root_ + "\\入力", root_ + "/入力"));
    // Starts as the opposite of the expected answer, so the check fails if the call leaves it
    // unwritten.
    bool made = true;
    EXPECT_TRUE(MakeFolder(root_ + "\\入力", &made));
    EXPECT_FALSE(made);
    EXPECT_FALSE(MakeFolder(a, &made));
    EXPECT_TRUE(MakeFolder(root_ + "\\新", &made));
    EXPECT_TRUE(made);
    EXPECT_TRUE(IsWritableFolder(root_));
    EXPECT_FALSE(IsWritableFolder(root_ + "\\none"));
    EXPECT_FALSE(IsWritableFolder(a));
    std::vector<std::string> names;
    ASSERT_TRUE(ListFolder(root_, &names));
    // a.pgm, b.pgm, 入力 and 新; 深い lies a level deeper and is not listed.
    EXPECT_EQ(names.size(), 4u);  // the write probe is gone
    EXPECT_FALSE(TimeStamp().empty());
}

}  // namespace
