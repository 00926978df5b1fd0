// mireva-launch-demo [--key KEY] [--title TITLE] [--ready-after SECONDS]
//
// Opens a window the way the application opens a hosted one: a launch presentation begins, the window is
// attached, and the "page" is ready after a delay. Move or resize the window and close it (Escape, or the
// window manager's close button): the next run opens it where it was. "Present again" re-runs the
// presentation over the open window. Prints one line per finished presentation: "presented TOKEN ok|failed".

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mireva_native.h"

namespace {

std::string key(64, 'd');
std::string title = "Mireva launch demo";
double ready_after = 1.0;
GtkWidget* window = nullptr;

void on_finished(uint64_t token, bool ok) {
    std::printf("presented %llu %s\n", static_cast<unsigned long long>(token), ok ? "ok" : "failed");
    std::fflush(stdout);
}

void finish_later(uint64_t token) {
    g_timeout_add(
        static_cast<guint>(ready_after * 1000),
        [](gpointer data) -> gboolean {
            mireva_launch_finish(static_cast<uint64_t>(reinterpret_cast<guintptr>(data)), on_finished);
            return G_SOURCE_REMOVE;
        },
        reinterpret_cast<gpointer>(static_cast<guintptr>(token)));
}

void present_again(GtkButton*, gpointer) {
    const uint64_t token = mireva_launch_begin_for_window(key.c_str(), title.c_str(), window);
    if (token == 0 || !mireva_launch_attach(token, window)) {
        std::fprintf(stderr, "the presentation was refused\n");
        return;
    }
    finish_later(token);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--key")
            key = argv[i + 1];
        else if (name == "--title")
            title = argv[i + 1];
        else if (name == "--ready-after")
            ready_after = std::atof(argv[i + 1]);
    }

    const uint64_t token = mireva_launch_begin(key.c_str(), title.c_str());
    if (token == 0) {
        std::fprintf(stderr, "the launch was refused (the key must be 64 lower-case hex digits)\n");
        return 2;
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    gtk_box_pack_start(GTK_BOX(box),
                       gtk_label_new("Move or resize this window, then close it: it reopens where you left it."), FALSE,
                       FALSE, 0);
    GtkWidget* again = gtk_button_new_with_label("Present again");
    g_signal_connect(again, "clicked", G_CALLBACK(present_again), nullptr);
    gtk_box_pack_start(GTK_BOX(box), again, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* event, gpointer) -> gboolean {
                         if (event->keyval != GDK_KEY_Escape) return FALSE;
                         gtk_window_close(GTK_WINDOW(w));
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (!mireva_launch_attach(token, window)) return 1;
    finish_later(token);
    gtk_main();
    return 0;
}
