// The bare script-message round trip: a message handler with reply that answers at once, on the same page
// as the application's main window (served out of the same embedded table) in a plain GTK + WebKitGTK
// window.

#include <string>

#include "ipc_measure.hpp"
#include "plain_webview.hpp"
#include "platform/embedded_assets.hpp"

namespace {

// Answers every custom-scheme request from the embedded table; a path missing from it gets an
// empty text/plain body.
void serve(WebKitURISchemeRequest* request, gpointer) {
    auto asset = mireva::resolve_embedded_asset(webkit_uri_scheme_request_get_path(request));
    mireva::bench::finish_scheme_request(request, asset ? asset->content_type.c_str() : "text/plain",
                                         asset ? asset->body : std::string());
}

// Replies at once with a fixed success envelope and does no work, so the timing covers only the
// message channel. Returning TRUE tells WebKit the reply is given here.
gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

void measured(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // report_round_trips never returns, so the JSON conversion below runs only with a value.
    if (value == nullptr) mireva::bench::report_round_trips(mireva::fail(error->message));
    gchar* json = jsc_value_to_json(value, 0);
    mireva::bench::report_round_trips(std::string(json));
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Built once on the first finished load. Each call posts "{}" to the "bench" handler that main
    // registers.
    static const std::string script = mireva::bench::round_trip_script(
        "window.webkit.messageHandlers.bench.postMessage('{}')", mireva::bench::kSettledScreen);
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   measured, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler is registered with reply before the view exists. The detailed signal "::bench"
    // routes only that handler's messages to answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), nullptr);
    mireva::bench::run_plain_webview(argc, argv, serve, content, load_changed);
}
