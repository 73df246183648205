// The record behind a JPM_Document handle. JPM_Document_Start fills it over a file it reads; the
// page compressor fills the same record around the one-page file it builds, so both kinds of
// document end through JPM_Document_End, which releases each member through its own release.
#pragma once

#include <cstdint>

#include "jpm_document.h"
#include "sdk/core/external_cache.h"
#include "sdk/core/io_object.h"
#include "sdk/core/memory_context.h"

struct JPM_File;
struct JPM_Page_Navigator;

// 'deco' read as a big-endian number: the type tag every document function checks first.
constexpr uint32_t JPM_DOCUMENT_MAGIC = 0x6465636Fu;

struct JPM_Document {
    uint32_t magic;                 // JPM_DOCUMENT_MAGIC while the handle is alive
    JPM_Memory_Context *memory;     // one reference held
    JPM_IO_Object *source_io;       // the caller's read callback; may be null
    JPM_IO_Object *cache_write_io;  // null until a cache is attached; one reference held
    JPM_IO_Object *cache_read_io;   // null until a cache is attached; one reference held
    JPM_External_Cache *cache;      // null until a cache is attached; one reference held
    JPM_File *file;                 // one reference held
    JPM_Page_Navigator *navigator;  // owned
};

// True for a live document handle.
inline bool JPM_Document_Is_Valid(const JPM_Document *document) {
    return document != nullptr && document->magic == JPM_DOCUMENT_MAGIC;
}
