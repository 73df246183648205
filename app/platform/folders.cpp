/*
 * Makes a folder with its missing parents, and tests whether a folder can take new entries.
 */
#include "app/platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool MakeFolderPath(const std::string &folder, mode_t mode) {
    // Searching from 1 skips the root slash: "/a/b" makes "/a", then "/a/b".
    for (size_t p = folder.find('/', 1);; p = folder.find('/', p + 1)) {
        const std::string part = folder.substr(0, p);
        if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (p == std::string::npos) return true;
    }
}

bool IsWritableFolder(const std::string &folder) {
    struct stat st {};
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(folder.c_str(), W_OK | X_OK) == 0;
}
