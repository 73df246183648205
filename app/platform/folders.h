// Folder services of the desktop's own files (settings, default log) on POSIX.
#pragma once

#include <sys/types.h>

#include <string>

// Creates a folder and every missing parent with the given mode; existing ones are fine.
bool MakeFolderPath(const std::string &folder, mode_t mode);
// Whether a folder exists and this process may create files in it.
bool IsWritableFolder(const std::string &folder);
