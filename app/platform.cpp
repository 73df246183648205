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

PathInfo StatPath(const std::string &path) {
    PathInfo info;
    struct stat link_st {};
    if (lstat(path.c_str(), &link_st) != 0) return info;
    struct stat st = link_st;
    if (S_ISLNK(link_st.st_mode) && stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.is_folder = S_ISDIR(link_st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    const std::string name = FileNamePart(path);
    info.hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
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

bool MakeFolder(const std::string &path) {
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

int MoveNoReplace(const std::string &from, const std::string &to) {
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

bool SameFile(const std::string &a, const std::string &b) {
    const PathInfo x = StatPath(a), y = StatPath(b);
    return x.exists && y.exists && x.device == y.device && x.inode == y.inode;
}

std::string TimeStamp() {
    const time_t now = time(nullptr);
    char text[32] = {};
    if (ctime_r(&now, text) == nullptr) return "";
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}
