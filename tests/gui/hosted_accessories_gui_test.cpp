// The native accessories of hosted mini-app windows in the running application: the update toast follows the
// updater's ready version into every hosted window, once per version, and its restart button starts the
// install; a hosted window built while an update is ready gets the toast and the agent button. Screenshots
// of the window go to artifacts/hosted/.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/hosted_window_accessories.hpp"
#include "gui/gui_harness.hpp"
#include "handle/app.hpp"
#include "support/gtk_test_input.hpp"
#include "updater/updater_state.hpp"

namespace mireva::test {
namespace {

GtkWidget* window_of(const std::string& label) { return static_cast<GtkWidget*>(gui().host->native_window(label)); }

struct Search {
    const char* name = nullptr;         // a widget name
    const char* style_class = nullptr;  // or a style class
    GtkWidget* found = nullptr;
};

void search(GtkWidget* widget, gpointer data) {
    auto* wanted = static_cast<Search*>(data);
    if (wanted->found != nullptr) return;
    if ((wanted->name != nullptr && g_strcmp0(gtk_widget_get_name(widget), wanted->name) == 0) ||
        (wanted->style_class != nullptr &&
         gtk_style_context_has_class(gtk_widget_get_style_context(widget), wanted->style_class))) {
        wanted->found = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), search, data);
}

GtkWidget* find(GtkWidget* root, const char* name, const char* style_class = nullptr) {
    Search wanted{name, style_class, nullptr};
    if (root != nullptr) gtk_container_forall(GTK_CONTAINER(root), search, &wanted);
    return wanted.found;
}

// The toast's message in the window, or nullopt when it has none.
std::optional<std::string> toast_text(const std::string& label) {
    GtkWidget* toast = find(window_of(label), "mireva.update-toast");
    if (toast == nullptr) return std::nullopt;
    std::optional<std::string> text;
    GList* children = gtk_container_get_children(GTK_CONTAINER(toast));
    for (GList* item = children; item != nullptr; item = item->next) {
        if (GTK_IS_LABEL(item->data)) text = gtk_label_get_text(GTK_LABEL(item->data));
    }
    g_list_free(children);
    return text;
}

// A status is published on the main thread by a posted closure; one posted after it has run once it ran.
void publish(UpdateStatus status) {
    set_update_status(*gui().app->updater, std::move(status));
    bool passed = false;
    gui().host->post_to_main([&passed] { passed = true; });
    ASSERT_TRUE(spin_until([&] { return passed; }));
}

void open_hosted_window(const std::string& label) {
    WindowSpec spec;
    spec.label = label;
    spec.url = "about:blank";
    spec.title = "Board \u2014 Mireva";
    spec.width = 1100;
    spec.height = 760;
    spec.visible = true;
    spec.bridge = WindowBridge::none;
    spec.native_overlay = true;
    ASSERT_TRUE(gui().host->create_window(spec).ok());
    install_hosted_window_accessories(*gui().app, label);
}

void save_window(const std::string& label, const std::string& name) {
    GdkWindow* window = gtk_widget_get_window(window_of(label));
    ASSERT_NE(window, nullptr);
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(
        gdk_pixbuf_save(pixels, (artifacts_folder_of("hosted") / name).string().c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
}

using State = UpdateStatus::State;
const std::string kFirst = "fennelwick-00000000000000000000000000000001";
const std::string kSecond = "fennelwick-00000000000000000000000000000002";

TEST(HostedWindowAccessories, TheToastFollowsTheReadyVersionOncePerVersionAndItsButtonStartsTheInstall) {
    App& app = *gui().app;
    ASSERT_TRUE(app.updater);
    open_hosted_window(kFirst);
    EXPECT_NE(find(window_of(kFirst), "mireva.window-agent"), nullptr) << "the title bar has its agent button";
    EXPECT_FALSE(toast_text(kFirst)) << "no update is ready";

    publish({State::downloading, "9.9.9"});
    EXPECT_FALSE(toast_text(kFirst));
    publish({State::ready, "9.9.9"});
    EXPECT_EQ(toast_text(kFirst), "Mireva 9.9.9 is ready");

    // A window opened while the update is ready gets its toast and its agent button.
    open_hosted_window(kSecond);
    EXPECT_EQ(toast_text(kSecond), "Mireva 9.9.9 is ready");
    EXPECT_NE(find(window_of(kSecond), "mireva.window-agent"), nullptr);
    GtkWidget* shown = find(window_of(kSecond), "mireva.update-toast");
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(shown); }));
    // The picture is read back from the X server once the toast has been drawn there.
    bool drawn = false;
    const gulong handler = g_signal_connect_after(shown, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                                      *static_cast<bool*>(flag) = true;
                                                      return FALSE;
                                                  }),
                                                  &drawn);
    gtk_widget_queue_draw(window_of(kSecond));
    ASSERT_TRUE(spin_until([&] { return drawn; }));
    g_signal_handler_disconnect(shown, handler);
    gdk_display_sync(gtk_widget_get_display(shown));
    save_window(kSecond, "hosted-window-update-toast.png");

    // Dismissed, it stays away while the same version is published again, and comes back for the next one.
    GtkWidget* dismiss = find(window_of(kFirst), nullptr, "mireva-dismiss");
    ASSERT_NE(dismiss, nullptr);
    gtk_button_clicked(GTK_BUTTON(dismiss));
    EXPECT_FALSE(toast_text(kFirst));
    publish({State::ready, "9.9.9"});
    EXPECT_FALSE(toast_text(kFirst));
    EXPECT_EQ(toast_text(kSecond), "Mireva 9.9.9 is ready");
    publish({State::ready, "9.9.10"});
    EXPECT_EQ(toast_text(kFirst), "Mireva 9.9.10 is ready");
    EXPECT_EQ(toast_text(kSecond), "Mireva 9.9.10 is ready");

    // The restart button starts the install. This copy has no staged update behind the ready status, so the
    // install falls back to idle, and the toasts go with the ready version.
    app.updater->updates_enabled.store(true, std::memory_order_release);
    GtkWidget* restart = find(window_of(kSecond), nullptr, "mireva-restart");
    ASSERT_NE(restart, nullptr);
    gtk_button_clicked(GTK_BUTTON(restart));
    EXPECT_EQ(read_update_status(*app.updater).state, State::idle);
    ASSERT_TRUE(spin_until([&] { return !toast_text(kFirst) && !toast_text(kSecond); }));
    app.updater->updates_enabled.store(false, std::memory_order_release);

    gui().host->close_window(kFirst);
    gui().host->close_window(kSecond);
    ASSERT_TRUE(spin_until([&] { return !gui().host->window_exists(kFirst) && !gui().host->window_exists(kSecond); }));
}

}  // namespace
}  // namespace mireva::test
