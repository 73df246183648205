#include "engine/document_files.h"

#include <climits>
#include <cstdio>

namespace {

// The stream positioned at offset, or null when the request cannot be served.
FILE *Positioned(const void *buffer, uint32_t offset, uint32_t size, const char *location,
                 void *user) {
    FILE *stream = static_cast<FILE *>(user);
    if (buffer == nullptr || stream == nullptr || location != nullptr) return nullptr;
    // The count is returned as an int: larger requests are refused, not truncated.
    if (size > static_cast<uint32_t>(INT_MAX)) return nullptr;
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return nullptr;
    return stream;
}

}  // namespace

int FileReadCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                     void *user) {
    FILE *stream = Positioned(buffer, offset, size, location, user);
    if (stream == nullptr) return 0;
    return static_cast<int>(std::fread(buffer, 1, size, stream));
}

int FileWriteCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                      void *user) {
    FILE *stream = Positioned(buffer, offset, size, location, user);
    if (stream == nullptr) return 0;
    return static_cast<int>(std::fwrite(buffer, 1, size, stream));
}
