#pragma once
// Helpers shared by the window tests of the host and of the native layer: keys delivered as a keyboard's,
// and the folder their screenshots go to. Header only, for the test programs that link GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace mireva::test {

// A key press and release delivered to the window as GTK delivers a keyboard's events (grabs and focus
// included), with the keyboard's real key code for the key.
inline void press_key(GtkWidget* widget, guint keyval) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GdkWindow* window = gtk_widget_get_window(toplevel);
    ASSERT_NE(window, nullptr);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys));
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// $MIREVA_ARTIFACTS/<part>, or artifacts/<part> at the top of the source tree; made when missing.
inline std::filesystem::path artifacts_folder_of(const std::string& part) {
    const char* configured = std::getenv("MIREVA_ARTIFACTS");
    std::filesystem::path base = configured != nullptr && configured[0] != '\0'
                                     ? std::filesystem::path(configured)
                                     : std::filesystem::path(MIREVA_SOURCE_DIR) / "artifacts";
    std::filesystem::create_directories(base / part);
    return base / part;
}

}  // namespace mireva::test
