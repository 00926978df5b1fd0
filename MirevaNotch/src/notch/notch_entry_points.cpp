// The panel's C-linkage entry points: the core reaches the panel only through these, on the main thread.
#include <gtk/gtk.h>

#include <utility>

#include "mireva_native.h"
#include "native_thread.hpp"
#include "notch/notch_panel_gtk.hpp"

using mireva::native::on_main_thread;
using mireva::native::notch::shared_notch_controller;

extern "C" bool mireva_notch_update(const char* snapshot_json, NotchActionCallback on_action) {
    if (!on_main_thread()) return false;
    mireva::native::notch::NotchViewModel::ActionCallback callback;
    if (on_action != nullptr) callback = [on_action](const char* json) { on_action(json); };
    return shared_notch_controller().update(snapshot_json, std::move(callback));
}

extern "C" void mireva_notch_set_update(const char* version, NotchRestartCallback restart) {
    if (!on_main_thread()) return;
    mireva::native::notch::NotchController::RestartCallback callback;
    if (restart != nullptr) callback = [restart] { restart(); };
    shared_notch_controller().set_update(version, std::move(callback));
}

extern "C" void mireva_notch_show(void) {
    // Without a controller the panel was never active: nothing to bring forward, and no window to create.
    if (!on_main_thread() || mireva::native::notch::notch_panel_window() == nullptr) return;
    shared_notch_controller().show();
}

extern "C" void mireva_notch_hide(void) {
    if (!on_main_thread()) return;
    if (mireva::native::notch::notch_panel_window() == nullptr) {
        mireva_launch_cancel_all();
        return;
    }
    shared_notch_controller().hide();
}

extern "C" void mireva_notch_set_settings_menu_provider(NotchSettingsMenuProvider provider) {
    if (!on_main_thread()) return;
    if (provider == nullptr) {
        mireva::native::notch::set_notch_settings_menu_factory(nullptr);
        return;
    }
    mireva::native::notch::set_notch_settings_menu_factory([provider] {
        void* menu = provider();
        if (menu == nullptr || GTK_IS_MENU(menu)) return static_cast<GtkWidget*>(menu);
        // Anything else is no menu to pop up: dropped, as it was handed over floating.
        if (GTK_IS_WIDGET(menu)) {
            g_object_ref_sink(menu);
            gtk_widget_destroy(GTK_WIDGET(menu));
            g_object_unref(menu);
        }
        return static_cast<GtkWidget*>(nullptr);
    });
}
