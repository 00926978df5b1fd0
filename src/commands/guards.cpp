/*
 * Decides whether a command's caller may run it: the calling webview's label must name the
 * expected window, and its committed URL must parse as the application's own page. The two
 * label-specific checks share one helper, and each is also wrapped in the command-guard signature,
 * which ignores the App.
 */
#include "commands/guards.hpp"

#include "platform/app_config.hpp"

namespace mireva {
namespace {

Result<void> require_window_with_own_page(std::string_view label, const char* refusal, const WebviewRef& caller,
                                          const std::optional<std::string>& committed_url) {
    // The URL is asked for first, so a caller whose URL cannot be read gets that text whatever its label.
    if (!committed_url) return fail(kCallerUnknownText);
    // Both must hold, so the app page shown in another window is refused, and so is the named
    // window once it has navigated elsewhere.
    if (caller.label == label && is_bundled_app_url_text(*committed_url)) return success();
    return fail(refusal);
}

}  // namespace

bool is_bundled_app_url(const Url& url) {
    if (url.scheme() != kAppScheme || url.host_kind() == HostKind::none || url.host() != kAppHost) return false;
    if (!url.username().empty() || !url.password().empty()) return false;
    const auto path = url.pathname();
    // Only the path is compared, so "/index.html?tab=x#top" is accepted while "/other.html" or
    // "/index.html/" is refused.
    return path.empty() || path == "/" || path == "/index.html";
}

bool is_bundled_app_url_text(std::string_view text) {
    auto url = Url::parse(text);
    return url && is_bundled_app_url(*url);
}

Result<void> require_main_shell(const WebviewRef& caller, const std::optional<std::string>& committed_url) {
    return require_window_with_own_page("main", kShellOnlyText, caller, committed_url);
}

Result<void> require_about_window(const WebviewRef& caller, const std::optional<std::string>& committed_url) {
    return require_window_with_own_page("about", kAboutOnlyText, caller, committed_url);
}

Result<void> main_shell_guard(App&, const GuardInput& input) {
    return require_main_shell(input.caller, input.committed_url);
}

Result<void> about_window_guard(App&, const GuardInput& input) {
    return require_about_window(input.caller, input.committed_url);
}

}  // namespace mireva
