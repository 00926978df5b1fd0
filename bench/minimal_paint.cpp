// The least a GTK 3 + WebKitGTK program does to paint a static page of the main window's size from a
// custom scheme: the baseline of the application's painted signed-out screen.

#include <string>

#include "plain_webview.hpp"
#include "startup_probe.hpp"

namespace {

// About what the signed-out screen shows, without any script.
const std::string kPage = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>Mireva Desktop</title>
<style>
html, body { margin: 0; height: 100%; background: #1c1c1e; color: #fff; font-family: sans-serif; }
main { max-width: 280px; margin: 0 auto; padding: 28px 24px; text-align: center; }
h1 { font-size: 23px; font-weight: 600; margin: 84px 0 8px; }
p { font-size: 13px; color: rgba(255,255,255,0.6); }
button { width: 100%; height: 36px; border: 0; border-radius: 4px; background: #00ff99; font-weight: 600; }
</style></head>
<body><main aria-label="Mireva sign-in"><h1>Welcome to Mireva</h1><p>Your workspace, right on your desktop.</p>
<button>Sign in with Mireva</button><p>Sign-in opens in your browser.<br>You’ll return here when you’re done.</p>
</main></body></html>)";

void serve(WebKitURISchemeRequest* request, gpointer) {
    mireva::bench::finish_scheme_request(request, "text/html", kPage);
}

void answered(GObject* view, GAsyncResult* result, gpointer) {
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        g_object_unref(value);
    }
    mireva::bench::report_loaded_and_exit();
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const std::string script = mireva::bench::painted_script(mireva::bench::kSignInScreen);
    webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, answered, nullptr);
}

}  // namespace

int main(int argc, char** argv) { mireva::bench::run_plain_webview(argc, argv, serve, nullptr, load_changed, true); }
