#pragma once
// Caller guards: every command first checks which window called it and that the window shows the
// application's own page.

#include <string_view>

#include "kernel/result.hpp"
#include "kernel/url.hpp"

namespace mireva {

// The application's own page: our origin (mireva-app://localhost), no user name or password, and the path
// "", "/" or "/index.html" (query and fragment are not looked at).
bool is_bundled_app_url(const Url& url);
bool is_bundled_app_url_text(std::string_view text);

}  // namespace mireva
