// The few operating-system services the batch driver and the worker need (POSIX and Windows).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Path separators: Windows takes '\\' and '/' and writes '\\'; POSIX has '/' alone.
#ifdef _WIN32
inline constexpr const char *kPathSeparators = "\\/";
inline constexpr char kPreferredPathSeparator = '\\';
#else
inline constexpr const char *kPathSeparators = "/";
inline constexpr char kPreferredPathSeparator = '/';
#endif
inline bool IsPathSeparator(char c) {
    for (const char *s = kPathSeparators; *s != '\0'; ++s)
        if (c == *s) return true;
    return false;
}

struct PathInfo {
    bool exists = false;
    bool is_folder = false;     // a real folder, not a link to one: what a folder walk enters
    bool names_folder = false;  // a folder or a link that ends at one: where files may go
    bool is_regular = false;    // a regular file (links to files count as what they point to)
    bool hidden = false;        // the name begins with '.'
};

// What tells one file or folder from every other on the machine: the device and inode (POSIX),
// the volume serial number and file index (Windows).
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId &) const = default;
};

// Attributes of a path; exists is false when it cannot be found.
PathInfo StatPath(const std::string &path);
// The identity of what a path names, links followed; false when it cannot be found.
bool IdentifyPath(const std::string &path, FileId *id);
// Names of a folder's entries in byte order, without "." and "..".
bool ListFolder(const std::string &folder, std::vector<std::string> *names);
// Makes a folder unless one is there. True when the path names a folder afterwards (a file of
// that name is no folder); *made, when given, says whether this call made it.
bool MakeFolder(const std::string &path, bool *made = nullptr);
// Moves a file to the name `to` in one step: without replace an existing target fails the move
// (EEXIST), with it the target is renamed over, never removed first. Onto another file system
// the file is copied into a temporary beside the target, flushed, renamed into place, and only
// then is the source removed; a failure before that leaves the source and any old target as
// they were. 0 or the errno of the failure.
int MovePath(const std::string &from, const std::string &to, bool replace);
// True when both paths exist and are one file.
bool SameFile(const std::string &a, const std::string &b);
// The current local time as ctime prints it, without the line end.
std::string TimeStamp();
// The last path element.
std::string FileNamePart(const std::string &path);

// Process-wide stop request, set by the user interface and by signals.
extern std::atomic<int> g_abortFlag;
// Exchanges the abort flag with 0 and returns what it held.
int PollAbortFlag(void);
