// Small integer and result helpers shared across the library.
#pragma once

// The first failure of a sequence of steps that all run (releases, frees, flushes): first when it
// is already a failure, else next. Written `first = JPM_First_Error(first, step());`.
constexpr int JPM_First_Error(int first, int next) {
    return first != 0 ? first : next;
}
