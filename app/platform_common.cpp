// The platform services that are the same on POSIX and Windows.
#include "app/platform.h"

std::atomic<int> g_abortFlag{0};

int PollAbortFlag(void) {
    return g_abortFlag.exchange(0);
}

std::string FileNamePart(const std::string &path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string &a, const std::string &b) {
    FileId x, y;
    return IdentifyPath(a, &x) && IdentifyPath(b, &y) && x == y;
}
