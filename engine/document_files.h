// Positioned read and write callbacks of the SDK's I/O shape over one stdio stream.
#pragma once

#include <cstdint>

// Reads up to size bytes at offset of the stream given as user data; returns the count read.
// Names of other files arrive from inside documents, so a request naming a location is refused
// (0), as are a null buffer or stream and a failed seek.
int FileReadCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                     void *user);

// Writes size bytes at offset of the stream given as user data; returns the count written.
// Writes go to that stream only: a location name, a null buffer or stream or a failed seek
// give 0.
int FileWriteCallback(void *buffer, uint32_t offset, uint32_t size, const char *location,
                      void *user);
