// Paths as the engine and the desktop program pass them: UTF-8 bytes, split at '/' (and at '\\'
// on Windows). Windows' narrow file calls read names in the ANSI code page, where UTF-8 names
// outside ASCII name other files or none; there a name that is valid UTF-8 goes through the
// wide-character calls, and any other name through the narrow ones as before.
#pragma once

#include <cerrno>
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

// The UTF-8 form of a UTF-16 text; empty for an empty text or one that is not valid UTF-16.
inline std::string NarrowPath(const std::wstring &wide) {
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, nullptr,
                                          0, nullptr, nullptr);
    if (bytes <= 1) return std::string();
    std::string narrow(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, narrow.data(), bytes,
                            nullptr, nullptr) != bytes)
        return std::string();
    narrow.pop_back();
    return narrow;
}

// The errno value that stands for a failed Win32 file call's error.
inline int ErrnoOfWin32Error(DWORD error) {
    switch (error) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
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
