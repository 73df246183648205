// Location texts named relative to another location: a data reference of one file names other
// files relative to that file, and a document that takes the reference over must name them
// relative to itself.
#pragma once

#include "sdk/core/memory_context.h"

// The location that reference, a text found in the file at base, names as seen from where base
// is seen: reference resolved against base as RFC 3986 (section 5.2) resolves a URI reference
// against its base URI, scheme, authority, path, query and fragment taken from the one or the
// other, the paths merged and their "." and ".." segments removed. A reference with base's
// scheme counts as one without it (the RFC's backward-compatible reading), and base may itself
// be relative ("sub/a.jpm"): the ".." segments that climb above the start of a relative path
// are kept, since they still name a folder above it ("../a.jpm" and "b.jpm" give "../b.jpm").
// *merged is a text allocated through context (the caller frees it), or null when the two
// cannot be merged: a "file" reference whose path is not absolute is no file URI, only a
// location relative to the file that names it, and base, of another scheme or none, has no
// such path to merge it with. JPM_ERR_NO_MEMORY.
int JPM_Location_Merge(JPM_Memory_Context *context, const char *base, const char *reference,
                       char **merged);
