#pragma once
// Caller guards: a command first checks which window called it and, for the shell and the About window,
// that the window shows the application's own page. The URL is the one the webview has committed.

#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "kernel/result.hpp"
#include "kernel/url.hpp"
#include "platform/host.hpp"
#include "platform/page_message.hpp"  // kCallerUnknownText

namespace mireva {

inline constexpr const char* kShellOnlyText = "This command is only available to the bundled desktop shell.";
inline constexpr const char* kAboutOnlyText = "This command is only available to the About window.";

// The application's own page: our origin (mireva-app://localhost), no user name or password, and the path
// "", "/" or "/index.html" (query and fragment are not looked at).
bool is_bundled_app_url(const Url& url);
bool is_bundled_app_url_text(std::string_view text);

// The guards of the main shell ("main") and of the About window ("about"), given the URL the caller's
// webview shows now (none when it could not be read).
Result<void> require_main_shell(const WebviewRef& caller, const std::optional<std::string>& committed_url);
Result<void> require_about_window(const WebviewRef& caller, const std::optional<std::string>& committed_url);

// The same two as command guards.
Result<void> main_shell_guard(App& app, const GuardInput& input);
Result<void> about_window_guard(App& app, const GuardInput& input);

}  // namespace mireva
