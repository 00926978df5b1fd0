// The real host's main-thread methods check the thread that calls them: from another thread each stops the
// process and names itself (this suite is built with the thread checks, as every test build is), and on the
// main thread none of them stops.
#include <gtest/gtest.h>

#include "gui/gui_harness.hpp"
#include "support/main_thread_calls.hpp"

namespace mireva::test {
namespace {

TEST(HostThreadCheck, EachMainThreadMethodStopsTheProcessWhenAnotherThreadCallsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MainThreadCall& call : main_thread_calls()) {
        SCOPED_TRACE(call.method);
        EXPECT_DEATH(call_from_another_thread(*gui().host, call),
                     "Host::" + call.method + " is for the main thread and was called from another");
    }
}

TEST(HostThreadCheck, OnTheMainThreadNoneOfThemStops) {
    for (const MainThreadCall& call : main_thread_calls()) {
        SCOPED_TRACE(call.method);
        call.call(*gui().host);
    }
}

}  // namespace
}  // namespace mireva::test
