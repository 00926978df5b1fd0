/*
 * Gives benchmarks a baseline page host and a way to answer custom-scheme requests from memory.
 * run_plain_webview builds one context, one view and one window on the mireva-app scheme with the
 * caller's serve callback and load-changed handler, then runs the main loop and exits the process
 * once the loop is quit. Serve callbacks reply through finish_scheme_request, which the mini-app
 * window benchmark also uses.
 */
#include "plain_webview.hpp"

#include <cstdlib>

#include <gtk/gtk.h>

namespace mireva::bench {

void run_plain_webview(int argc, char** argv, WebKitURISchemeRequestCallback serve, WebKitUserContentManager* content,
                       void (*load_changed)(WebKitWebView*, WebKitLoadEvent, gpointer), bool shown) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "mireva-app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "mireva-app");
    // A null manager is replaced with a fresh one, so the view always has a manager, just with no
    // handlers.
    if (content == nullptr) content = webkit_user_content_manager_new();
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_size_request(view, 480, 460);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    // A hidden window is only realized: it gets its native window but is never mapped.
    if (shown)
        gtk_widget_show(window);
    else
        gtk_widget_realize(window);
    // Connected before the load starts, so the handler sees every event of this load; it is given
    // no user data.
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "mireva-app://localhost/index.html");
    gtk_main();
    // Exits instead of returning after gtk_main, which keeps the noreturn promise of the
    // declaration.
    std::exit(0);
}

// g_bytes_new copies the body, so the caller's string need not outlive the request. The response
// length is the body size. After finishing, the local references to response, stream and bytes are
// dropped.
void finish_scheme_request(WebKitURISchemeRequest* request, const char* content_type, const std::string& body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace mireva::bench
