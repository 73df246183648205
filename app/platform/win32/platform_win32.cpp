// The batch driver's and the worker's operating-system services on Windows, and the folder
// services of the desktop's own files. Paths cross as UTF-8 and reach the system as UTF-16, so
// that names outside the ANSI code page work.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "app/platform.h"
#include "app/platform/folders.h"
#include "app/platform/win32/win32_host.h"
#include "engine/file_paths.h"

namespace {

// ctime's text is 26 bytes with the line end and the terminator.
constexpr size_t kTimeTextSize = 32;
constexpr const wchar_t *kProbeName = L"\\.sparrowbinder-write-probe";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The volume and file index that identify an existing file or folder.
bool FileIdentity(const std::string &path, BY_HANDLE_FILE_INFORMATION *info) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return false;
    HANDLE file =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, info) != FALSE;
    CloseHandle(file);
    return ok;
}

}  // namespace

PathInfo StatPath(const std::string &path) {
    PathInfo info;
    const std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return info;
    const DWORD a = data.dwFileAttributes;
    info.exists = true;
    // A junction or link to a folder is not walked into, as a symbolic link is not on POSIX.
    info.is_folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    info.is_regular = (a & FILE_ATTRIBUTE_DIRECTORY) == 0 && (a & FILE_ATTRIBUTE_DEVICE) == 0;
    const std::string name = FileNamePart(path);
    info.hidden = (a & FILE_ATTRIBUTE_HIDDEN) != 0 ||
                  (!name.empty() && name[0] == '.' && name != "." && name != "..");
    return info;
}

bool ListFolder(const std::string &folder, std::vector<std::string> *names) {
    const std::wstring wide = Wide(folder);
    if (wide.empty()) return false;
    WIN32_FIND_DATAW entry = {};
    HANDLE find = FindFirstFileExW((wide + L"\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // A name that is not valid UTF-16 cannot be named again as UTF-8: it is passed over.
        const std::string narrow = Narrow(name);
        if (!narrow.empty()) names->push_back(narrow);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    // In name order, so that a run and its log are the same on every file system.
    std::sort(names->begin(), names->end());
    return true;
}

bool MakeFolder(const std::string &path) {
    const std::wstring wide = Wide(path);
    return !wide.empty() &&
           (CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

int MoveNoReplace(const std::string &from, const std::string &to) {
    const std::wstring source = Wide(from), target = Wide(to);
    if (source.empty() || target.empty()) return ENOENT;
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED)) return 0;
    return ErrnoOfWin32Error(GetLastError());
}

bool SameFile(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION x = {}, y = {};
    return FileIdentity(a, &x) && FileIdentity(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

std::string TimeStamp() {
    const time_t now = time(nullptr);
    char text[kTimeTextSize] = {};
    if (ctime_s(text, sizeof text, &now) != 0) return "";
    std::string s(text);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

bool MakeFolderPath(const std::string &folder, mode_t /*mode*/) {
    // The per-user folders inherit the profile's access rights; there is no mode to set.
    for (size_t p = 0; p <= folder.size(); ++p) {
        if (p < folder.size() && !IsSeparator(folder[p])) continue;
        const std::string part = folder.substr(0, p);
        // The root, a drive ("C:") and the empty parts of "\\server\share" are not made.
        if (!part.empty() && !IsSeparator(part.back()) && part.back() != ':') MakeFolder(part);
    }
    return StatPath(folder).is_folder;
}

bool IsWritableFolder(const std::string &folder) {
    // The attributes say nothing of the access rights: a file is made and removed to find out.
    if (folder.empty() || !StatPath(folder).is_folder) return false;
    const std::wstring probe = Wide(folder) + kProbeName;
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

#endif  // _WIN32
