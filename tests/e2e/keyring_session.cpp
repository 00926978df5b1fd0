/*
 * Test helpers that reach the session's gnome-keyring through libsecret and D-Bus, and find its
 * prompter's windows through X11Probe. Each call opens its own connection and throws away any
 * GError, so a failure shows only as null, false or nullopt. lock_default_collection builds on
 * secret_service and default_collection. wait_for_unlock_dialog polls prompter_pid, which answers
 * only once the prompter owns its bus name. share_display_with_activated_services must run before
 * the prompter is activated, or its dialog has no display to reach.
 */
#include "e2e/keyring_session.hpp"

#include <gio/gio.h>

#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {

std::unique_ptr<SecretService, GObjectUnref> secret_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
        &error);
    // The error text is dropped: a null service in the returned pointer is the caller's only sign
    // of failure.
    if (error) g_error_free(error);
    return std::unique_ptr<SecretService, GObjectUnref>(service);
}

std::unique_ptr<SecretCollection, GObjectUnref> default_collection(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) g_error_free(error);
    return std::unique_ptr<SecretCollection, GObjectUnref>(collection);
}

bool lock_default_collection() {
    auto service = secret_service();
    if (!service) return false;
    auto collection = default_collection(service.get());
    if (!collection) return false;
    GList* objects = g_list_append(nullptr, collection.get());
    GError* error = nullptr;
    // The call returns how many of the listed objects it locked. With one object listed, true
    // needs that count to be 1 and the collection to report itself locked.
    gint locked = secret_service_lock_sync(service.get(), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    if (error) g_error_free(error);
    return locked == 1 && secret_collection_get_locked(collection.get());
}

std::optional<pid_t> prompter_pid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    // The bus daemon fails this call while no one owns the name, so a prompter that has not
    // started yet gives nullopt. Each call waits at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

bool share_display_with_activated_services() {
    const char* display = g_getenv("DISPLAY");
    // Without DISPLAY there is nothing to share, so the activation environment is left untouched.
    if (!display) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariantBuilder environment;
    g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&environment, "{ss}", "DISPLAY", display);
    // Without this the prompter starts an accessibility bus that outlives the session and holds its output.
    g_variant_builder_add(&environment, "{ss}", "NO_AT_BRIDGE", "1");
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        g_variant_new("(a{ss})", &environment), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

std::optional<X11Window> wait_for_unlock_dialog(X11Probe& probe, std::chrono::milliseconds timeout,
                                                const std::set<unsigned long>& already_seen) {
    std::optional<X11Window> dialog;
    eventually(
        [&] {
            // The pid is looked up again on each poll, because the prompter may only be started
            // while this waits.
            if (auto pid = prompter_pid()) {
                for (const auto& window : probe.windows_of(*pid)) {
                    // When several windows match, the last one listed is kept.
                    if (window.mapped && window.title.find("Unlock") != std::string::npos &&
                        already_seen.count(window.id) == 0)
                        dialog = window;
                }
            }
            return dialog.has_value();
        },
        timeout);
    return dialog;
}

}  // namespace mireva::e2e
