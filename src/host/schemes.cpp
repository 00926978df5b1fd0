// The private URL schemes: each name of the handlers' table is registered on the web context as secure and
// CORS-enabled; its handler answers through a responder, at once or later from any thread, and the answer
// is written back to WebKit on the main thread, where the request is released whatever becomes of it.

#include <atomic>
#include <memory>

#include "host/host_internals.hpp"

namespace mireva::host {

namespace {

struct RegisteredScheme {
    GtkHost* host = nullptr;
    SchemeHandler handler;
};

SchemeRequest describe(WebKitURISchemeRequest* request, const std::optional<std::string>& label) {
    SchemeRequest out;
    if (const gchar* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
    if (const gchar* path = webkit_uri_scheme_request_get_path(request)) out.path = path;
    if (const gchar* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
    out.webview_label = label;
    return out;
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    const auto stream = gtk::ObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    const auto answer = gtk::ObjectRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : response.headers) {
        soup_message_headers_append(headers, header.first.c_str(), header.second.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

SchemeResponse not_found() {
    SchemeResponse response;
    response.status = 404;
    response.content_type = "text/plain; charset=utf-8";
    return response;
}

}  // namespace

// A request WebKit handed to a handler, until the responder has answered it or is gone. It is a WebKit object, so
// it is released on the main thread: where its last owner goes on another thread, the release is posted there,
// and once the loop has ended the host keeps it until it is destroyed.
struct GtkHost::PendingRequest {
    PendingRequest(GtkHost* h, WebKitURISchemeRequest* r)
        : host(h), request(gtk::ObjectRef<WebKitURISchemeRequest>::take(r)) {}
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest() {
        if (!request || host->is_main_thread()) return;
        auto last = std::make_shared<gtk::ObjectRef<WebKitURISchemeRequest>>(std::move(request));
        // A closure dropped unrun is dropped on the main thread, with the request.
        if (!host->post_to_main([last] { last->reset(); })) host->keep_request_until_destroyed(std::move(*last));
    }

    GtkHost* host;
    gtk::ObjectRef<WebKitURISchemeRequest> request;  // released on the main thread only
    std::atomic<bool> answered{false};
};

void GtkHostCallbacks::scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<RegisteredScheme*>(data);
    GtkHost* host = scheme->host;
    std::optional<std::string> label;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (auto* window = host->find_by_view(view)) label = window->label;
    }
    if (!scheme->handler) {
        finish(request, not_found());
        return;
    }
    auto pending = std::make_shared<GtkHost::PendingRequest>(host, request);
    scheme->handler(describe(request, label), [pending](SchemeResponse response) {
        if (pending->answered.exchange(true)) return;
        auto shared = std::make_shared<SchemeResponse>(std::move(response));
        pending->host->post_to_main([pending, shared] {
            finish(pending->request.get(), *shared);
            pending->request.reset();
        });
    });
}

void GtkHost::keep_request_until_destroyed(gtk::ObjectRef<WebKitURISchemeRequest> request) {
    std::lock_guard lock(post_mutex_);
    kept_requests_.push_back(std::move(request));
}

void GtkHost::release_kept_requests() {
    std::vector<gtk::ObjectRef<WebKitURISchemeRequest>> kept;
    {
        std::lock_guard lock(post_mutex_);
        kept.swap(kept_requests_);
    }
    g_assert(kept.empty() || is_main_thread());
}

void register_schemes(GtkHost& host, WebKitWebContext* context, const std::map<std::string, SchemeHandler>& schemes) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& entry : schemes) {
        auto* registered = new RegisteredScheme{&host, entry.second};
        webkit_web_context_register_uri_scheme(context, entry.first.c_str(), GtkHostCallbacks::scheme_request,
                                               registered,
                                               [](gpointer data) { delete static_cast<RegisteredScheme*>(data); });
        webkit_security_manager_register_uri_scheme_as_secure(security, entry.first.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, entry.first.c_str());
    }
}

}  // namespace mireva::host
