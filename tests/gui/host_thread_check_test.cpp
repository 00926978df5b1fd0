// The real host's main-thread methods check the thread that calls them: from another thread each stops the
// process and names itself (this suite is built with the thread checks, as every test build is), and on the
// main thread none of them stops.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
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

// The GTK host's own main-thread methods beyond the Host interface: the menu it hands the launcher panel and the
// scripts tests and benchmarks run in pages.
struct GtkHostCall {
    std::string method;
    std::function<void(host::GtkHost&)> call;
};

std::vector<GtkHostCall> gtk_host_calls() {
    return {
        {"evaluate_script",
         [](host::GtkHost& host) { host.evaluate_script("no-such-window", "return 1;", [](Result<std::string>) {}); }},
        {"render_app_submenu",
         [](host::GtkHost& host) {
             if (GtkWidget* menu = host.render_app_submenu(0)) gtk_widget_destroy(menu);
         }},
    };
}

TEST(HostThreadCheck, TheGtkHostsOwnMainThreadMethodsStopTheProcessWhenAnotherThreadCallsThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const GtkHostCall& call : gtk_host_calls()) {
        SCOPED_TRACE(call.method);
        EXPECT_DEATH(std::thread([&] { call.call(*gui().host); }).join(),
                     "Host::" + call.method + " is for the main thread and was called from another");
    }
    // On the main thread neither stops.
    for (const GtkHostCall& call : gtk_host_calls()) call.call(*gui().host);
}

}  // namespace
}  // namespace mireva::test
