#include "engine/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifndef _WIN32
#include <pthread.h>
#endif
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

#include "engine/file_paths.h"

namespace {

constexpr int kTemporaryAttempts = 100;
// A new file gets read and write for everyone less the umask, as a plain create gives.
constexpr int kNewFileMode = 0666;
// Block size of the copy into a hard-linked target, and of what a stream target is sent at once.
constexpr size_t kCopyBlock = 64 * 1024;
constexpr const char *kAppendNeedsFile =
    "Appending (-a) needs a regular file, not a FIFO or device";
std::atomic<uint32_t> g_temporarySerial{0};

#ifdef _WIN32
constexpr int kTemporaryFlags = O_RDWR | O_CREAT | O_EXCL | O_BINARY;
#else
constexpr int kTemporaryFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

int Fail(OutputFile *f, int error) {
    if (f->error == 0) f->error = error != 0 ? error : EIO;
    return f->error;
}

// After a call failed with EINTR, and before the copy into a hard-linked target: true when the
// run is to stop (the stop callback says so, now or before), false when it is to go on.
bool StopAsked(OutputFile *f) {
    if (f == nullptr || f->stop == nullptr) return false;
    if (!f->stopped && f->stop() != 0) f->stopped = true;
    return f->stopped;
}

// The folder part of a path: "." for a bare name, the root for a name right under it.
std::string FolderOf(const std::string &path) {
    const char *slash = LastPathSeparator(path.c_str());
    if (slash == nullptr) return ".";
    const size_t at = static_cast<size_t>(slash - path.c_str());
    return at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

std::string Join(const std::string &folder, const std::string &name) {
    const bool separated = LastPathSeparator(folder.c_str()) == &folder.back();
    return separated ? folder + name : folder + "/" + name;
}

// A fresh name for a temporary in folder; never one that exists when it is opened (O_EXCL).
std::string TemporaryName(const std::string &folder) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char name[96];
    std::snprintf(name, sizeof(name), ".korvane-%ld-%u-%08lx.tmp", static_cast<long>(getpid()),
                  g_temporarySerial.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    return Join(folder, name);
}

int OpenNew(const std::string &path) {
#ifdef _WIN32
    const std::wstring wide = WidePath(path.c_str());
    if (!wide.empty()) return _wopen(wide.c_str(), kTemporaryFlags, kNewFileMode);
#endif
    return open(path.c_str(), kTemporaryFlags, kNewFileMode);
}

// The stream over a temporary's descriptor, read back for a copy.
int Adopt(OutputFile *f, int fd) {
    f->stream = fdopen(fd, "w+b");
    if (f->stream != nullptr) return 0;
    const int e = errno;
    close(fd);
    return e;
}

// A named temporary in folder, opened for reading and writing.
int CreateNamedTemporary(OutputFile *f, const std::string &folder) {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::string name = TemporaryName(folder);
        const int fd = OpenNew(name);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        f->temporary = name;
        const int rc = Adopt(f, fd);
        if (rc != 0) {
            RemovePath(name.c_str());
            f->temporary.clear();
        }
        return rc;
    }
    return EEXIST;
}

// Writes all of data, going on after a short write; a write cut short by a signal is made again
// unless f (null for none) reports a stop. A signal that comes once part of the bytes have gone
// into a pipe makes the write return their count rather than fail, so a stop is asked after a
// short write as well.
int WriteAll(int fd, const char *data, size_t size, OutputFile *f) {
    for (size_t done = 0; done < size;) {
        const auto put = write(fd, data + done, static_cast<unsigned>(size - done));
        if (put < 0 && errno == EINTR && !StopAsked(f)) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        done += static_cast<size_t>(put);
        if (done < size && StopAsked(f)) return EINTR;
    }
    return 0;
}

// Sends what a stream target holds back; 0 or an errno value.
int SendPending(OutputFile *f) {
    const int rc = WriteAll(f->target_fd, f->pending.data(), f->pending.size(), f);
    f->pending.clear();
    return rc;
}

// A stream target takes its bytes in order, gathered into blocks so that a FIFO or device is not
// written a few bytes at a time.
int SendToStream(OutputFile *f, const void *buffer, uint32_t offset, uint32_t size) {
    if (f->target_fd < 0 || f->error != 0) return 0;
    if (offset != f->position) {
        Fail(f, ESPIPE);
        return 0;
    }
    const char *bytes = static_cast<const char *>(buffer);
    f->pending.insert(f->pending.end(), bytes, bytes + size);
    f->position += size;
    if (f->pending.size() >= kCopyBlock) {
        const int rc = SendPending(f);
        if (rc != 0) {
            Fail(f, rc);
            return 0;
        }
    }
    return static_cast<int>(size);
}

// The length of an open file, or -1.
int64_t LengthOf(int fd) {
#ifdef _WIN32
    return _filelengthi64(fd);
#else
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#endif
}

// Sets the length of an open file; 0 or an errno value.
int CutTo(int fd, int64_t length) {
#ifdef _WIN32
    return _chsize_s(fd, length);
#else
    return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
#endif
}

// Grows a file shorter than length to it, the new part written as zeros so that its blocks are
// taken now (a plain truncate would leave a hole); the bytes before the old end are not touched.
int ExtendTo(int fd, int64_t length) {
    int64_t at = LengthOf(fd);
    if (at < 0) return errno;
    if (at >= length) return 0;
#ifdef _WIN32
    return CutTo(fd, length);  // the runtime fills the new part with zeros
#else
    const std::vector<char> zeros(kCopyBlock, 0);
    while (at < length) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(length - at, kCopyBlock));
        const auto put = pwrite(fd, zeros.data(), n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        at += put;
    }
    return 0;
#endif
}

// Makes room for length bytes in the target before the copy overwrites anything, so that a full
// disk or a file-size limit fails here with the old bytes intact. Where the file system cannot
// reserve blocks, the file is grown past its old end with zeros instead. On failure the file is
// cut back to its old length, which its old bytes never left.
int ReserveLength(int fd, int64_t length) {
    const int64_t old = LengthOf(fd);
    if (old < 0) return errno;
#ifdef _WIN32
    int rc = ExtendTo(fd, length);
#else
    int rc = 0;
    do {
        rc = length > 0 ? posix_fallocate(fd, 0, static_cast<off_t>(length)) : 0;
    } while (rc == EINTR);
    if (rc == EOPNOTSUPP || rc == EINVAL) rc = ExtendTo(fd, length);
#endif
    if (rc != 0 && LengthOf(fd) != old) CutTo(fd, old);
    return rc;
}

#ifndef _WIN32
// The signals a fault of the process itself raises, at the instruction that faults: one held back
// would end the process at once, with no handler run, so they are never held.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
#endif

// Holds back in the calling thread, while it lives, every signal that can be held but the fault
// signals (SIGKILL and SIGSTOP cannot be): none can end the process or cut a call short
// meanwhile, and those that came are delivered when it ends, through their handlers or by their
// default action. Windows has no signal mask; its Ctrl+C handler runs on a thread of its own and
// cuts no call short, so there the copy goes on to its end by itself.
class SignalsHeld {
  public:
    SignalsHeld() {
#ifndef _WIN32
        sigset_t held;
        sigfillset(&held);
        for (const int fault : kFaultSignals) sigdelset(&held, fault);
        held_ = pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
#endif
    }
    ~SignalsHeld() {
#ifndef _WIN32
        if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
#endif
    }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
#ifndef _WIN32
    sigset_t before_{};
    bool held_ = false;
#endif
};

// Copies the temporary's bytes into the target from its start and cuts the target there. The
// copy is no atomic step: a run killed halfway (SIGKILL, a crash) leaves the target mixed, so
// the caller holds the signals back for all of it.
int CopyIntoTarget(OutputFile *f) {
    const int from = fileno(f->stream);
    std::vector<char> block(kCopyBlock);
    const int64_t length = LengthOf(from);
    if (length < 0) return errno;
    const int reserved = ReserveLength(f->target_fd, length);
    if (reserved != 0) return reserved;
    if (lseek(from, 0, SEEK_SET) != 0 || lseek(f->target_fd, 0, SEEK_SET) != 0) return errno;
    int64_t copied = 0;
    for (;;) {
        const auto got = read(from, block.data(), static_cast<unsigned>(block.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        copied += got;
        // Stopping halfway would leave the target mixed, so a stop does not end the copy.
        const int rc = WriteAll(f->target_fd, block.data(), static_cast<size_t>(got), nullptr);
        if (rc != 0) return rc;
    }
    const int rc = CutTo(f->target_fd, copied);
    if (rc != 0) return rc;
#ifdef _WIN32
    return _commit(f->target_fd) == 0 ? 0 : errno;
#else
    return fsync(f->target_fd) == 0 ? 0 : errno;
#endif
}

#ifdef _WIN32

// File attributes a replacement takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE OpenExisting(const char *path, DWORD access) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring wide = WidePath(path);
    if (wide.empty())
        return CreateFileA(path, access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    return CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD AttributesOf(const char *path) {
    const std::wstring wide = WidePath(path);
    return wide.empty() ? GetFileAttributesA(path) : GetFileAttributesW(wide.c_str());
}

// The path a link ends at, from a handle opened through it; path itself when it names no link.
std::string FinalPath(const char *path, HANDLE file) {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, wide.data(), static_cast<DWORD>(wide.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        wide.resize(n + 1);
    }
    const std::string narrow = NarrowPath(wide);
    return narrow.empty() ? std::string(path) : narrow;
}

// Wraps an open handle as a C runtime descriptor; closes the handle on failure.
int DescriptorOf(HANDLE file) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int Classify(OutputFile *f, const char *path, unsigned flags) {
    HANDLE file = OpenExisting(path, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            f->target = path;
            return 0;
        }
        const DWORD attributes = AttributesOf(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return EISDIR;
        return ErrnoOfWin32Error(error);
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        if (flags & kOutputAppend) {
            CloseHandle(file);
            f->reason = kAppendNeedsFile;
            return ESPIPE;
        }
        f->kind = OutputKind::kStream;
        f->target = path;
        f->target_fd = DescriptorOf(file);
        return f->target_fd < 0 ? EBADF : 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != FALSE;
    // Opening for writing refuses a read-only file already, but not for every account.
    if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(file);
        return EACCES;
    }
    f->existed = true;
    f->mode = known ? info.dwFileAttributes & kKeptAttributes : 0;
    f->target = FinalPath(path, file);
    if (known && info.nNumberOfLinks > 1) {
        f->kind = OutputKind::kCopyInto;
        f->target_fd = DescriptorOf(file);
        return f->target_fd < 0 ? EBADF : 0;
    }
    // Windows cannot replace a file that is open.
    CloseHandle(file);
    return 0;
}

int CreateTemporary(OutputFile *f, unsigned) {
    return CreateNamedTemporary(f, FolderOf(f->target));
}

int SyncTemporary(OutputFile *f) {
    return _commit(fileno(f->stream)) == 0 ? 0 : errno;
}

int ReplaceTarget(OutputFile *f) {
    if (std::fclose(f->stream) != 0) {
        f->stream = nullptr;
        return errno;
    }
    f->stream = nullptr;
    constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    const std::wstring from = WidePath(f->temporary.c_str()), to = WidePath(f->target.c_str());
    const bool moved = from.empty() || to.empty()
                           ? MoveFileExA(f->temporary.c_str(), f->target.c_str(), kMove) != FALSE
                           : MoveFileExW(from.c_str(), to.c_str(), kMove) != FALSE;
    if (!moved) return ErrnoOfWin32Error(GetLastError());
    f->temporary.clear();
    if (f->existed && f->mode != 0) {
        if (to.empty())
            SetFileAttributesA(f->target.c_str(), f->mode);
        else
            SetFileAttributesW(to.c_str(), f->mode);
    }
    return 0;
}

#else  // POSIX

// The kernel's own bound on the links one lookup follows.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kPermissionBits = 0777;
constexpr const char *kStickyFolder =
    "Operation not permitted: the folder is sticky and the file belongs to another user";

// Follows the symbolic links that path names, one after the other, to the name they end at
// (which need not exist). 0 or an errno value.
int FollowLinks(const std::string &path, std::string *end) {
    std::string at = path;
    std::vector<char> text(PATH_MAX);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 && errno != ENOENT) return errno;
        if (!S_ISLNK(st.st_mode)) {
            *end = at;
            return 0;
        }
        const ssize_t n = readlink(at.c_str(), text.data(), text.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= text.size()) return ENAMETOOLONG;
        const std::string link(text.data(), static_cast<size_t>(n));
        at = link[0] == '/' ? link : Join(FolderOf(at), link);
    }
    return ELOOP;
}

// Opening a FIFO waits for a reader: the stop callback is asked before the wait and after every
// signal that cuts it short.
int OpenStream(OutputFile *f, const char *path) {
    f->kind = OutputKind::kStream;
    f->target = path;
    for (;;) {
        if (StopAsked(f)) return EINTR;
        f->target_fd = open(path, O_WRONLY | O_CLOEXEC);
        if (f->target_fd >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Whether the process may override the sticky bit's rule (CAP_FOWNER in its effective set).
bool MayOverrideSticky() {
#ifdef __linux__
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    constexpr unsigned kBitsPerWord = 32;
    return (data[CAP_FOWNER / kBitsPerWord].effective & (1u << (CAP_FOWNER % kBitsPerWord))) != 0;
#else
    return geteuid() == 0;
#endif
}

// In a sticky folder a file may be replaced only by its owner, the folder's owner or a process
// with CAP_FOWNER; the rename would fail at the end of the run (EPERM). Such a file is not
// written into in place either: the rule is there so that no process is led into another user's
// file.
int CheckStickyFolder(OutputFile *f, const struct stat &file) {
    struct stat folder {};
    if (stat(FolderOf(f->target).c_str(), &folder) != 0) return errno;
    const uid_t user = geteuid();
    if ((folder.st_mode & S_ISVTX) == 0 || folder.st_uid == user || file.st_uid == user ||
        MayOverrideSticky())
        return 0;
    f->reason = kStickyFolder;
    return EPERM;
}

// An existing regular file: replaced when the name it is reached by leads to it alone, else
// written into.
int ClassifyRegular(OutputFile *f, const char *path, const struct stat &st) {
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return errno;
    f->existed = true;
    f->mode = st.st_mode & kPermissionBits;
    f->owner = st.st_uid;
    f->group = st.st_gid;
    std::string end;
    struct stat at_end {};
    const bool followed = FollowLinks(path, &end) == 0;
    const bool named = followed && stat(end.c_str(), &at_end) == 0 && at_end.st_dev == st.st_dev &&
                       at_end.st_ino == st.st_ino;
    // The temporary goes beside the end of the links even where that name has gone.
    f->target = followed ? end : std::string(path);
    const int sticky = CheckStickyFolder(f, st);
    if (sticky != 0) return sticky;
    if (named && st.st_nlink == 1) return 0;
    // Several hard links, or links whose text does not lead back to the file (/proc/self/fd/N
    // of a file removed since).
    f->kind = OutputKind::kCopyInto;
    f->target_fd = open(path, O_WRONLY | O_CLOEXEC);
    return f->target_fd < 0 ? errno : 0;
}

int Classify(OutputFile *f, const char *path, unsigned flags) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        // A new file, at the end of the links if path is a dangling one.
        return errno == ENOENT ? FollowLinks(path, &f->target) : errno;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) return ClassifyRegular(f, path, st);
    if (flags & kOutputAppend) {
        f->reason = kAppendNeedsFile;
        return ESPIPE;
    }
    return OpenStream(f, path);
}

#ifdef O_TMPFILE
// The name through which an unnamed temporary can be linked into its folder.
std::string ProcName(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed temporary in folder; false where the file system or the system has none, or
// where /proc is missing, through which it gets its name.
bool CreateUnnamedTemporary(OutputFile *f, const std::string &folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return false;
    if (access(ProcName(fd).c_str(), F_OK) != 0) {
        close(fd);
        return false;
    }
    if (Adopt(f, fd) != 0) return false;
    f->unnamed = true;
    return true;
}
#endif

int CreateTemporary(OutputFile *f, unsigned flags) {
    const std::string folder = FolderOf(f->target);
#ifdef O_TMPFILE
    if ((flags & kOutputNamedTemporary) == 0 && CreateUnnamedTemporary(f, folder)) return 0;
#else
    (void)flags;
#endif
    return CreateNamedTemporary(f, folder);
}

int SyncTemporary(OutputFile *f) {
    return fsync(fileno(f->stream)) == 0 ? 0 : errno;
}

// The old file's owner, group and permission bits onto the replacement, as far as the process
// may set them (the owner only as root; a group the user is not in is left as created).
void KeepOwnerAndMode(const OutputFile *f) {
    const int fd = fileno(f->stream);
    // Where neither is allowed the replacement keeps the ids it was created with.
    const bool kept =
        fchown(fd, f->owner, f->group) == 0 || fchown(fd, static_cast<uid_t>(-1), f->group) == 0;
    (void)kept;
    (void)fchmod(fd, static_cast<mode_t>(f->mode));
}

// Gives an unnamed temporary a name in the target's folder.
int NameTemporary(OutputFile *f) {
#ifdef O_TMPFILE
    const std::string proc = ProcName(fileno(f->stream));
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::string name = TemporaryName(FolderOf(f->target));
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            f->temporary = name;
            f->unnamed = false;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
#else
    (void)f;
    return EINVAL;
#endif
}

int ReplaceTarget(OutputFile *f) {
    if (f->existed) KeepOwnerAndMode(f);
    if (f->unnamed) {
        const int rc = NameTemporary(f);
        if (rc != 0) return rc;
    }
    if (std::rename(f->temporary.c_str(), f->target.c_str()) != 0) return errno;
    f->temporary.clear();
    const int rc = std::fclose(f->stream) == 0 ? 0 : errno;
    f->stream = nullptr;
    return rc;
}

#endif  // POSIX

}  // namespace

int OpenOutputFile(OutputFile *f, const char *path, unsigned flags, int (*stop)(void)) {
    *f = OutputFile();
    f->stop = stop;
    int rc = Classify(f, path, flags);
    if (rc == 0 && f->kind != OutputKind::kStream) {
        rc = CreateTemporary(f, flags);
        // The copy into a hard-linked file may stage in any folder.
        if (rc != 0 && f->kind == OutputKind::kCopyInto && (f->stream = std::tmpfile()) != nullptr)
            rc = 0;
    }
    if (rc != 0) {
        DiscardOutputFile(f);
        f->error = rc;
    }
    return rc;
}

int OutputWriteCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                        void *user) {
    OutputFile *f = static_cast<OutputFile *>(user);
    if (f == nullptr || buffer == nullptr || location != nullptr) return 0;
    // The count is returned as an int: larger requests are refused, not truncated.
    if (size > static_cast<uint32_t>(INT_MAX)) return 0;
    if (f->kind == OutputKind::kStream) return SendToStream(f, buffer, offset, size);
    if (f->stream == nullptr) return 0;
    if (offset != f->position) {
        if (fseeko(f->stream, static_cast<off_t>(offset), SEEK_SET) != 0) {
            Fail(f, errno);
            return 0;
        }
    }
    errno = 0;
    const size_t written = std::fwrite(buffer, 1, size, f->stream);
    if (written < size) Fail(f, errno);
    f->position = uint64_t{offset} + written;
    return static_cast<int>(written);
}

int CommitOutputFile(OutputFile *f) {
    if (f->error != 0) return f->error;
    if (f->kind == OutputKind::kStream) {
        if (f->target_fd < 0) return Fail(f, EBADF);
        int rc = SendPending(f);
        const int closed = close(f->target_fd);
        f->target_fd = -1;
        // The descriptor is gone even where close reports a signal.
        if (rc == 0 && closed != 0 && errno != EINTR) rc = errno;
        return rc != 0 ? Fail(f, rc) : 0;
    }
    if (f->stream == nullptr) return Fail(f, EBADF);
    if (std::fflush(f->stream) != 0) return Fail(f, errno);
    int rc = 0;
    if (f->kind == OutputKind::kCopyInto) {
        // The copy runs to its end or never starts: the stop is asked once the signals are held
        // back, so none that comes after the question can cut the copy or end the process. The
        // temporary goes before they are let through, so that one whose default action ends the
        // process leaves nothing behind.
        const SignalsHeld held;
        rc = StopAsked(f) ? EINTR : CopyIntoTarget(f);
        if (rc == 0) DiscardOutputFile(f);
    } else {
        rc = SyncTemporary(f);
        if (rc == 0) rc = ReplaceTarget(f);
    }
    if (rc != 0) return Fail(f, rc);
    DiscardOutputFile(f);
    return 0;
}

void DiscardOutputFile(OutputFile *f) {
    if (f->stream != nullptr) std::fclose(f->stream);
    f->stream = nullptr;
    if (!f->temporary.empty()) RemovePath(f->temporary.c_str());
    f->temporary.clear();
    f->unnamed = false;
    // What a stream target has not been sent is dropped: sending it could block again.
    f->pending.clear();
    if (f->target_fd >= 0) close(f->target_fd);
    f->target_fd = -1;
}
