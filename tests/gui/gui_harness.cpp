/*
 * Keeps one shared test world and the helpers that drive the host from inside its main loop.
 * spin_until turns the default GLib context until a condition holds, and evaluate and
 * open_test_window are built on it, so both must run on the loop's own thread. Scripts come back
 * as JSON text through the host's callback. Windows get a small default spec and are waited on
 * until their own page has loaded. test_page builds the pages the tests serve, with a fixed
 * content security policy.
 */
#include "gui/gui_harness.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace mireva::test {

// A function-local static, built on the first call, so every test and the suite's handlers share
// one world.
GuiWorld& gui() {
    static GuiWorld world;
    return world;
}

bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A non-blocking turn followed by a 1 ms sleep, so waiting never blocks in the loop and
        // never busy-spins.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

Result<std::string> evaluate(const std::string& label, const std::string& script, std::chrono::milliseconds timeout) {
    // Wrapped so that the value comes back as JSON text.
    const std::string wrapped = "const value = await (async () => { " + script +
                                " })(); return JSON.stringify(value === undefined ? null : value);";
    // The answer may come after this call gave up waiting: it must not land on this stack frame.
    auto answer = std::make_shared<std::optional<Result<std::string>>>();
    gui().host->evaluate_script(label, wrapped, [answer](Result<std::string> result) { *answer = std::move(result); });
    if (!spin_until([&] { return answer->has_value(); }, timeout)) return fail("script timed out");
    // A failed evaluation goes back unchanged, without any JSON parsing.
    if (!(*answer)->ok()) return **answer;
    // The wrapper returns a JSON string holding the JSON text.
    return nlohmann::json::parse((*answer)->value()).get<std::string>();
}

void open_test_window(const std::string& label, const std::string& url,
                      std::function<bool(const std::string&)> allow_navigation,
                      const std::function<void(WindowSpec&)>& adjust, std::chrono::milliseconds load_wait) {
    WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = label;
    spec.width = 480;
    spec.height = 360;
    spec.allow_navigation = std::move(allow_navigation);
    // adjust runs after the defaults, so it can override any of them, such as visibility or the
    // bridge.
    if (adjust) adjust(spec);
    auto created = gui().host->create_window(spec);
    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test.
    ASSERT_TRUE(created.ok()) << created.error();
    // The initial empty document is "complete" too: wait for this page's own load.
    const std::string probe =
        "return location.href === " + nlohmann::json(url).dump() + " && document.readyState === 'complete';";
    auto ready = [&] {
        // Each probe waits at most 2 s, so one evaluation that never answers cannot use up all of
        // load_wait.
        auto state = evaluate(label, probe, std::chrono::seconds(2));
        return state.ok() && state.value() == "true";
    };
    ASSERT_TRUE(spin_until(ready, load_wait))
        << "the page of " << label << " did not load within " << load_wait.count() << " ms";
}

SchemeResponse test_page(const std::string& body_html) {
    SchemeResponse page;
    page.content_type = "text/html; charset=utf-8";
    // script-src 'self' admits only scripts served from the page's origin, so inline scripts are
    // refused.
    page.headers = {{"Content-Security-Policy",
                     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; "
                     "frame-src 'none'; base-uri 'none'; form-action 'none'"}};
    page.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head><body>" + body_html +
                "</body></html>";
    return page;
}

}  // namespace mireva::test
