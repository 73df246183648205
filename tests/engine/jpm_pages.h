// The pages of a JPM file read back with the page fixture's box tree, each as a root of its own
// so that the fixture's layer finder reads it.
#pragma once

#include <vector>

#include "mrc/jpm_page_fixture.h"

namespace enginetest {

inline std::vector<jpmtest::Node> JpmPages(const jpmtest::Node &root) {
    std::vector<jpmtest::Node> pages;
    for (size_t n = 0; n < root.Count("page"); ++n) {
        jpmtest::Node one;
        one.kids.push_back(*root.Child("page", n));
        pages.push_back(one);
    }
    return pages;
}

}  // namespace enginetest
