#pragma once
// The least a GTK 3 + WebKitGTK program does to show a page: one realized window with one web view (the
// same web process sandbox as the application) on a custom scheme "mireva-app". Benchmarks measure the
// application against it.

#include <string>

#include <webkit2/webkit2.h>

namespace mireva::bench {

// Initialises GTK, loads mireva-app://localhost/index.html and runs the main loop; never returns.
// `content` may be null (no script message handlers). `shown` maps the window, so that the page paints.
[[noreturn]] void run_plain_webview(int argc, char** argv, WebKitURISchemeRequestCallback serve,
                                    WebKitUserContentManager* content,
                                    void (*load_changed)(WebKitWebView*, WebKitLoadEvent, gpointer),
                                    bool shown = false);

// Answers a scheme request with the given bytes.
void finish_scheme_request(WebKitURISchemeRequest* request, const char* content_type, const std::string& body);

}  // namespace mireva::bench
