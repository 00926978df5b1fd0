// The least a GTK 3 + WebKitGTK program does to show the same page as the application, answered out of
// the same embedded table. Start-up of the application is measured against this.

#include "plain_webview.hpp"
#include "platform/embedded_assets.hpp"
#include "startup_probe.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto asset = mireva::resolve_embedded_asset(webkit_uri_scheme_request_get_path(request));
    mireva::bench::finish_scheme_request(request, asset ? asset->content_type.c_str() : "text/plain",
                                         asset ? asset->body : std::string());
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) mireva::bench::report_loaded_and_exit();
}

}  // namespace

int main(int argc, char** argv) { mireva::bench::run_plain_webview(argc, argv, serve, nullptr, load_changed); }
