// Another application's window for the desktop tests, a plain GTK 3 window of a process of its own: started with
// GDK_BACKEND=wayland on the Wayland desktop it is a native Wayland client, which the X server never sees. Started
// by a launcher (DESKTOP_STARTUP_ID), it asks for the keyboard as such a program does. It prints "active" and
// "inactive" as the window manager gives its window the keyboard and takes it away, and runs until it is ended.
// Usage: mireva-test-other-window TITLE
#include <gtk/gtk.h>

#include <cstdio>

namespace {

// The window manager's word: the toolkit's focus on X11; on Wayland the window's activated state (a headless
// compositor has no keyboard to send focus events with).
void report(GtkWidget* window) {
    static int last = -1;
    GdkWindow* surface = gtk_widget_get_window(window);
    const bool focused = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FOCUSED) != 0;
    const int active = gtk_window_is_active(GTK_WINDOW(window)) || focused ? 1 : 0;
    if (active == last) return;
    last = active;
    std::printf("%s\n", active ? "active" : "inactive");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Another application");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 320);
    gtk_container_add(GTK_CONTAINER(window), gtk_entry_new());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer) { report(w); }),
                     nullptr);
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                               report(w);
                               return FALSE;
                           }),
                           nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
