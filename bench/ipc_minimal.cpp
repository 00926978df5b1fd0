// The bare script-message round trip: a message handler with reply that answers at once, on a page of a
// custom scheme in a plain GTK + WebKitGTK window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "ipc_measure.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    static const std::string page = "<!doctype html><html><body>bench</body></html>";
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

void measured(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) mireva::bench::report_round_trips(mireva::fail(error->message));
    gchar* json = jsc_value_to_json(value, 0);
    mireva::bench::report_round_trips(std::string(json));
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    static const std::string script = mireva::bench::round_trip_script("window.webkit.messageHandlers.bench.postMessage('{}')");
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, measured,
                                                   nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    // The same process sandbox as the application, so only the application's own work is compared.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "mireva-app", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_size_request(view, 480, 460);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "mireva-app://localhost/index.html");
    gtk_main();
    return 0;
}
