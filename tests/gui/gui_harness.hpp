#pragma once
// Tests that drive the real host: they run inside the host's event loop (the setup hook runs the test
// suite), so a test can create windows, wait for pages and evaluate scripts in them.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk_host.hpp"

namespace mireva {
struct App;
}

namespace mireva::test {

struct GuiWorld {
    host::GtkHost* host = nullptr;
    App* app = nullptr;  // set when the application's own handlers run on the host
    // The pages the application origin serves in these tests: path -> (content type, body, headers).
    std::map<std::string, SchemeResponse> pages;
    // What the access check admits: key -> allowed labels ("*" for any).
    std::function<Result<void>(const std::string&, const std::string&, const std::optional<std::string>&)> admit;
    std::function<void(CommandCall)> command;
    std::function<void(SchemeRequest, SchemeResponder)> fennelwick;
    std::vector<std::pair<std::string, WindowEvent>> window_events;
    bool prevent_close = false;
    // The ids of the application menu's clicked items, in order.
    std::vector<std::string> menu_events;
    // Runs each time the application menu is about to show.
    std::function<void()> menu_opening;
};

GuiWorld& gui();

// Spins the main loop until the condition holds or the timeout passes.
bool spin_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Evaluates a script in a window's page and answers its JSON result (after awaiting a returned promise).
Result<std::string> evaluate(const std::string& label, const std::string& script,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The address the host serves the application's main page at; the tests serve their own pages there.
inline constexpr const char* kPageUrl = "mireva-app://localhost/index.html";

// Creates a window on a test page and waits until its document has loaded, at most `load_wait`.
// `adjust` may change the window's spec before it is created.
void open_test_window(const std::string& label, const std::string& url,
                      std::function<bool(const std::string&)> allow_navigation = {},
                      const std::function<void(WindowSpec&)>& adjust = {},
                      std::chrono::milliseconds load_wait = std::chrono::seconds(20));

// The default test page, served with the application's content security policy.
SchemeResponse test_page(const std::string& body_html);

}  // namespace mireva::test
