// The batch driver's and the worker's operating-system services on Windows, and the folder
// services of the desktop's own files. Paths cross as UTF-8 and reach the system as UTF-16, so
// that names outside the ANSI code page work.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include "app/platform.h"
#include "app/platform/folders.h"
#include "app/platform/win32/win32_host.h"
#include "engine/file_paths.h"

namespace {

// ctime's text is 26 bytes with the line end and the terminator.
constexpr size_t kTimeTextSize = 32;
constexpr const wchar_t *kProbeName = L"\\.sparrowbinder-write-probe";
// A move's temporary beside its target: this name, hidden so that a folder walk passes it over,
// and a number that no file in the folder has yet.
constexpr const wchar_t *kMoveTemporaryName = L"\\.sparrowbinder-move-";
constexpr int kMoveTemporaryTries = 100;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// An existing file or folder opened for its attributes only, links followed.
HANDLE OpenForAttributes(const std::wstring &path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes and identity of what a path names, links and junctions followed.
bool FollowedInformation(const std::wstring &path, BY_HANDLE_FILE_INFORMATION *info) {
    if (path.empty()) return false;
    HANDLE file = OpenForAttributes(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, info) != FALSE;
    CloseHandle(file);
    return ok;
}

std::wstring FolderOf(const std::wstring &path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// A move onto another volume: copy into a temporary beside the target, flush, rename into place,
// then remove the source. Until the rename, a failure removes the temporary and leaves the source
// and the old target alone.
int MoveAcross(const std::wstring &source, const std::wstring &target, bool replace) {
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOfWin32Error(GetLastError());
    // A read-only source could be copied but not removed afterwards.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
    std::wstring temporary;
    DWORD error = ERROR_FILE_EXISTS;
    const ULONGLONG start = GetTickCount64();
    for (int n = 0; n < kMoveTemporaryTries && error == ERROR_FILE_EXISTS; ++n) {
        temporary = FolderOf(target) + kMoveTemporaryName + std::to_wstring(start + n);
        HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    if (error != ERROR_SUCCESS) return ErrnoOfWin32Error(error);
    if (!CopyFileW(source.c_str(), temporary.c_str(), FALSE)) {
        error = GetLastError();
    } else {
        HANDLE file =
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE || !FlushFileBuffers(file)) error = GetLastError();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (error == ERROR_SUCCESS && !MoveFileExW(temporary.c_str(), target.c_str(), flags))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temporary.c_str());
        return ErrnoOfWin32Error(error);
    }
    if (!DeleteFileW(source.c_str())) {
        error = GetLastError();
        // A new name is taken back, so that the file is not left in two places; a replaced
        // target holds a whole copy of the source, which stays.
        if (!replace) DeleteFileW(target.c_str());
        return ErrnoOfWin32Error(error);
    }
    return 0;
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
    // A junction or link to a folder is not walked into, as a symbolic link is not on POSIX;
    // files may still go into the folder it ends at.
    const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.is_folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
    info.names_folder = info.is_folder;
    if (link) {
        BY_HANDLE_FILE_INFORMATION followed = {};
        info.names_folder = FollowedInformation(wide, &followed) &&
                            (followed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    info.is_regular = (a & FILE_ATTRIBUTE_DIRECTORY) == 0 && (a & FILE_ATTRIBUTE_DEVICE) == 0;
    const std::string name = FileNamePart(path);
    info.hidden = (a & FILE_ATTRIBUTE_HIDDEN) != 0 ||
                  (!name.empty() && name[0] == '.' && name != "." && name != "..");
    return info;
}

bool IdentifyPath(const std::string &path, FileId *id) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!FollowedInformation(Wide(path), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    return true;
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

bool MakeFolder(const std::string &path, bool *made) {
    const std::wstring wide = Wide(path);
    const bool created = !wide.empty() && CreateDirectoryW(wide.c_str(), nullptr);
    if (made != nullptr) *made = created;
    return created || StatPath(path).names_folder;
}

int MovePath(const std::string &from, const std::string &to, bool replace) {
    const std::wstring source = Wide(from), target = Wide(to);
    if (source.empty() || target.empty()) return ENOENT;
    // On one volume a rename: without MOVEFILE_REPLACE_EXISTING it fails on an existing target,
    // with it the target is replaced in one step.
    if (MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 0;
    const DWORD error = GetLastError();
    return error == ERROR_NOT_SAME_DEVICE ? MoveAcross(source, target, replace)
                                          : ErrnoOfWin32Error(error);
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
