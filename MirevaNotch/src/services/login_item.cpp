// The open-at-login item behind the C header, over XDG autostart.

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "gtk/source.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"
#include "services/autostart.hpp"
#include "services/gtk_alert.hpp"
#include "services/installed_location.hpp"
#include "services/login_item.hpp"
#include "services/login_item_hooks.hpp"

namespace mireva::native {
namespace fs = std::filesystem;
namespace {

// The callback and the observers live for the whole process.
LoginItemObservers& observers() {
    // A function-local static, built on first use and never destroyed before exit.
    static LoginItemObservers instance;
    return instance;
}

// Resolves the /proc/self/exe link to the real path of the binary; when that fails the context
// below builds no service.
std::optional<fs::path> running_executable() {
    char buffer[PATH_MAX];
    if (::realpath("/proc/self/exe", buffer) == nullptr) return std::nullopt;
    return fs::path(buffer);
}

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    // HOME counts only when set and absolute; otherwise GLib's idea of the home folder.
    return home != nullptr && home[0] == '/' ? fs::path(home) : fs::path(g_get_home_dir());
}

// Everything is read anew on every call: the registration is the desktop's state, not ours.
struct LoginItemContext {
    std::unique_ptr<AutostartLoginItemService> service;
    std::optional<fs::path> executable = running_executable();
    // The fallback when the config folder or executable is unknown: no service, and a location
    // check that always says not installed.
    LoginItemController controller{nullptr, [] { return false; }};

    LoginItemContext() {
        const std::optional<fs::path> config = user_config_home();
        if (!config || !executable) return;
        service = std::make_unique<AutostartLoginItemService>(*config / "autostart" / kAutostartEntryName, *executable);
        // The location check runs only when the controller asks, and reads HOME at that moment,
        // not when the context was made.
        controller = LoginItemController(service.get(), [exe = *executable] {
            return is_installed_location(exe, linux_install_policy("/", home_folder()));
        });
    }
};

bool spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv's strings and stay valid only while argv does; the array must
    // end with null for g_spawn_async.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

bool open_autostart_settings() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    // An unset XDG_CURRENT_DESKTOP is passed as empty; the lookup answers a program's full path on
    // PATH, or nullopt when it is not installed.
    const auto command = autostart_settings_command(desktops == nullptr ? "" : desktops,
                                                    [](const std::string& name) -> std::optional<std::string> {
                                                        gchar* path = g_find_program_in_path(name.c_str());
                                                        if (path == nullptr) return std::nullopt;
                                                        std::string found = path;
                                                        g_free(path);
                                                        return found;
                                                    });
    if (command) return spawn(*command);
    // No startup-applications tool of a known desktop: the autostart folder in the file manager.
    const std::optional<fs::path> config = user_config_home();
    if (!config) return false;
    const fs::path folder = *config / "autostart";
    // Made with mode 0700 when missing, so the file manager always has a folder to open.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri == nullptr) return false;
    const bool launched = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    return launched;
}

// Application activation: the first focus-in of one of our toplevels after none of them had the focus.
// Focus moving between our own windows (a focus-out followed at once by a focus-in) is not an activation.
bool application_active = false;
// Keeps a burst of focus-outs to a single queued check.
bool activity_check_pending = false;

// Runs at idle priority, after a focus-in that followed the focus-out at once has been handled; if
// one of our windows is active again the state stays true and nothing is reported, else it drops
// to false so the next focus-in notifies.
void check_still_active() {
    activity_check_pending = false;
    GList* toplevels = gtk_window_list_toplevels();
    bool any_active = false;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) any_active = true;
    }
    g_list_free(toplevels);
    application_active = any_active;
}

// values[0] is the emitting instance; focus events of child widgets and non-window toplevels are
// ignored.
bool is_toplevel_window(GSignalInvocationHint*, guint count, const GValue* values) {
    if (count == 0) return false;
    GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    return instance != nullptr && GTK_IS_WINDOW(instance) && gtk_widget_is_toplevel(GTK_WIDGET(instance));
}

gboolean on_focus_in(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer) {
    if (is_toplevel_window(hint, count, values) && !application_active) {
        application_active = true;
        observers().notify();
    }
    // An emission hook that returns TRUE stays installed; FALSE would remove it after this
    // emission.
    return TRUE;
}

gboolean on_focus_out(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer) {
    if (is_toplevel_window(hint, count, values) && !activity_check_pending) {
        activity_check_pending = true;
        gtk::run_soon(G_PRIORITY_DEFAULT_IDLE, check_still_active);
    }
    return TRUE;
}

gboolean on_widget_show(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count > 0) {
        GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
        // The hook fires for every widget shown; only GtkMenu instances count as a menu opening.
        if (instance != nullptr && GTK_IS_MENU(instance)) observers().notify();
    }
    return TRUE;
}

void install_observers() {
    // Signals are looked up on loaded classes; these stay loaded for the life of the process.
    g_type_class_ref(GTK_TYPE_WINDOW);
    g_type_class_ref(GTK_TYPE_MENU);
    g_signal_add_emission_hook(g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET), 0, on_focus_in, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET), 0, on_focus_out, nullptr, nullptr);
    g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_widget_show, nullptr, nullptr);
    // Seeded from the windows already up, so a window focused before initialization does not
    // report on its next focus-in.
    application_active = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) application_active = true;
    }
    g_list_free(toplevels);
}

}  // namespace

void notify_menu_opening() {
    // Off the main thread the call does nothing.
    if (on_main_thread()) observers().notify();
}

}  // namespace mireva::native

using mireva::native::on_main_thread;

extern "C" uint32_t mireva_login_item_status(void) {
    if (!on_main_thread()) return mireva::native::kStatusWordOffMainThread;
    mireva::native::LoginItemContext context;
    // A fresh context reads the desktop's state for every query; the packed code is masked to the
    // bits of the status word.
    return mireva::native::pack_status_code(context.controller.snapshot()) & mireva::native::kStatusWordMask;
}

extern "C" uint32_t mireva_login_item_set_enabled(bool enabled) {
    if (!on_main_thread()) return mireva::native::kStatusWordOffMainThread;
    mireva::native::LoginItemContext context;
    // May show alerts through run_gtk_alert and open the autostart settings while deciding what to
    // answer.
    return mireva::native::set_login_item_enabled(context.controller, enabled, mireva::native::run_gtk_alert,
                                                  mireva::native::open_autostart_settings);
}

extern "C" bool mireva_login_item_open_settings(void) {
    if (!on_main_thread()) return false;
    return mireva::native::open_autostart_settings();
}

extern "C" void mireva_login_item_initialize(LoginItemChangedCallback callback) {
    if (!on_main_thread()) return;
    // Off the main thread the callback is not registered.
    mireva::native::observers().attach(callback, mireva::native::install_observers);
}
