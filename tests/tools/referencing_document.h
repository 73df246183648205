// A JPM document that holds pages of another by reference, made through the public document
// calls, for the tools' tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpm_document.h"
#include "support/counting_allocator.h"
#include "support/memory_files.h"

namespace toolstest {

using Served = std::map<std::string, std::vector<uint8_t>>;

// What is added by reference, and what the readers of the two documents serve beside them.
struct ReferenceAdds {
    std::vector<std::string> locations;  // the source's name in the target, one add each
    uint32_t source_page = 0;            // the page added each time
    Served beside_source;                // files the source names (pages it holds elsewhere)
    Served beside_target;                // files the target names, besides the source itself
    int32_t rc = 0;                      // what each add gives
};

// The document `first` with page adds.source_page of `second` added as its pages 1, 2, ... by
// reference, page i + 1 under adds.locations[i], exported through the public document calls.
inline std::vector<uint8_t> ReferencingDocument(const std::vector<uint8_t> &first,
                                                const std::vector<uint8_t> &second,
                                                const ReferenceAdds &adds) {
    sbtest::CountingAllocator alloc;
    sbtest::MemoryFiles target_files, source_files, exported;
    target_files.File("") = first;
    source_files.File("") = second;
    for (const auto &[name, bytes] : adds.beside_source) source_files.File(name) = bytes;
    for (const auto &[name, bytes] : adds.beside_target) target_files.File(name) = bytes;
    JPM_Document *target = nullptr, *source = nullptr;
    auto start = [&](JPM_Document **doc, sbtest::MemoryFiles *files) {
        return JPM_Document_Start(doc, sbtest::CountingAllocator::JpmAlloc, &alloc,
                                  sbtest::CountingAllocator::JpmFree, &alloc,
                                  sbtest::MemoryFiles::JpmRead, files);
    };
    EXPECT_EQ(start(&target, &target_files), 0);
    EXPECT_EQ(start(&source, &source_files), 0);
    for (size_t i = 0; i < adds.locations.size(); ++i) {
        target_files.File(adds.locations[i]) = second;
        EXPECT_EQ(JPM_Document_Add_External_Page_As_Reference(
                      target, source, adds.locations[i].c_str(), adds.source_page, uint32_t(i + 1)),
                  adds.rc);
    }
    EXPECT_EQ(JPM_Document_Export_Document(target, sbtest::MemoryFiles::JpmWrite, &exported), 0);
    EXPECT_EQ(JPM_Document_End(&target), 0);
    EXPECT_EQ(JPM_Document_End(&source), 0);
    return exported.File("");
}

// Page 0 of `second` under each of the locations.
inline std::vector<uint8_t> ReferencingDocument(const std::vector<uint8_t> &first,
                                                const std::vector<uint8_t> &second,
                                                const std::vector<std::string> &locations) {
    ReferenceAdds adds;
    adds.locations = locations;
    return ReferencingDocument(first, second, adds);
}

}  // namespace toolstest
