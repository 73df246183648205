// A temporary folder for the Windows tests, named in UTF-8 and removed with its contents.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "app/platform/win32/win32_host.h"

class Win32TestFolder {
  public:
    // A new folder in the user's temporary folder, its name made of the stem and the process id.
    explicit Win32TestFolder(const std::string &stem) {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        path = Narrow(temp) + stem + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(Wide(path).c_str(), nullptr);
    }
    ~Win32TestFolder() {
        // The shell's delete takes a list ending in two terminators.
        std::wstring list = Wide(path);
        list.push_back(L'\0');
        list.push_back(L'\0');
        SHFILEOPSTRUCTW op = {};
        op.wFunc = FO_DELETE;
        op.pFrom = list.c_str();
        op.fFlags = FOF_NO_UI;
        SHFileOperationW(&op);
    }
    Win32TestFolder(const Win32TestFolder &) = delete;
    Win32TestFolder &operator=(const Win32TestFolder &) = delete;

    std::string path;
};
