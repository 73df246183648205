// What one conversion made of its input's pages, for a caller that acts on the input afterwards:
// an input whose output lacks some of its pages is not a document to delete or move.
#pragma once

#include <cstdint>

struct EnginePageCounts {
    uint32_t compressed = 0;  // pages in the output document
    uint32_t skipped = 0;     // pages passed over with "-skip" because they could not be read
    // With "-skip", the input's list of pages broke off after compressed + skipped pages: any
    // later page is not in the output, and how many there were is not known.
    bool list_broken = false;
};
