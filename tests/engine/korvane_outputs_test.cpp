// What korvane does to the output it is given, through the program as a user runs it: links,
// FIFOs, devices, hard links, modes and owners, files and folders the user may not write, sticky
// folders, a full file system (also under a hard-linked output), "-a" through a hard link, and a
// run killed while its temporary exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/document_files.h"
#include "engine/engine_options.h"
#include "engine/korvane_child.h"
#include "engine/korvane_cli.h"
#include "jpm_document.h"
#include "support/folder_listing.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using enginetest::ChildSetup;
using enginetest::ProgramRun;
using sbtest::Listing;
using sbtest::RunTool;
using sbtest::ShellQuote;
using sbtest::TempDir;

std::string Sample() {
    return std::string(SB_SOURCE_DIR) + "/samples/two-pages.tif";
}

// Copies of the program and the sample page in dir that any user may run and read, for rows
// that drop privileges: the checkout and the build may lie in a folder only its owner may enter.
void CopyProgramAndPage(const TempDir &dir, std::string *program, std::string *page) {
    *program = dir.File("korvane");
    *page = dir.File("two-pages.tif");
    ASSERT_TRUE(fs::copy_file(SB_KORVANE, *program));
    ASSERT_TRUE(fs::copy_file(Sample(), *page));
    ASSERT_EQ(chmod(program->c_str(), 0755), 0);
    ASSERT_EQ(chmod(page->c_str(), 0644), 0);
}

bool PdfChecks(const std::string &path) {
    return RunTool("qpdf --check " + ShellQuote(path)).exit_code == 0;
}

std::string Text(const std::string &path) {
    const auto bytes = sbtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

struct stat Lstat(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Pages of a JPM file, read through the library; -1 when it does not open.
int64_t JpmPageCount(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    JPM_Document *doc = nullptr;
    uint64_t count = 0;
    int rc = JPM_Document_Start(&doc, EngineDefaultAlloc, nullptr, EngineDefaultFree, nullptr,
                                FileReadCallback, f);
    if (rc == 0) rc = JPM_Document_Get_Property(doc, JPM_PROP_PAGE_COUNT, &count);
    if (doc != nullptr) JPM_Document_End(&doc);
    std::fclose(f);
    return rc == 0 ? static_cast<int64_t>(count) : -1;
}

// Reads a FIFO to its end, as a reader on the other side would. It holds the FIFO open from the
// start, so that a run that replaced the FIFO cannot leave it waiting for a writer.
class FifoReader {
  public:
    explicit FifoReader(const std::string &fifo)
        : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { Read(); }) {}
    // The bytes read once the writer has closed (or, after the run, none ever opened).
    std::vector<uint8_t> Bytes() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }
    ~FifoReader() {
        Bytes();
        if (fd_ >= 0) close(fd_);
    }

  private:
    static constexpr int kPollMs = 50;
    void Read() {
        pollfd p = {fd_, POLLIN, 0};
        while (fd_ >= 0) {
            const int ready = poll(&p, 1, kPollMs);
            if (ready == 0 && stop_.load()) return;
            if (ready <= 0) continue;
            char buffer[4096];
            const ssize_t n = (p.revents & POLLIN) ? read(fd_, buffer, sizeof(buffer)) : 0;
            if (n <= 0 && (p.revents & POLLHUP)) return;
            if (n > 0) bytes_.insert(bytes_.end(), buffer, buffer + n);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::vector<uint8_t> bytes_;
    std::thread thread_;
};

constexpr const char *kOld = "old bytes";
const std::string kPermissionDenied = "\tPermission denied\n";
const std::string kStickyRefusal =
    "\tOperation not permitted: the folder is sticky and the file belongs to another user\n";

// One kind of output: what the folder holds before, the run, and what must hold after. Rows
// marked as root make device nodes, give files away or drop to the user nobody, and are passed
// over when the test does not run as root. The folder is world-writable without the sticky bit,
// so that nobody may rename over a file it cannot write.
struct OutputCase {
    const char *name;
    bool root;
    std::function<bool(const std::string &dir)> arrange;  // false: cannot be made here
    std::string output;
    ChildSetup setup;
    int status;
    std::string err;  // "" on success
    std::function<void(const std::string &dir)> check;
};

TEST(KorvaneOutputs, EveryKindOfOutput) {
    SB_REQUIRE_TOOL("qpdf");
    TempDir top;
    // Open to nobody: the rows that drop privileges work below it.
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    std::string program, page;
    ASSERT_NO_FATAL_FAILURE(CopyProgramAndPage(top, &program, &page));
    const bool root = geteuid() == 0;
    std::unique_ptr<FifoReader> reader;
    const auto write_old = [](const std::string &path, mode_t mode) {
        sbtest::WriteFileBytes(path, {kOld, kOld + std::strlen(kOld)});
        return chmod(path.c_str(), mode) == 0;
    };
    ChildSetup nobody;
    nobody.as_nobody = true;
    nobody.program = program;
    const OutputCase cases[] = {
        // A chain of two links, the second relative to its own folder: the end is written.
        {"link",
         false,
         [&](const std::string &d) {
             fs::create_directory(d + "/sub");
             fs::create_symlink("sub/mid.pdf", d + "/link.pdf");
             fs::create_symlink("real.pdf", d + "/sub/mid.pdf");
             return write_old(d + "/sub/real.pdf", 0644);
         },
         "link.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             EXPECT_TRUE(S_ISLNK(Lstat(d + "/link.pdf").st_mode));
             EXPECT_TRUE(S_ISLNK(Lstat(d + "/sub/mid.pdf").st_mode));
             EXPECT_TRUE(PdfChecks(d + "/sub/real.pdf"));
         }},
        {"dangling link",
         false,
         [](const std::string &d) {
             fs::create_symlink("made.pdf", d + "/link.pdf");
             return true;
         },
         "link.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             EXPECT_TRUE(S_ISLNK(Lstat(d + "/link.pdf").st_mode));
             EXPECT_TRUE(PdfChecks(d + "/made.pdf"));
         }},
        {"fifo",
         false,
         [&](const std::string &d) {
             if (mkfifo((d + "/pipe").c_str(), 0644) != 0) return false;
             reader = std::make_unique<FifoReader>(d + "/pipe");
             return true;
         },
         "pipe",
         {},
         kExitSuccess,
         "",
         [&](const std::string &d) {
             sbtest::WriteFileBytes(d + "/pipe.pdf", reader->Bytes());
             EXPECT_TRUE(S_ISFIFO(Lstat(d + "/pipe").st_mode));
             EXPECT_TRUE(PdfChecks(d + "/pipe.pdf"));
         }},
        // The node of the null device, made in the test's own folder.
        {"character device",
         true,
         [](const std::string &d) {
             return mknod((d + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         "device",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             const struct stat st = Lstat(d + "/device");
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"hard link",
         false,
         [&](const std::string &d) {
             return write_old(d + "/one.pdf", 0644) &&
                    link((d + "/one.pdf").c_str(), (d + "/two.pdf").c_str()) == 0;
         },
         "one.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             const struct stat one = Lstat(d + "/one.pdf"), two = Lstat(d + "/two.pdf");
             EXPECT_EQ(one.st_ino, two.st_ino);
             EXPECT_EQ(one.st_nlink, 2u);
             EXPECT_TRUE(PdfChecks(d + "/two.pdf"));
         }},
        {"mode 600",
         false,
         [&](const std::string &d) { return write_old(d + "/private.pdf", 0600); },
         "private.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             EXPECT_EQ(Lstat(d + "/private.pdf").st_mode & 07777, 0600u);
             EXPECT_TRUE(PdfChecks(d + "/private.pdf"));
         }},
        // Root may set the owner, so the replacement keeps it.
        {"owner",
         true,
         [&](const std::string &d) {
             return write_old(d + "/given.pdf", 0640) &&
                    chown((d + "/given.pdf").c_str(), enginetest::kNobody, enginetest::kNobody) ==
                        0;
         },
         "given.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             const struct stat st = Lstat(d + "/given.pdf");
             EXPECT_EQ(st.st_uid, enginetest::kNobody);
             EXPECT_EQ(st.st_gid, enginetest::kNobody);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        // Root's file, which nobody may not write, in a folder where nobody may rename.
        {"read-only file", true,
         [&](const std::string &d) { return write_old(d + "/theirs.pdf", 0644); }, "theirs.pdf",
         nobody, kExitOutput, "\tFailure opening output file theirs.pdf\n" + kPermissionDenied,
         [](const std::string &d) {
             EXPECT_TRUE(Text(d + "/theirs.pdf") == kOld) << "the file was replaced";
             EXPECT_EQ(Listing(d), std::vector<std::string>{"theirs.pdf"});
         }},
        // Root's file, writable by all, in a sticky folder (as the system's temporary folder
        // is): nobody may write it but not replace it, and it is not written in place either.
        {"sticky folder", true,
         [&](const std::string &d) {
             return chmod(d.c_str(), 01777) == 0 && write_old(d + "/theirs.pdf", 0666);
         },
         "theirs.pdf", nobody, kExitOutput,
         "\tFailure opening output file theirs.pdf\n" + kStickyRefusal,
         [](const std::string &d) {
             EXPECT_TRUE(Text(d + "/theirs.pdf") == kOld) << "the file was replaced";
             EXPECT_EQ(Listing(d), std::vector<std::string>{"theirs.pdf"});
         }},
        {"sticky folder, hard link", true,
         [&](const std::string &d) {
             return chmod(d.c_str(), 01777) == 0 && write_old(d + "/theirs.pdf", 0666) &&
                    link((d + "/theirs.pdf").c_str(), (d + "/also.pdf").c_str()) == 0;
         },
         "theirs.pdf", nobody, kExitOutput,
         "\tFailure opening output file theirs.pdf\n" + kStickyRefusal,
         [](const std::string &d) {
             EXPECT_TRUE(Text(d + "/also.pdf") == kOld) << "the file was written into";
             EXPECT_EQ(Listing(d), (std::vector<std::string>{"also.pdf", "theirs.pdf"}));
         }},
        // There the user's own file is replaced, and root (CAP_FOWNER) replaces anyone's.
        {"sticky folder, own file", true,
         [&](const std::string &d) {
             return chmod(d.c_str(), 01777) == 0 && write_old(d + "/mine.pdf", 0644) &&
                    chown((d + "/mine.pdf").c_str(), enginetest::kNobody, enginetest::kNobody) == 0;
         },
         "mine.pdf", nobody, kExitSuccess, "",
         [](const std::string &d) { EXPECT_TRUE(PdfChecks(d + "/mine.pdf")); }},
        {"sticky folder, as root",
         true,
         [&](const std::string &d) {
             return chmod(d.c_str(), 01777) == 0 && write_old(d + "/given.pdf", 0644) &&
                    chown((d + "/given.pdf").c_str(), enginetest::kNobody, enginetest::kNobody) ==
                        0;
         },
         "given.pdf",
         {},
         kExitSuccess,
         "",
         [](const std::string &d) {
             EXPECT_EQ(Lstat(d + "/given.pdf").st_uid, enginetest::kNobody);
             EXPECT_TRUE(PdfChecks(d + "/given.pdf"));
         }},
        {"read-only folder", true,
         [](const std::string &d) {
             fs::create_directory(d + "/closed");
             return chmod((d + "/closed").c_str(), 0755) == 0;
         },
         "closed/out.pdf", nobody, kExitOutput,
         "\tFailure opening output file closed/out.pdf\n" + kPermissionDenied,
         [](const std::string &d) { EXPECT_TRUE(Listing(d + "/closed").empty()); }},
        {"missing folder",
         false,
         [](const std::string &) { return true; },
         "none/out.pdf",
         {},
         kExitOutput,
         "\tFailure opening output file none/out.pdf\n\tNo such file or directory\n",
         [](const std::string &d) { EXPECT_TRUE(Listing(d).empty()); }},
        {"folder",
         false,
         [](const std::string &d) { return fs::create_directory(d + "/out.pdf"); },
         "out.pdf",
         {},
         kExitOutput,
         "\tFailure opening output file out.pdf\n\tIs a directory\n",
         [](const std::string &d) { EXPECT_TRUE(Listing(d + "/out.pdf").empty()); }},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.root && !root) {
            std::printf("not root: %s passed over\n", c.name);
            continue;
        }
        const std::string dir = top.File(c.name);
        ASSERT_TRUE(fs::create_directory(dir));
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        if (!c.arrange(dir)) {
            std::printf("cannot be arranged here: %s passed over\n", c.name);
            continue;
        }
        const ProgramRun r =
            enginetest::Korvane(dir, {"-pdf6", "-i", page, "-o", c.output}, c.setup);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        // A refused output is found before the first page is read.
        if (c.status != kExitSuccess) EXPECT_EQ(r.out, "");
        c.check(dir);
    }
}

// A write the file system refuses halfway: the run fails with the system's reason and leaves
// nothing. A small tmpfs of the child's own where it may mount one, else a file-size limit.
TEST(KorvaneOutputs, FullFileSystem) {
    TempDir dir;
    const std::string full = dir.File("full");
    ASSERT_TRUE(fs::create_directory(full));
    ChildSetup small_fs;
    small_fs.tmpfs = full;
    small_fs.tmpfs_options = "size=16k";
    const std::vector<std::string> args = {"-quiet", "-pdf6", "-i", Sample(), "-o", "full/out.pdf"};
    ProgramRun r = enginetest::Korvane(dir.path(), args, small_fs);
    std::string reason = "\tNo space left on device\n";
    if (r.status == enginetest::kSetupFailed) {
        ChildSetup limited;
        limited.file_size_limit = 16 * 1024;
        r = enginetest::Korvane(dir.path(), args, limited);
        reason = "\tFile too large\n";
    }
    EXPECT_EQ(r.status, kExitOutput);
    EXPECT_EQ(r.err, "\tCan not write output file full/out.pdf.\n" + reason);
    EXPECT_TRUE(Listing(full).empty());
}

// Unmounts, on the way out of a test, what the test mounted.
class Mounted {
  public:
    explicit Mounted(std::string path) : path_(std::move(path)) {}
    ~Mounted() { umount2(path_.c_str(), MNT_DETACH); }
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;

  private:
    std::string path_;
};

// A hard-linked output (written into in place) on a file system with room for the temporary
// but not for the target grown to the new length as well: the length is reserved before the
// first byte goes in, so the run fails with the system's reason and both names keep the old
// document. A file-size limit cannot show this (the temporary falls under the same limit as
// the target), so the test needs a tmpfs of its own and is passed over where it cannot mount.
TEST(KorvaneOutputs, HardLinkOnAFullFileSystem) {
    TempDir dir;
    const std::vector<std::string> args = {"-quiet", "-pdf6", "-i", Sample(), "-o"};
    std::vector<std::string> plain = args;
    plain.push_back("plain.pdf");
    ASSERT_EQ(enginetest::Korvane(dir.path(), plain).status, kExitSuccess);
    const uintmax_t page = static_cast<uintmax_t>(sysconf(_SC_PAGESIZE));
    const uintmax_t pages = (fs::file_size(dir.File("plain.pdf")) + page - 1) / page;
    ASSERT_GE(pages, 3u) << "the document must outgrow the one page left free";
    const std::string full = dir.File("full");
    ASSERT_TRUE(fs::create_directory(full));
    // The old file's page, the temporary's pages and one page more.
    const std::string size = "size=" + std::to_string((pages + 2) * page);
    if (mount("sbtest", full.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    const Mounted mounted(full);
    const std::vector<uint8_t> old(page, 'o');
    ASSERT_TRUE(sbtest::WriteFileBytes(full + "/one.pdf", old));
    ASSERT_EQ(link((full + "/one.pdf").c_str(), (full + "/two.pdf").c_str()), 0);
    std::vector<std::string> linked = args;
    linked.push_back("full/one.pdf");
    const ProgramRun r = enginetest::Korvane(dir.path(), linked);
    EXPECT_EQ(r.status, kExitOutput);
    EXPECT_EQ(r.err, "\tCan not write output file full/one.pdf.\n\tNo space left on device\n");
    EXPECT_EQ(sbtest::ReadFileBytes(full + "/two.pdf"), old);
    EXPECT_EQ(Lstat(full + "/one.pdf").st_ino, Lstat(full + "/two.pdf").st_ino);
    EXPECT_EQ(Listing(full), (std::vector<std::string>{"one.pdf", "two.pdf"}));
}

// "-a" through a hard link: the old pages are read while the new document is written, and both
// names then hold all four pages.
TEST(KorvaneOutputs, AppendThroughAHardLink) {
    TempDir dir;
    ASSERT_EQ(enginetest::Korvane(dir.path(), {"-quiet", "-i", Sample(), "-o", "a.jpm"}).status,
              kExitSuccess);
    ASSERT_EQ(link(dir.File("a.jpm").c_str(), dir.File("b.jpm").c_str()), 0);
    const ProgramRun r =
        enginetest::Korvane(dir.path(), {"-quiet", "-a", "-i", Sample(), "-o", "a.jpm"});
    EXPECT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(JpmPageCount(dir.File("b.jpm")), 4);
    EXPECT_EQ(Lstat(dir.File("a.jpm")).st_ino, Lstat(dir.File("b.jpm")).st_ino);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"a.jpm", "b.jpm"}));
    // A FIFO holds no JPM to be read back.
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
    const ProgramRun fifo =
        enginetest::Korvane(dir.path(), {"-quiet", "-a", "-i", Sample(), "-o", "pipe"});
    EXPECT_EQ(fifo.status, kExitOutput);
    EXPECT_EQ(fifo.err,
              "\tFailure opening output file pipe\n\tAppending (-a) needs a regular file, not a "
              "FIFO or device\n");
}

// "-a" onto a file the user may write but not read: its pages cannot be read back, so it is
// refused and kept, never replaced by the new pages alone. Root reads any file, so the run drops
// to the user nobody, with copies of the program and the page it may reach.
TEST(KorvaneOutputs, AppendOntoAFileThatCannotBeRead) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot run as another user";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string program, page;
    ASSERT_NO_FATAL_FAILURE(CopyProgramAndPage(dir, &program, &page));
    ASSERT_EQ(enginetest::Korvane(dir.path(), {"-quiet", "-i", page, "-o", "book.jpm"}).status,
              kExitSuccess);
    ASSERT_EQ(chmod(dir.File("book.jpm").c_str(), 0622), 0);
    const std::vector<uint8_t> old = sbtest::ReadFileBytes(dir.File("book.jpm"));
    ChildSetup nobody;
    nobody.as_nobody = true;
    nobody.program = program;
    const ProgramRun r =
        enginetest::Korvane(dir.path(), {"-quiet", "-a", "-i", page, "-o", "book.jpm"}, nobody);
    EXPECT_EQ(r.status, kExitOutput);
    EXPECT_EQ(r.err, "\tFailure opening output file book.jpm\n" + kPermissionDenied);
    EXPECT_EQ(sbtest::ReadFileBytes(dir.File("book.jpm")), old);
    EXPECT_EQ(Listing(dir.path()),
              (std::vector<std::string>{"book.jpm", "korvane", "two-pages.tif"}));
}

// SIGKILL while the first page is compressed: the temporary exists from before the first page,
// but has no name, so the folder holds nothing then and nothing after.
TEST(KorvaneOutputs, KilledRunLeavesNothing) {
    SB_REQUIRE_TESTDATA();
    TempDir dir;
    const int probe = open(dir.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (probe < 0) GTEST_SKIP() << "no O_TMPFILE on this file system";
    close(probe);
    const std::string input = sbtest::TestDataPath("pages/leptonica-tickets.tif");
    enginetest::KorvaneChild child(dir.path(), {"-pdf6", "-i", input, "-o", "out.pdf"});
    ASSERT_TRUE(child.WaitForOutput("Processing page 1"));
    // The child holds its unnamed temporary open in the folder.
    bool open_in_folder = false;
    for (const auto &e : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string().rfind(dir.path() + "/", 0) == 0)
            open_in_folder = true;
    }
    EXPECT_TRUE(open_in_folder);
    EXPECT_TRUE(Listing(dir.path()).empty());
    child.Signal(SIGKILL);
    EXPECT_EQ(child.Finish().status, -1);
    EXPECT_TRUE(Listing(dir.path()).empty());
}

}  // namespace
