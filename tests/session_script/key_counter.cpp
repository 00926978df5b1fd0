// A window that reports the keys pressed in it, for the session's own tests. Prints "window ID" once mapped
// (its X window), "focused" once it has the keyboard and "key NAME" for every key press it receives: a key the
// server repeats arrives as a press of its own. Runs until it is ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Key counter");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         std::printf("window %lu\n", GDK_WINDOW_XID(gtk_widget_get_window(widget)));
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("focused\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                         std::printf("key %s\n", gdk_keyval_name(event->keyval));
                         std::fflush(stdout);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
