// Paths as the engine and the desktop program pass them: UTF-8 bytes, split at '/' (and at '\\'
// on Windows). Windows' narrow file calls read names in the ANSI code page, where UTF-8 names
// outside ASCII name other files or none; there a name that is valid UTF-8 goes through the
// wide-character calls, and any other name through the narrow ones as before.
#pragma once

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <unistd.h>
#endif

inline const char *LastPathSeparator(const char *path) {
    const char *slash = std::strrchr(path, '/');
#ifdef _WIN32
    const char *backslash = std::strrchr(path, '\\');
    if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
    return slash;
}

#ifdef _WIN32
// The UTF-16 form of a UTF-8 text; empty for an empty text or bytes that are not UTF-8.
inline std::wstring WidePath(const char *path) {
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units) != units)
        return std::wstring();
    wide.pop_back();  // the terminator the count included
    return wide;
}
#endif

// fopen of a UTF-8 path.
inline FILE *OpenPath(const char *path, const char *mode) {
#ifdef _WIN32
    const std::wstring wide = WidePath(path), wide_mode = WidePath(mode);
    if (!wide.empty() && !wide_mode.empty()) return _wfopen(wide.c_str(), wide_mode.c_str());
#endif
    return std::fopen(path, mode);
}

// unlink of a UTF-8 path: 0 or -1.
inline int RemovePath(const char *path) {
#ifdef _WIN32
    const std::wstring wide = WidePath(path);
    if (!wide.empty()) return _wunlink(wide.c_str());
#endif
    return unlink(path);
}
