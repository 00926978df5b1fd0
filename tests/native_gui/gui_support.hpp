#pragma once
// Helpers for the native layer's window tests: waiting with a time limit, answering a modal dialog from
// inside its nested loop, keys and screenshots.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/child_end.hpp"
#include "support/gtk_test_input.hpp"

namespace mireva::native::test {

// Runs the main loop until done() holds or the time limit passes.
inline bool run_until(const std::function<bool()>& done, int seconds = 10) {
    const gint64 deadline = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    const guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(wake);
    return reached;
}

inline GtkWidget* shown_message_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// Answers the next message dialog once it is on screen and drawn: act() inspects it and answers it (a key,
// a button). A dialog that never comes is a failure only when the test expected one (seen()).
class DialogWatcher {
public:
    explicit DialogWatcher(std::function<void(GtkWidget*)> act, int seconds = 10)
        : act_(std::move(act)), deadline_(g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC) {
        source_ = g_timeout_add(20, &DialogWatcher::tick, this);
    }
    ~DialogWatcher() {
        if (source_ != 0) g_source_remove(source_);
    }
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;
    bool seen() const { return seen_; }

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<DialogWatcher*>(data);
        GtkWidget* dialog = shown_message_dialog();
        if (dialog == nullptr) {
            if (g_get_monotonic_time() < self->deadline_) return G_SOURCE_CONTINUE;
            self->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (self->dialog_ != dialog) {
            self->dialog_ = dialog;
            g_signal_connect_after(dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                       *static_cast<bool*>(flag) = true;
                                       return FALSE;
                                   }),
                                   &self->drawn_);
            gtk_widget_queue_draw(dialog);
            return G_SOURCE_CONTINUE;
        }
        if (!self->drawn_) return G_SOURCE_CONTINUE;
        g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &self->drawn_);
        self->seen_ = true;
        self->source_ = 0;
        self->act_(dialog);
        // A check that failed before the dialog was answered must not leave the test waiting forever.
        auto* still_open = new GtkWidget*(dialog);
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(still_open));
        g_timeout_add_seconds(5, &DialogWatcher::unanswered, still_open);
        return G_SOURCE_REMOVE;
    }

    static gboolean unanswered(gpointer data) {
        auto* still_open = static_cast<GtkWidget**>(data);
        if (*still_open != nullptr) {
            ADD_FAILURE() << "the dialog was left unanswered";
            g_object_remove_weak_pointer(G_OBJECT(*still_open), reinterpret_cast<gpointer*>(still_open));
            gtk_dialog_response(GTK_DIALOG(*still_open), GTK_RESPONSE_DELETE_EVENT);
        }
        delete still_open;
        return G_SOURCE_REMOVE;
    }

    std::function<void(GtkWidget*)> act_;
    gint64 deadline_;
    guint source_ = 0;
    GtkWidget* dialog_ = nullptr;
    bool drawn_ = false;
    bool seen_ = false;
};

using mireva::test::press_key;

inline std::filesystem::path artifacts_folder() { return mireva::test::artifacts_folder_of("native"); }

// The first mapped widget, internal children included, whose accessible name is name.
inline GtkWidget* find_named(GtkWidget* root, const std::string& name) {
    const char* own = atk_object_get_name(gtk_widget_get_accessible(root));
    if (own != nullptr && name == own && gtk_widget_get_mapped(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    struct Search {
        const std::string& name;
        GtkWidget* found = nullptr;
    } search{name};
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            if (s->found == nullptr) s->found = find_named(child, s->name);
        },
        &search);
    return search.found;
}

// Runs the main loop until the window has drawn itself again.
inline bool wait_drawn(GtkWidget* window) {
    bool drawn = false;
    const gulong handler =
        g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                   *static_cast<bool*>(flag) = true;
                                   return FALSE;
                               }),
                               &drawn);
    gtk_widget_queue_draw(window);
    const bool reached = run_until([&] { return drawn; });
    g_signal_handler_disconnect(window, handler);
    return reached;
}

// The window's contents as the X server shows them.
inline void save_screenshot(GtkWidget* window, const std::string& name) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    ASSERT_NE(gdk_window, nullptr);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                   gdk_window_get_height(gdk_window));
    ASSERT_NE(pixels, nullptr);
    const std::string path = (artifacts_folder() / name).string();
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_object_unref(pixels);
}

// xcompmgr on the test display for as long as it lives. Started, it is compositing once the screen says so;
// ended, it has exited and the screen says so no longer, so the next test on the display never finds the
// compositor of this one still there.
class Compositor {
public:
    Compositor() {
        gchar* argv[] = {const_cast<gchar*>("xcompmgr"), nullptr};
        GError* error = nullptr;
        GPid pid = 0;
        if (!g_spawn_async(nullptr, argv, nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                       G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid, &error)) {
            ADD_FAILURE() << "xcompmgr: " << (error ? error->message : "");
            if (error) g_error_free(error);
            return;
        }
        process_.emplace(pid, "xcompmgr");
        started_ = run_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); });
    }
    ~Compositor() { stop(); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Whether the screen became composited.
    bool started() const { return started_; }

    void stop() {
        if (!process_) return;
        if (!process_->running()) {
            // On a desktop whose window manager composites the screen itself, xcompmgr ends at once, with status 1
            // (another compositor holds the screen), and the screen stays composited.
            EXPECT_TRUE(process_->ends_with(1, std::chrono::seconds(0)));
            process_.reset();
            return;
        }
        // xcompmgr does not catch SIGTERM: the signal ends it.
        EXPECT_TRUE(process_->end_by(SIGTERM, std::chrono::seconds(10), 128 + SIGTERM));
        process_.reset();
        EXPECT_TRUE(run_until([] { return !gdk_screen_is_composited(gdk_screen_get_default()); }))
            << "the screen stayed composited after xcompmgr ended";
    }

private:
    std::optional<mireva::test::Child> process_;
    bool started_ = false;
};

}  // namespace mireva::native::test
