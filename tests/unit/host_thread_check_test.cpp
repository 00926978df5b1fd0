// The fake host checks the thread of its main-thread methods as the real one does: from another thread each
// stops the process and names itself, so a unit test of the core that calls one off the main thread fails
// there instead of reading a quiet false.
#include <gtest/gtest.h>

#include "support/fake_host.hpp"
#include "support/main_thread_calls.hpp"

namespace mireva::test {
namespace {

TEST(FakeHostThreadCheck, EachMainThreadMethodStopsTheProcessWhenAnotherThreadCallsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeHost host;
    for (const MainThreadCall& call : main_thread_calls()) {
        SCOPED_TRACE(call.method);
        EXPECT_DEATH(call_from_another_thread(host, call),
                     "Host::" + call.method + " is for the main thread and was called from another");
    }
}

TEST(FakeHostThreadCheck, OnTheMainThreadNoneOfThemStops) {
    FakeHost host;
    for (const MainThreadCall& call : main_thread_calls()) {
        SCOPED_TRACE(call.method);
        call.call(host);
    }
}

}  // namespace
}  // namespace mireva::test
