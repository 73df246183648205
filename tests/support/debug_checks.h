// Whether the library's debug checks (assert) are compiled in. A call that passes what only a
// caller's bug can pass stops an assertion build; the tests run it under EXPECT_DEBUG_DEATH and
// check its release-build result only where the checks are off.
#pragma once

namespace sbtest {

#ifdef NDEBUG
constexpr bool kDebugChecksOff = true;
#else
constexpr bool kDebugChecksOff = false;
#endif

}  // namespace sbtest
