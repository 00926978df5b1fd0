// The application and its run loop: the GtkApplication on the session bus, start-up and shutdown of the
// web context, posting to the main thread, the per-user folders and quitting.

#include "host/gtk_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

#include "host/host_internals.hpp"
#include "host/instance_lock.hpp"
#include "mireva_native.h"

namespace mireva::host {

namespace {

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

// The session bus's answer to giving the application's name up or asking for it back.
bool call_bus(GDBusConnection* bus, const char* method, GVariant* parameters, guint32 wanted) {
    gtk::ErrorPtr error;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, gtk::ErrorOut(error));
    if (reply == nullptr) return false;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == wanted;
}

constexpr guint32 kNameReleased = 1;      // ReleaseName: DBUS_RELEASE_NAME_REPLY_RELEASED
constexpr guint32 kNamePrimaryOwner = 1;  // RequestName: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kNameDoNotQueue = 4;    // RequestName flag: DBUS_NAME_FLAG_DO_NOT_QUEUE

// The desktop entry line that runs exactly this file: quoted for the shell and with "%" kept from being
// read as a field code.
std::string exec_line(const std::filesystem::path& executable) {
    const gtk::CharPtr quoted(g_shell_quote(executable.c_str()));
    std::string line;
    for (const char* c = quoted.get(); *c != '\0'; ++c) line += *c == '%' ? std::string("%%") : std::string(1, *c);
    return line;
}

}  // namespace

void GtkHostCallbacks::startup(GApplication*, GtkHost* self) { self->on_startup(); }

void GtkHostCallbacks::shutdown(GApplication*, GtkHost* self) { self->on_shutdown(); }

int GtkHostCallbacks::command_line(GApplication*, GApplicationCommandLine* command_line, GtkHost* self) {
    // A launch is the user asking for the application (a later one with its links): what it brings forward takes
    // the keyboard unless the user went on to something else since.
    mireva_note_outside_request();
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
                    g_application_quit(G_APPLICATION(self->app_.get()));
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
void GtkHostCallbacks::activate(GApplication*, GtkHost* self) {
    mireva_note_outside_request();
    if (self->setup_done_ && self->handlers_.second_launch) self->handlers_.second_launch({});
}

GtkHost::GtkHost(GtkHostOptions options) : options_(std::move(options)) {}

GtkHost::~GtkHost() {
    app_connections_.disconnect_all();
    release_kept_replies();
    release_kept_requests();
    app_.reset();
    web_context_.reset();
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
    app_ = gtk::ObjectRef<GtkApplication>::adopt(gtk_application_new(options_.application_id.c_str(), flags));
    app_connections_.connect(app_.get(), gtk::signals::startup, GtkHostCallbacks::startup, this);
    app_connections_.connect(app_.get(), gtk::signals::shutdown, GtkHostCallbacks::shutdown, this);
    app_connections_.connect(app_.get(), gtk::signals::command_line, GtkHostCallbacks::command_line, this);
    app_connections_.connect(app_.get(), gtk::signals::application_activate, GtkHostCallbacks::activate, this);

    gtk::ErrorPtr error;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, gtk::ErrorOut(error))) {
        std::fprintf(stderr, "failed to build Mireva Desktop: %s\n", error ? error->message : "unknown error");
        return 1;
    }

    const gtk::Source term = gtk::Source::unix_signal(SIGTERM, [this] { quit(); });
    const gtk::Source interrupt = gtk::Source::unix_signal(SIGINT, [this] { quit(); });
    const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
    return status != 0 ? status : exit_status_;
}

void GtkHost::on_startup() {
    // Only the primary instance starts up (a later launch has handed itself over before this). It may be starting
    // while an earlier copy that has given the bus name up is still ending: it waits for that one here, before
    // anything of it touches the user's folders.
    if (options_.single_instance) hold_instance_lock(instance_lock_file(options_.application_id, app_cache_dir()));
    // The application lives without any visible window (the main window starts hidden).
    g_application_hold(G_APPLICATION(app_.get()));
    GtkHostCallbacks::provide_panel_settings_menu(this);

    gtk::ObjectRef<WebKitWebsiteDataManager> data_manager;
    auto data_dir = app_data_dir();
    auto cache_dir = app_cache_dir();
    if (data_dir && cache_dir) {
        const std::string data = (*data_dir / "webkit").string();
        const std::string cache = (*cache_dir / "webkit").string();
        data_manager.reset(webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                           cache.c_str(), nullptr));
    } else {
        data_manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    data_manager.reset();
    WebKitWebContext* context = web_context_.get();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    app_connections_.connect(context, webkit_signals::download_started, GtkHostCallbacks::download_started, this);
    register_schemes(*this, context, handlers_.schemes);
    if (!options_.trusted_certificate_file.empty()) {
        gtk::ErrorPtr error;
        const auto certificate = gtk::ObjectRef<GTlsCertificate>::adopt(
            g_tls_certificate_new_from_file(options_.trusted_certificate_file.c_str(), gtk::ErrorOut(error)));
        if (certificate) {
            for (const auto& name : options_.trusted_certificate_hosts)
                webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), name.c_str());
        } else {
            g_warning("Could not read the trusted certificate: %s", error ? error->message : "?");
        }
    }

    if (!options_.default_icon_png.empty()) {
        const auto loader = gtk::ObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (loader) {
            const auto* bytes = reinterpret_cast<const guchar*>(options_.default_icon_png.data());
            if (gdk_pixbuf_loader_write(loader.get(), bytes, options_.default_icon_png.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader.get(), nullptr)) {
                if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
            }
        }
    }
}

void GtkHost::on_shutdown() {
    if (handlers_.run_event) handlers_.run_event(RunEvent::exit);
    GtkHostCallbacks::withdraw_panel_settings_menu(this);
    std::vector<GtkWidget*> widgets;
    for (const auto& [label, window] : windows_) widgets.push_back(window->window);
    for (GtkWidget* widget : widgets) gtk_widget_destroy(widget);
    drop_pending_posts();
}

void GtkHost::drop_pending_posts() {
    std::map<std::uint64_t, std::unique_ptr<PostedTask>> unrun;
    {
        std::lock_guard lock(post_mutex_);
        loop_ended_ = true;
        unrun.swap(pending_posts_);
    }
    // Dropping a source drops its closure unrun, which closes any answer channel it holds.
    unrun.clear();
}

bool GtkHost::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkHost::post_to_main(std::function<void()> f) {
    if (is_main_thread()) {
        f();
        return true;
    }
    std::lock_guard lock(post_mutex_);
    if (loop_ended_) return false;
    // Made under the lock: the main loop may run the work at once, and the work first takes its own entry out.
    const std::uint64_t key = next_post_++;
    auto task = std::make_unique<PostedTask>();
    task->source = gtk::Source::idle(G_PRIORITY_DEFAULT, [this, key, f = std::move(f)] {
        std::unique_ptr<PostedTask> self;
        {
            std::lock_guard taken(post_mutex_);
            if (auto it = pending_posts_.find(key); it != pending_posts_.end()) {
                self = std::move(it->second);
                pending_posts_.erase(it);
            }
        }
        f();
    });
    pending_posts_.emplace(key, std::move(task));
    return true;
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
        // A native prompt runs a nested main loop, which would hold the quit until someone answers it (a desktop
        // that is logging out waits for that and then kills the process): the prompt ends as a Cancel first.
        mireva_prompts_end_for_quit();
        if (app_) g_application_quit(G_APPLICATION(app_.get()));
    });
}

bool GtkHost::restart(const std::filesystem::path& executable) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    // The launcher starts a helper that runs the file later: a file it could not run would go unnoticed.
    if (!is_main_thread() || !app_ || ::access(executable.c_str(), X_OK) != 0) return false;
    GApplication* application = G_APPLICATION(app_.get());
    // A launch hands itself to the instance that owns the application's name on the session bus and ends:
    // the next instance can only start once this one has given the name up. It takes it back when the start
    // fails, and keeps running.
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* id = g_application_get_application_id(application);
    const bool owns_name = bus != nullptr && id != nullptr && options_.single_instance;
    if (owns_name && !call_bus(bus, "ReleaseName", g_variant_new("(s)", id), kNameReleased)) return false;

    gtk::ErrorPtr error;
    const auto info = gtk::ObjectRef<GAppInfo>::adopt(g_app_info_create_from_commandline(
        exec_line(executable).c_str(), "Mireva", G_APP_INFO_CREATE_NONE, gtk::ErrorOut(error)));
    const auto context =
        gtk::ObjectRef<GdkAppLaunchContext>::adopt(gdk_display_get_app_launch_context(gdk_display_get_default()));
    // The new copy starts at once, while this one still has to end (its placement save, WebKit's data): it
    // waits for this process's instance lock before it begins.
    const bool started =
        info && g_app_info_launch(info.get(), nullptr, G_APP_LAUNCH_CONTEXT(context.get()), gtk::ErrorOut(error));
    if (!started) {
        if (owns_name) call_bus(bus, "RequestName", g_variant_new("(su)", id, kNameDoNotQueue), kNamePrimaryOwner);
        return false;
    }
    quit();
    return true;
}

}  // namespace mireva::host
