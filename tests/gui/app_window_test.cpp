// The application's own pages in real windows: the main page reaches the core, a page that is not the
// application's own is refused, and the served policy stops scripts it does not allow.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/gui_harness.hpp"
#include "handle/app.hpp"

namespace mireva::test {
namespace {

const std::string kInvokeDesktopConfig =
    "try { return {ok: await window.__MIREVA__.core.invoke('desktop_config')}; } catch (e) { return {error: e}; }";

bool page_loaded(const std::string& label, const std::string& url) {
    return spin_until([&] {
        auto state = evaluate(label,
                              "return location.href === " + nlohmann::json(url).dump() +
                                  " && document.readyState === 'complete' && !!window.__MIREVA__;",
                              std::chrono::seconds(2));
        return state.ok() && state.value() == "true";
    });
}

TEST(AppWindow, TheMainPageGetsItsDesktopConfiguration) {
    ASSERT_TRUE(page_loaded("main", "mireva-app://localhost/index.html"));
    auto answer = evaluate("main", kInvokeDesktopConfig);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto json = nlohmann::json::parse(answer.value());
    ASSERT_TRUE(json.contains("ok")) << answer.value();
    EXPECT_EQ(json["ok"]["apiBaseUrl"], "https://app.mireva.cloud/");
    EXPECT_EQ(json["ok"]["nativeLauncher"], true);
    EXPECT_EQ(json["ok"]["deployments"].size(), 1u);
}

TEST(AppWindow, TheServedPolicyStopsAnInlineScript) {
    ASSERT_TRUE(page_loaded("main", "mireva-app://localhost/index.html"));
    auto ran = evaluate("main",
                        "window.inlineRan = false;"
                        "const script = document.createElement('script');"
                        "script.textContent = 'window.inlineRan = true;';"
                        "document.body.appendChild(script);"
                        "await new Promise((resolve) => setTimeout(resolve, 200));"
                        "return window.inlineRan;");
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_EQ(ran.value(), "false");
    // The application's own scripts run under the same policy.
    EXPECT_EQ(evaluate("main", "return document.getElementById('root').childElementCount > 0;").value(), "true");
}

TEST(AppWindow, AWindowNamedMainRefusesAPageThatIsNotTheApplicationsOwn) {
    Host& host = *gui().host;
    // Another window stands where the main window was, showing a page of the private scheme (local to the
    // access list) and then a page that is not local at all.
    host.close_window("main");
    ASSERT_TRUE(spin_until([&] { return !host.window_exists("main"); }));
    WindowSpec spec;
    spec.label = "main";
    spec.url = "fennelwick://fennelwick-0123456789abcdef0123456789abcdef/index.html";
    ASSERT_TRUE(host.create_window(spec).ok());
    ASSERT_TRUE(page_loaded("main", spec.url));
    auto guarded = evaluate("main", kInvokeDesktopConfig);
    ASSERT_TRUE(guarded.ok()) << guarded.error();
    EXPECT_EQ(nlohmann::json::parse(guarded.value()),
              nlohmann::json::parse(R"({"error":"This command is only available to the bundled desktop shell."})"));

    ASSERT_TRUE(evaluate("main", "location.href = 'about:blank'; return true;").ok());
    ASSERT_TRUE(page_loaded("main", "about:blank"));
    auto refused = evaluate("main", kInvokeDesktopConfig);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(nlohmann::json::parse(refused.value()),
              nlohmann::json::parse(R"({"error":"Command desktop_config not allowed by ACL"})"));
}

}  // namespace
}  // namespace mireva::test
