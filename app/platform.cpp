#include "app/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The block a file is copied in from one file system to another.
constexpr size_t kCopyBlock = 1 << 16;
// The name of a move's temporary beside its target, hidden so that a folder walk passes it over,
// with mkstemp's six placeholders.
constexpr const char *kMoveTemporaryName = "/.sparrowbinder-move-XXXXXX";

std::string FolderPart(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename that fails on an existing target (EEXIST).
int RenameNoReplace(const std::string &from, const std::string &to) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // File systems without the no-replace rename: a hard link fails on an existing target.
    if (link(from.c_str(), to.c_str()) != 0) return errno;
    if (unlink(from.c_str()) != 0) {
        const int e = errno;
        unlink(to.c_str());
        return e;
    }
    return 0;
}

// Whether this process may remove the file: its folder must be writable and searchable, and a
// sticky folder lets only the file's or the folder's owner (or a privileged process) remove it.
int CheckRemovable(const std::string &path) {
    const std::string folder = FolderPart(path);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    struct stat file {
    }, dir{};
    if (lstat(path.c_str(), &file) != 0 || stat(folder.c_str(), &dir) != 0) return errno;
    const uid_t me = geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && me != file.st_uid && me != dir.st_uid)
        return EPERM;
    return 0;
}

// Writes all of size bytes; 0 or the errno.
int WriteAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Copies the open source into fd, then gives the copy the source's permission bits and times
// (as a rename would keep them; a file system that cannot take them keeps its own) and flushes
// it to the disk. 0 or the errno.
int CopyInto(int source, const struct stat &st, int fd) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = read(source, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (const int e = WriteAll(fd, block.data(), static_cast<size_t>(n))) return e;
    }
    fchmod(fd, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(fd, times);
    return fsync(fd) == 0 ? 0 : errno;
}

// Flushes a folder's entries, so that a rename in it outlasts a power cut.
void SyncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A move onto another file system: copy into a temporary beside the target, flush, rename into
// place, then remove the source. Until the rename, a failure removes the temporary and leaves
// the source and the old target alone.
int MoveAcross(const std::string &from, const std::string &to, bool replace) {
    if (const int e = CheckRemovable(from)) return e;
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return errno;
    struct stat st {};
    const int stat_error = fstat(source, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (stat_error != 0) {
        close(source);
        return stat_error;
    }
    const std::string folder = FolderPart(to);
    std::string temporary = folder + kMoveTemporaryName;
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        close(source);
        return e;
    }
    int e = CopyInto(source, st, fd);
    close(source);
    if (close(fd) != 0 && e == 0) e = errno;
    if (e == 0)
        e = replace ? (rename(temporary.c_str(), to.c_str()) == 0 ? 0 : errno)
                    : RenameNoReplace(temporary, to);
    if (e != 0) {
        unlink(temporary.c_str());
        return e;
    }
    SyncFolder(folder);
    if (unlink(from.c_str()) != 0) {
        e = errno;
        // A new name is taken back, so that the file is not left in two places; a replaced
        // target holds a whole copy of the source, which stays.
        if (!replace) unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace

PathInfo StatPath(const std::string &path) {
    PathInfo info;
    struct stat link_st {};
    if (lstat(path.c_str(), &link_st) != 0) return info;
    struct stat st = link_st;
    if (S_ISLNK(link_st.st_mode) && stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.is_folder = S_ISDIR(link_st.st_mode);
    info.names_folder = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    const std::string name = FileNamePart(path);
    info.hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    return info;
}

bool IdentifyPath(const std::string &path, FileId *id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id->volume = st.st_dev;
    id->index = st.st_ino;
    return true;
}

bool ListFolder(const std::string &folder, std::vector<std::string> *names) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names->push_back(e->d_name);
    }
    closedir(dir);
    // In name order, so that a run and its log are the same on every file system.
    std::sort(names->begin(), names->end());
    return true;
}

bool MakeFolder(const std::string &path, bool *made) {
    const bool created = mkdir(path.c_str(), 0777) == 0;
    if (made != nullptr) *made = created;
    return created || StatPath(path).names_folder;
}

int MovePath(const std::string &from, const std::string &to, bool replace) {
    const int e =
        replace ? (rename(from.c_str(), to.c_str()) == 0 ? 0 : errno) : RenameNoReplace(from, to);
    return e == EXDEV ? MoveAcross(from, to, replace) : e;
}

std::string TimeStamp() {
    const time_t now = time(nullptr);
    char text[32] = {};
    if (ctime_r(&now, text) == nullptr) return "";
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}
