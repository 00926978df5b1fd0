// The real host's main-thread methods check the thread that calls them: from another thread each stops the
// process and names itself (this suite is built with the thread checks, as every test build is), and on the
// main thread none of them stops.
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/gui_harness.hpp"
#include "support/main_thread_calls.hpp"

namespace mireva::test {
namespace {

// A main-thread method of the real host, called once with harmless arguments: every one of the Host interface,
// and the GTK host's own beyond it (the menu it hands the launcher panel, the scripts tests and benchmarks run in
// pages).
struct HostCall {
    std::string method;
    std::function<void(host::GtkHost&)> call;
};

void PrintTo(const HostCall& call, std::ostream* out) { *out << call.method; }

std::vector<HostCall> host_calls() {
    std::vector<HostCall> calls;
    for (MainThreadCall& call : main_thread_calls())
        calls.push_back({call.method, [host_call = std::move(call.call)](host::GtkHost& host) { host_call(host); }});
    calls.push_back({"evaluate_script", [](host::GtkHost& host) {
                         host.evaluate_script("no-such-window", "return 1;", [](Result<std::string>) {});
                     }});
    calls.push_back({"render_app_submenu", [](host::GtkHost& host) {
                         if (GtkWidget* menu = host.render_app_submenu(0)) gtk_widget_destroy(menu);
                     }});
    return calls;
}

// One test a method: each death starts the suite's process again, which a busy machine takes seconds for.
class HostMainThreadMethod : public ::testing::TestWithParam<HostCall> {};

TEST_P(HostMainThreadMethod, StopsTheProcessWhenAnotherThreadCallsIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HostCall& call = GetParam();
    EXPECT_DEATH(std::thread([&] { call.call(*gui().host); }).join(),
                 "Host::" + call.method + " is for the main thread and was called from another");
}

INSTANTIATE_TEST_SUITE_P(Each, HostMainThreadMethod, ::testing::ValuesIn(host_calls()),
                         [](const ::testing::TestParamInfo<HostCall>& param_info) { return param_info.param.method; });

TEST(HostThreadCheck, OnTheMainThreadNoneOfThemStops) {
    for (const HostCall& call : host_calls()) {
        SCOPED_TRACE(call.method);
        call.call(*gui().host);
    }
}

}  // namespace
}  // namespace mireva::test
