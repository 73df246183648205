// A JPM document that holds pages of another by reference, made through the public document
// calls, for the tools' tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpm_document.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace toolstest {

// The document `first` with page 0 of `second` added as its pages 1, 2, ... by reference, page
// i + 1 under locations[i], exported through the public document calls.
inline std::vector<uint8_t> ReferencingDocument(const std::vector<uint8_t> &first,
                                                const std::vector<uint8_t> &second,
                                                const std::vector<std::string> &locations) {
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles target_files, source_files, exported;
    target_files.File("") = first;
    source_files.File("") = second;
    JPM_Document *target = nullptr, *source = nullptr;
    auto start = [&](JPM_Document **doc, sbtest::MemoryFiles *files) {
        return JPM_Document_Start(doc, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                  sbtest::CountingAllocator::JpmFree, &alloc,
                                  sbtest::MemoryFiles::JpmRead, files);
    };
    EXPECT_EQ(start(&target, &target_files), 0);
    EXPECT_EQ(start(&source, &source_files), 0);
    for (size_t i = 0; i < locations.size(); ++i) {
        target_files.File(locations[i]) = second;
        EXPECT_EQ(JPM_Document_Add_External_Page_As_Reference(target, source, locations[i].c_str(),
                                                              0, uint32_t(i + 1)),
                  0);
    }
    EXPECT_EQ(JPM_Document_Export_Document(target, sbtest::MemoryFiles::JpmWrite, &exported), 0);
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);
    return exported.File("");
}

}  // namespace toolstest
