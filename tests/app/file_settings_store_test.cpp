// The settings file: its text form, its escapes, its mode, atomic replacement and what it does
// with lines it cannot use.
#include "app/platform/file_settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop/settings_record.h"
#include "support/tools.h"

namespace {

std::string ReadText(const std::string &path) {
    const auto b = sbtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so after a failed write
// the calling test goes on.
void WriteText(const std::string &path, const std::string &text) {
    ASSERT_TRUE(sbtest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
}

TEST(FileSettingsStore, WritesOneLinePerValueWithMode0600) {
    sbtest::TempDir dir;
    // The folders a and b do not exist yet; saving has to create them.
    const std::string path = dir.File("a/b/desktop.conf");
    FileSettingsStore store(path);
    SettingsRecord r;
    // Holds a backslash, a blank and a non-ASCII character. In the file only the backslash is
    // changed, by doubling it.
    r.in = "/in\\put 名.tif";
    r.quant = -1;
    ASSERT_EQ(SaveSettings(store, r), 1);
    const std::string text = ReadText(path);
    // The leading line break in the search text ties the match to a whole line, so a longer name
    // ending in "quality" cannot satisfy it.
    EXPECT_NE(text.find("\nquality=dword:6\n"), std::string::npos) << text;
    // A dword is written unsigned, so -1 becomes 4294967295.
    EXPECT_NE(text.find("\nquant=dword:4294967295\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nin=sz:/in\\\\put 名.tif\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nlog=sz:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("skip="), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary file was renamed into place, nothing else is left beside it.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.File("a/b"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // The escaped path reads back as it was, even though the file was rewritten.
    WriteRunningStat(store, 2);
    SettingsRecord loaded;
    ASSERT_EQ(LoadSettings(store, &loaded), 1);
    EXPECT_EQ(loaded.in, r.in);
}

// Decodes each text and, where that succeeds, encodes the result again to check that both
// directions agree.
TEST(FileSettingsStore, DecodesOnlyWhatItWrites) {
    struct Case {
        const char *text;
        bool ok;
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    // A dword may run from -2147483648 to 4294967295; negatives become their 32-bit two's
    // complement, so -1 gives 0xFFFFFFFF. One step beyond either end fails, as do blanks and
    // trailing characters. A string's bytes include its closing zero, so "sz:" decodes to one
    // byte. Unknown or incomplete escapes fail the whole value.
    const Case cases[] = {
        {"dword:6", true, kValueDword, DwordBytes(6)},
        {"dword:-1", true, kValueDword, DwordBytes(0xFFFFFFFFu)},
        {"dword:4294967295", true, kValueDword, DwordBytes(0xFFFFFFFFu)},
        {"dword:-2147483648", true, kValueDword, DwordBytes(0x80000000u)},
        {"dword:4294967296", false, 0, {}},
        {"dword:-2147483649", false, 0, {}},
        {"dword:", false, 0, {}},
        {"dword:6x", false, 0, {}},
        {"dword: 6", false, 0, {}},
        {"sz:a\\x00b", true, kValueSz, {'a', 0, 'b', 0}},
        {"sz:a\\x0ab\\x7f", true, kValueSz, {'a', '\n', 'b', 0x7F, 0}},
        {"sz:\\\\", true, kValueSz, {'\\', 0}},
        {"sz:", true, kValueSz, {0}},
        {"sz:a\\x0", false, 0, {}},
        {"sz:a\\q", false, 0, {}},
        {"sz:a\\xg0", false, 0, {}},
        {"binary:00", false, 0, {}},
    };
    for (const Case &c : cases) {
        StoredValue v;
        EXPECT_EQ(DecodeSettingsValue(c.text, &v), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v.type, c.type) << c.text;
        EXPECT_EQ(v.bytes, c.bytes) << c.text;
        // Negative spellings are accepted but not written: "dword:-1" comes back as
        // "dword:4294967295", so these two cannot match their own text.
        if (std::string(c.text) != "dword:-1" && std::string(c.text) != "dword:-2147483648")
            EXPECT_EQ(EncodeSettingsValue(v), c.text);
    }
}

TEST(FileSettingsStore, UnusableLinesReadAsMissing) {
    sbtest::TempDir dir;
    FileSettingsStore store(dir.File("desktop.conf"));
    ASSERT_EQ(SaveSettings(store, SettingsRecord{}), 1);
    std::string text = ReadText(store.path());
    // A hand-edited quality without its type, and a comment and stray lines around it.
    const size_t at = text.find("quality=dword:6");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "quality=dword:6". The line break behind it stays and ends the
    // "nonsense" line.
    text.replace(at, 15, "quality=6\n# note\n=dword:1\nnonsense");
    WriteText(store.path(), text);
    SettingsRecord r;
    r.in = "kept?";
    // One value without a usable type fails the whole load, and the caller's earlier "kept?" does
    // not survive it.
    EXPECT_EQ(LoadSettings(store, &r), 0);
    EXPECT_TRUE(r.in.empty());
    // A later save puts a clean file in its place.
    ASSERT_EQ(SaveSettings(store, SettingsRecord{}), 1);
    EXPECT_EQ(LoadSettings(store, &r), 1);
}

TEST(FileSettingsStore, RefusesWhatIsNotASettingsFile) {
    sbtest::TempDir dir;
    FileSettingsStore folder(dir.path());
    EXPECT_FALSE(folder.Open(false));
    FileSettingsStore big(dir.File("big.conf"));
    // One byte over the limit is enough for Open to refuse the file.
    WriteText(big.path(), std::string(kSettingsFileLimit + 1, '#'));
    EXPECT_FALSE(big.Open(false));
    // Writing replaces it.
    EXPECT_EQ(WriteRunningStat(big, 3), 1);
    // Reading through the same store shows that the oversized content is gone and the new status
    // word can be used.
    uint32_t value = 0;
    EXPECT_EQ(ReadRunningStat(big, &value), 1);
    EXPECT_EQ(value, 3u);
}

// A file that cannot be written fails the save and the status word, and leaves nothing behind.
TEST(FileSettingsStore, UnwritableFileFailsTheSave) {
    sbtest::TempDir dir;
    WriteText(dir.File("plain"), "not a folder");
    // The path leads through a regular file, so its folder cannot be created. Unlike a permission
    // bit, this also stops a privileged user.
    FileSettingsStore store(dir.File("plain/desktop.conf"));
    EXPECT_EQ(SaveSettings(store, SettingsRecord{}), 0);
    EXPECT_EQ(WriteRunningStat(store, 1), 0);
    SettingsRecord r;
    EXPECT_EQ(LoadSettings(store, &r), 0);
    FileSettingsStore in_folder(dir.File("sub/desktop.conf"));
    std::filesystem::create_directories(dir.File("sub/desktop.conf"));  // a folder in its place
    // A file cannot be renamed over a folder, so the save fails at the last step, when the
    // temporary file already exists and has to be cleaned up.
    EXPECT_EQ(SaveSettings(in_folder, SettingsRecord{}), 0);
    // The one entry expected below is the folder desktop.conf itself.
    size_t left = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.File("sub"))) {
        (void)e;
        ++left;
    }
    EXPECT_EQ(left, 1u);  // the temporary file was removed
}

TEST(FileSettingsStore, DefaultPathFollowsXdgConfigHome) {
    const char *saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the text that getenv returned.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(FileSettingsStore::DefaultPath(), "/cfg/sparrowbinder/desktop.conf");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    // The checks are EXPECTs, so a mismatch still reaches the code that restores the environment
    // for later tests in this process.
    EXPECT_EQ(FileSettingsStore::DefaultPath(), home + "/.config/sparrowbinder/desktop.conf");
    // A variable that was not set is removed again, since setting it to an empty text would not be
    // the same state.
    if (saved != nullptr) {
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
