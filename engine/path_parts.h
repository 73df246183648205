// The last folder separator of a path: '/' everywhere, and '\\' as well on Windows.
#pragma once

#include <cstring>

inline const char *LastPathSeparator(const char *path) {
    const char *slash = std::strrchr(path, '/');
#ifdef _WIN32
    const char *backslash = std::strrchr(path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
    return slash;
}
