// The least a GTK 3 + WebKitGTK program does to show the same page: one window with one web view that
// loads index.html from a custom scheme answered out of the same embedded table. Start-up of the
// application is measured against this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/embedded_assets.hpp"
#include "startup_probe.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    auto asset = mireva::resolve_embedded_asset(webkit_uri_scheme_request_get_path(request));
    std::string body = asset ? asset->body : std::string();
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset ? asset->content_type.c_str() : "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) mireva::bench::report_loaded_and_exit();
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "mireva-app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "mireva-app");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_widget_set_size_request(view, 480, 460);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    gtk_widget_realize(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "mireva-app://localhost/index.html");
    gtk_main();
    return 0;
}
