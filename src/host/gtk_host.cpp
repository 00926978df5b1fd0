#include "host/gtk_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gobject_ref.hpp"
#include "host/page_bridge.hpp"
#include "kernel/crypto.hpp"
#include "kernel/json.hpp"

namespace mireva::host {

// Page messages are capped well above the largest command argument (an API request body of 4 MiB), and
// nested no deeper than any command needs.
constexpr std::size_t kMaxPageMessageBytes = 16u * 1024u * 1024u;
constexpr std::size_t kMaxPageMessageDepth = 64;
// The answer to a message over either cap: the text the API proxy gives an oversized request body.
constexpr const char* kPageMessageTooLargeText = "The Mireva request is too large.";
constexpr const char* kCallerUnknownText = "Could not identify the calling webview";

struct GtkHost::Window {
    GtkHost* host = nullptr;
    std::string label;
    std::uint64_t id = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectRef<WebKitUserContentManager> content_manager;
    // Declared after what they connect to, so they are disconnected first: a webview or content manager
    // that WebKit keeps alive a little longer never calls back into a forgotten window.
    std::vector<SignalConnection> connections;
    std::optional<std::string> committed_url;
    std::string frame_token;  // known only to the bridge script of the top frame
    std::set<std::string> listened_events;
    std::function<bool(const std::string&)> allow_navigation;
    bool fixed_size = false;
};

struct GtkHost::PostedTask {
    GtkHost* host = nullptr;
    std::function<void()> fn;
    guint source_id = 0;
};

namespace {

std::string envelope_ok(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = true;
    envelope["value"] = value;
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string envelope_error(const std::string& text) {
    nlohmann::ordered_json envelope;
    envelope["ok"] = false;
    envelope["error"] = text;
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// True when arrays and objects nest deeper than the limit (brackets inside strings do not count).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_under_home,
                                                const std::string& application_id) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / application_id;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / fallback_under_home / application_id;
    }
    return std::nullopt;
}

// The answer to one page command: it holds the WebKit reply until an answer is posted to the main thread.
class ScriptReplySink final : public CommandResponder::Sink {
public:
    ScriptReplySink(GtkHost* host, WebKitScriptMessageReply* reply, JSCContext* context)
        : host_(host), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ScriptReplySink() override {
        if (reply_ != nullptr) deliver(envelope_error("The command ended without an answer."));
    }

    void resolve(nlohmann::ordered_json value) override { deliver(envelope_ok(value)); }
    void reject(std::string text) override { deliver(envelope_error(text)); }

private:
    struct Pending {
        Pending(WebKitScriptMessageReply* r, JSCContext* c, std::string t) : reply(r), context(c), text(std::move(t)) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string text;
        ~Pending() {
            if (reply != nullptr) webkit_script_message_reply_unref(reply);
            if (context != nullptr) g_object_unref(context);
        }
    };

    void deliver(std::string text) {
        auto pending = std::make_shared<Pending>(std::exchange(reply_, nullptr), std::exchange(context_, nullptr),
                                                 std::move(text));
        host_->post_to_main([pending] {
            JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
        });
    }

    GtkHost* host_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

// Signal handlers: plain functions with C linkage-compatible signatures, one place for all of them.
struct GtkHostCallbacks {
    static void startup(GApplication*, gpointer self) { static_cast<GtkHost*>(self)->on_startup(); }

    static void shutdown(GApplication*, gpointer self) { static_cast<GtkHost*>(self)->on_shutdown(); }

    static int command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
        auto* self = static_cast<GtkHost*>(data);
        if (!g_application_command_line_get_is_remote(command_line)) {
            // The first launch: its own arguments were read before the loop started.
            if (!self->setup_done_) {
                self->setup_done_ = true;
                if (self->handlers_.setup) {
                    auto result = self->handlers_.setup();
                    if (!result) {
                        std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
                        std::fflush(stderr);
                        self->exit_status_ = 1;
                        g_application_quit(G_APPLICATION(self->app_));
                        return 1;
                    }
                }
            }
            return 0;
        }
        gint argc = 0;
        gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
        std::vector<std::string> arguments;
        for (gint i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        g_strfreev(argv);
        if (self->handlers_.second_launch) self->handlers_.second_launch(std::move(arguments));
        return 0;
    }

    // D-Bus Activate (desktop shells, `gapplication launch`): a reopen, as a later launch without arguments.
    static void activate(GApplication*, gpointer data) {
        auto* self = static_cast<GtkHost*>(data);
        if (self->setup_done_ && self->handlers_.second_launch) self->handlers_.second_launch({});
    }

    static gboolean quit_on_signal(gpointer data) {
        auto* self = static_cast<GtkHost*>(data);
        self->quit();
        return G_SOURCE_CONTINUE;
    }

    static gboolean run_posted(gpointer data) {
        auto* task = static_cast<GtkHost::PostedTask*>(data);
        auto fn = std::move(task->fn);
        task->fn = nullptr;
        if (fn) fn();
        return G_SOURCE_REMOVE;
    }

    static void destroy_posted(gpointer data) {
        auto* task = static_cast<GtkHost::PostedTask*>(data);
        {
            std::lock_guard lock(task->host->post_mutex_);
            task->host->pending_posts_.erase(task);
        }
        delete task;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        bool prevent = false;
        if (window->host->handlers_.window_event) {
            window->host->handlers_.window_event(window->label, WindowEvent::close_requested, prevent);
        }
        return prevent ? TRUE : FALSE;
    }

    static void destroyed(GtkWidget*, gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        window->host->forget_window(window);
    }

    static void scale_changed(GObject*, GParamSpec*, gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        bool unused = false;
        if (window->host->handlers_.window_event) {
            window->host->handlers_.window_event(window->label, WindowEvent::scale_factor_changed, unused);
        }
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (event == WEBKIT_LOAD_FINISHED && window->host->options_.page_loaded) {
            const gchar* uri = webkit_web_view_get_uri(view);
            window->host->options_.page_loaded(*window->host, window->label, uri != nullptr ? uri : "");
        }
        if (event != WEBKIT_LOAD_COMMITTED) return;
        const gchar* uri = webkit_web_view_get_uri(view);
        window->committed_url = uri != nullptr ? std::optional<std::string>(uri) : std::nullopt;
        // A new document starts without listeners.
        window->listened_events.clear();
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        if (!window->allow_navigation) return FALSE;
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const gchar* uri = webkit_uri_request_get_uri(request);
        if (uri != nullptr && window->allow_navigation(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
        auto* window = static_cast<GtkHost::Window*>(data);
        auto sink = std::make_unique<ScriptReplySink>(window->host, reply, jsc_value_get_context(value));
        if (!jsc_value_is_string(value)) {
            sink->reject("Malformed page message");
            return TRUE;
        }
        gchar* text = jsc_value_to_string(value);
        std::string message = text != nullptr ? text : "";
        g_free(text);
        window->host->handle_page_message(window, message, std::move(sink));
        return TRUE;
    }

    static void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkHost*>(data);
        SchemeRequest scheme_request = describe(self, request);
        SchemeResponse response;
        if (self->handlers_.app_scheme) {
            response = self->handlers_.app_scheme(scheme_request);
        } else {
            response.status = 404;
            response.content_type = "text/plain; charset=utf-8";
        }
        finish(request, response);
    }

    static void fennelwick_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkHost*>(data);
        SchemeRequest scheme_request = describe(self, request);
        if (!self->handlers_.fennelwick_scheme) {
            SchemeResponse response;
            response.status = 404;
            finish(request, response);
            return;
        }
        g_object_ref(request);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        self->handlers_.fennelwick_scheme(std::move(scheme_request), [self, request, answered](SchemeResponse response) {
            if (answered->exchange(true)) return;
            auto shared = std::make_shared<SchemeResponse>(std::move(response));
            const bool posted = self->post_to_main([request, shared] {
                finish(request, *shared);
                g_object_unref(request);
            });
            if (!posted) g_object_unref(request);
        });
    }

    static SchemeRequest describe(GtkHost* self, WebKitURISchemeRequest* request) {
        SchemeRequest out;
        if (const gchar* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
        if (const gchar* path = webkit_uri_scheme_request_get_path(request)) out.path = path;
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
            if (auto* window = self->find_by_view(view)) out.webview_label = window->label;
        }
        return out;
    }

    static void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
        GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
        if (!response.content_type.empty()) {
            webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
        }
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        g_object_unref(answer);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void script_done(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> done(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
            std::string text = error != nullptr ? error->message : "script failed";
            if (error != nullptr) g_error_free(error);
            (*done)(fail(text));
            return;
        }
        gchar* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
    }
};

GtkHost::GtkHost(GtkHostOptions options) : options_(std::move(options)) {}

GtkHost::~GtkHost() {
    if (app_ != nullptr) g_object_unref(app_);
    if (web_context_ != nullptr) g_object_unref(web_context_);
}

int GtkHost::run(int argc, char** argv, HostHandlers handlers) {
    handlers_ = std::move(handlers);
    main_thread_ = std::this_thread::get_id();

    // Window positions need X11; on a Wayland session the application runs through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "failed to build Mireva Desktop: cannot open the X11 display\n");
        return 1;
    }

    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!options_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    app_ = gtk_application_new(options_.application_id.c_str(), flags);
    g_signal_connect(app_, "startup", G_CALLBACK(GtkHostCallbacks::startup), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(GtkHostCallbacks::shutdown), this);
    g_signal_connect(app_, "command-line", G_CALLBACK(GtkHostCallbacks::command_line), this);
    g_signal_connect(app_, "activate", G_CALLBACK(GtkHostCallbacks::activate), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        std::fprintf(stderr, "failed to build Mireva Desktop: %s\n", error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        return 1;
    }

    const guint term = g_unix_signal_add(SIGTERM, GtkHostCallbacks::quit_on_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, GtkHostCallbacks::quit_on_signal, this);
    const int status = g_application_run(G_APPLICATION(app_), argc, argv);
    g_source_remove(term);
    g_source_remove(interrupt);
    return status != 0 ? status : exit_status_;
}

void GtkHost::on_startup() {
    // The application lives without any visible window (the main window starts hidden).
    g_application_hold(G_APPLICATION(app_));

    WebKitWebsiteDataManager* data_manager = nullptr;
    auto data_dir = app_data_dir();
    auto cache_dir = app_cache_dir();
    if (data_dir && cache_dir) {
        const std::string data = (*data_dir / "webkit").string();
        const std::string cache = (*cache_dir / "webkit").string();
        data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr);
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_web_context_register_uri_scheme(web_context_, "mireva-app", GtkHostCallbacks::app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, "fennelwick", GtkHostCallbacks::fennelwick_scheme, this, nullptr);
    for (const char* scheme : {"mireva-app", "fennelwick"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    if (!options_.default_icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader != nullptr) {
            const auto* bytes = reinterpret_cast<const guchar*>(options_.default_icon_png.data());
            if (gdk_pixbuf_loader_write(loader, bytes, options_.default_icon_png.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
            }
            g_object_unref(loader);
        }
    }
}

void GtkHost::on_shutdown() {
    if (handlers_.run_event) handlers_.run_event(RunEvent::exit);
    std::vector<GtkWidget*> widgets;
    for (const auto& [label, window] : windows_) widgets.push_back(window->window);
    for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
    drop_pending_posts();
}

void GtkHost::drop_pending_posts() {
    std::vector<guint> sources;
    {
        std::lock_guard lock(post_mutex_);
        loop_ended_ = true;
        for (PostedTask* task : pending_posts_) sources.push_back(task->source_id);
    }
    // Removing a source drops its closure unrun, which closes any answer channel it holds.
    for (guint source : sources) g_source_remove(source);
}

bool GtkHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkHost::post_to_main(std::function<void()> f) {
    if (is_main_thread()) {
        f();
        return true;
    }
    std::lock_guard lock(post_mutex_);
    if (loop_ended_) return false;
    auto* task = new PostedTask{this, std::move(f), 0};
    pending_posts_.insert(task);
    task->source_id = g_idle_add_full(G_PRIORITY_DEFAULT, GtkHostCallbacks::run_posted, task,
                                      GtkHostCallbacks::destroy_posted);
    return true;
}

GtkHost::Window* GtkHost::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

GtkHost::Window* GtkHost::find_by_view(const void* web_view) const {
    for (const auto& [label, window] : windows_) {
        if (window->view == web_view) return window.get();
    }
    return nullptr;
}

void GtkHost::forget_window(Window* window) {
    auto it = windows_.find(window->label);
    if (it != windows_.end() && it->second.get() == window) {
        windows_.erase(it);
    }
}

Result<void> GtkHost::create_window(const WindowSpec& spec) {
    if (!is_main_thread()) return fail("Windows can only be created on the main thread");
    if (web_context_ == nullptr) return fail("The window toolkit is not ready");
    if (find(spec.label) != nullptr) return fail("A window labelled " + spec.label + " already exists");

    auto window = std::make_unique<Window>();
    window->host = this;
    window->label = spec.label;
    window->id = next_webview_id_++;
    window->allow_navigation = spec.allow_navigation;
    window->fixed_size = !spec.resizable;

    auto token_bytes = random_bytes(16);
    if (!token_bytes) return fail("Could not create the page bridge");
    window->frame_token = hex_lower(reinterpret_cast<const std::uint8_t*>(token_bytes->data()), token_bytes->size());
    window->content_manager = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content_manager = window->content_manager.get();
    const std::string bridge_script = page_bridge_script(window->frame_token);
    WebKitUserScript* bridge = webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, bridge);
    webkit_user_script_unref(bridge);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager,
                                                                           kMessageHandlerName, nullptr);
    window->connections.emplace_back(content_manager, "script-message-with-reply-received::mireva",
                                     G_CALLBACK(GtkHostCallbacks::page_message), window.get());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, spec.clipboard_access ? TRUE : FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content_manager, "settings", settings,
                                              nullptr));
    g_object_unref(settings);
    window->view = WEBKIT_WEB_VIEW(view);
    if (!spec.file_drops) gtk_drag_dest_unset(view);
    window->connections.emplace_back(view, "load-changed", G_CALLBACK(GtkHostCallbacks::load_changed), window.get());
    window->connections.emplace_back(view, "decide-policy", G_CALLBACK(GtkHostCallbacks::decide_policy), window.get());
    window->connections.emplace_back(view, "create", G_CALLBACK(GtkHostCallbacks::create_web_view), window.get());

    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = toplevel;
    gtk_window_set_title(GTK_WINDOW(toplevel), spec.title.c_str());
    gtk_window_set_role(GTK_WINDOW(toplevel), spec.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(toplevel), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(toplevel), spec.resizable ? TRUE : FALSE);
    // A window that cannot be resized shrinks to its child's natural size, which for a web view is tiny.
    if (!spec.resizable) gtk_widget_set_size_request(view, spec.width, spec.height);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(toplevel), GTK_WIN_POS_CENTER);
    gtk_window_set_focus_on_map(GTK_WINDOW(toplevel), spec.focused ? TRUE : FALSE);
    gtk_container_add(GTK_CONTAINER(toplevel), view);
    gtk_widget_show(view);
    gtk_application_add_window(app_, GTK_WINDOW(toplevel));
    window->connections.emplace_back(toplevel, "delete-event", G_CALLBACK(GtkHostCallbacks::delete_event), window.get());
    window->connections.emplace_back(toplevel, "destroy", G_CALLBACK(GtkHostCallbacks::destroyed), window.get());
    window->connections.emplace_back(toplevel, "notify::scale-factor", G_CALLBACK(GtkHostCallbacks::scale_changed), window.get());

    Window* raw = window.get();
    windows_[spec.label] = std::move(window);
    webkit_web_view_load_uri(raw->view, spec.url.c_str());
    if (spec.visible) {
        if (spec.focused) gtk_window_present(GTK_WINDOW(toplevel));
        else gtk_widget_show(toplevel);
    } else {
        // A hidden window still exists on the display (unmapped), so it has a monitor to be placed on.
        gtk_widget_realize(toplevel);
    }
    return success();
}

bool GtkHost::window_exists(const std::string& label) const { return is_main_thread() && find(label) != nullptr; }

bool GtkHost::show_window(const std::string& label) {
    if (!is_main_thread()) return false;
    Window* window = find(label);
    if (window == nullptr) return false;
    gtk_window_deiconify(GTK_WINDOW(window->window));
    gtk_window_present(GTK_WINDOW(window->window));
    return true;
}

bool GtkHost::hide_window(const std::string& label) {
    if (!is_main_thread()) return false;
    Window* window = find(label);
    if (window == nullptr) return false;
    gtk_widget_hide(window->window);
    return true;
}

bool GtkHost::is_window_visible(const std::string& label) const {
    if (!is_main_thread()) return false;
    Window* window = find(label);
    return window != nullptr && gtk_widget_get_visible(window->window);
}

bool GtkHost::close_window(const std::string& label) {
    if (!is_main_thread()) return false;
    Window* window = find(label);
    if (window == nullptr) return false;
    gtk_widget_destroy(window->window);
    return true;
}

std::vector<std::string> GtkHost::window_labels() const {
    std::vector<std::string> labels;
    if (!is_main_thread()) return labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

Result<MonitorArea> GtkHost::window_monitor_area(const std::string& label) const {
    if (!is_main_thread()) return fail("Could not locate the launcher display");
    Window* window = find(label);
    if (window == nullptr) return fail("Launcher window unavailable");
    GdkDisplay* display = gtk_widget_get_display(window->window);
    if (display == nullptr) return fail("Could not locate the launcher display");
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window->window)) {
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return fail("No display is available for the launcher");
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    MonitorArea out;
    out.scale = scale > 0 ? scale : 1;
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
    return out;
}

bool GtkHost::apply_window_layout(const std::string& label, const WindowLayout& layout) {
    if (!is_main_thread()) return false;
    Window* window = find(label);
    if (window == nullptr) return false;
    GtkWindow* toplevel = GTK_WINDOW(window->window);
    const int scale = std::max(1, gtk_widget_get_scale_factor(window->window));
    gtk_window_set_resizable(toplevel, layout.resizable ? TRUE : FALSE);
    gtk_window_set_title(toplevel, layout.title.c_str());
    gtk_window_set_decorated(toplevel, layout.decorated ? TRUE : FALSE);
    gtk_window_set_keep_above(toplevel, layout.keep_above ? TRUE : FALSE);
    if (layout.all_workspaces) gtk_window_stick(toplevel);
    else gtk_window_unstick(toplevel);
    const int width = std::max(1, layout.width / scale);
    const int height = std::max(1, layout.height / scale);
    window->fixed_size = !layout.resizable;
    gtk_widget_set_size_request(GTK_WIDGET(window->view), layout.resizable ? -1 : width, layout.resizable ? -1 : height);
    gtk_window_resize(toplevel, width, height);
    gtk_window_move(toplevel, layout.x / scale, layout.y / scale);
    return true;
}

std::optional<std::string> GtkHost::committed_url(const WebviewRef& webview) const {
    if (!is_main_thread()) return std::nullopt;
    Window* window = find(webview.label);
    if (window == nullptr || window->id != webview.id) return std::nullopt;
    return window->committed_url;
}

bool GtkHost::emit(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    std::string payload_text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return post_to_main([this, label, event, payload_text = std::move(payload_text)] {
        Window* window = find(label);
        if (window == nullptr || !window->listened_events.contains(event)) return;
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
        g_variant_builder_add(&builder, "{sv}", "target", g_variant_new_string(label.c_str()));
        webkit_web_view_call_async_javascript_function(window->view, kDeliverEventScript, -1,
                                                       g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
    });
}

std::optional<std::filesystem::path> GtkHost::app_data_dir() const {
    if (options_.data_dir) return options_.data_dir;
    return xdg_folder("XDG_DATA_HOME", ".local/share", options_.application_id);
}

std::optional<std::filesystem::path> GtkHost::app_cache_dir() const {
    if (options_.cache_dir) return options_.cache_dir;
    return xdg_folder("XDG_CACHE_HOME", ".cache", options_.application_id);
}

void GtkHost::quit() {
    post_to_main([this] {
        if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
    });
}

void GtkHost::evaluate_script(const std::string& label, const std::string& script,
                              std::function<void(Result<std::string>)> done) {
    Window* window = is_main_thread() ? find(label) : nullptr;
    if (window == nullptr) {
        done(fail("No window labelled " + label));
        return;
    }
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(window->view, script.c_str(), static_cast<gssize>(script.size()),
                                                   nullptr, nullptr, nullptr, nullptr, GtkHostCallbacks::script_done,
                                                   callback);
}

void GtkHost::handle_page_message(Window* window, const std::string& text, std::unique_ptr<CommandResponder::Sink> sink) {
    CommandResponder responder(std::move(sink));
    if (text.size() > kMaxPageMessageBytes || nests_deeper_than(text, kMaxPageMessageDepth)) {
        responder.reject(kPageMessageTooLargeText);
        return;
    }
    json::ReadLimits limits;
    limits.max_bytes = kMaxPageMessageBytes;
    limits.max_depth = kMaxPageMessageDepth;
    auto message = json::parse_lenient(text, limits);
    if (!message || !message->is_object()) {
        responder.reject("Malformed page message");
        return;
    }
    // Only the top frame's bridge knows the token; a subframe that reaches the handler is no caller we know.
    auto token = message->find("token");
    if (token == message->end() || !token->is_string() || window->frame_token.empty() ||
        token->get_ref<const std::string&>() != window->frame_token) {
        responder.reject(kCallerUnknownText);
        return;
    }
    auto cmd = message->find("cmd");
    auto args = message->find("args");
    if (cmd == message->end() || !cmd->is_string()) {
        responder.reject("Malformed page message");
        return;
    }
    const std::string key = cmd->get<std::string>();
    nlohmann::json arguments = args != message->end() ? *args : nlohmann::json::object();

    if (!handlers_.admit) {
        responder.reject("Command " + key + " not allowed by ACL");
        return;
    }
    if (auto admitted = handlers_.admit(key, window->label, window->committed_url); !admitted) {
        responder.reject(admitted.error());
        return;
    }
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
        auto event = arguments.is_object() ? arguments.find("event") : arguments.end();
        if (!arguments.is_object() || event == arguments.end() || !event->is_string()) {
            responder.reject("Command " + key + ": argument event is missing or is not a text.");
            return;
        }
        if (key == "plugin:event|listen") window->listened_events.insert(event->get<std::string>());
        else window->listened_events.erase(event->get<std::string>());
        responder.resolve(nullptr);
        return;
    }
    if (!arguments.is_object()) {
        responder.reject("Command " + key + ": arguments must be an object.");
        return;
    }
    CommandCall call{key, WebviewRef{window->label, window->id}, std::move(arguments), std::move(responder)};
    if (!handlers_.command || !handlers_.command(call)) call.responder.reject("Command " + key + " not found");
}

}  // namespace mireva::host
