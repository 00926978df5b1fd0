// The restart toast in real windows: shown once per window in its overlay, updated in place, its button
// calling the first callback, dismissed by its close button, and refused where it cannot be shown.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <thread>

#include "gui_support.hpp"
#include "mireva_native.h"

namespace mireva::native {
namespace {

// Globals, since the toast callbacks are plain functions without arguments; the test that reads
// them resets them first.
int first_clicks = 0;
int second_clicks = 0;
void on_first() { ++first_clicks; }
void on_second() { ++second_clicks; }

// A depth-first search by widget name that stops at the first match, so the toast is found
// wherever the overlay has put it.
GtkWidget* find_by_widget_name(GtkWidget* widget, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
            found = find_by_widget_name(GTK_WIDGET(item->data), name);
        }
        g_list_free(children);
    }
    return found;
}

// Looks at direct children only and returns the first one the predicate accepts, or null.
template <class Want>
GtkWidget* find_child(GtkWidget* box, Want want) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    GtkWidget* found = nullptr;
    for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
        if (want(GTK_WIDGET(item->data))) found = GTK_WIDGET(item->data);
    }
    g_list_free(children);
    return found;
}

// A hosted-style window: an overlay over a stand-in for the web view.
GtkWidget* hosted_window(bool decorated = true) {
    // Decorated by default; an undecorated window is one of the cases where the toast must be
    // refused.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), decorated);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* page = gtk_label_new("hosted page");
    gtk_container_add(GTK_CONTAINER(overlay), page);
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    return window;
}

TEST(UpdateToastGui, ShownOnceUpdatedInPlaceClickedAndDismissed) {
    first_clicks = second_clicks = 0;
    GtkWidget* window = hosted_window();
    // The window must be mapped before the toast is shown.
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_mapped(window); }));

    ASSERT_TRUE(mireva_update_toast_show(window, "1.2.3", on_first));
    GtkWidget* toast = find_by_widget_name(window, "mireva.update-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(toast)), "Mireva 1.2.3 is ready to install");
    // A second show updates the same widget in place, with the new version in its label and
    // accessible name.
    ASSERT_TRUE(mireva_update_toast_show(window, "1.2.4", on_second));
    EXPECT_EQ(find_by_widget_name(window, "mireva.update-toast"), toast);
    GtkWidget* message = find_child(toast, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(message)), "Mireva 1.2.4 is ready");
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(toast)), "Mireva 1.2.4 is ready to install");

    // The toast is mapped and the window drawn before the screenshot, so the saved image includes
    // the toast.
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_mapped(toast); }));
    ASSERT_TRUE(test::wait_drawn(window));
    test::save_screenshot(window, "update-toast.png");

    GtkWidget* restart = find_child(toast, [](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), "Restart to Update") == 0;
    });
    ASSERT_NE(restart, nullptr);
    gtk_button_clicked(GTK_BUTTON(restart));
    // The restart button still calls the callback from the first show: updating the toast does not
    // replace it.
    EXPECT_EQ(first_clicks, 1);
    EXPECT_EQ(second_clicks, 0);

    GtkWidget* dismiss = find_child(toast, [](GtkWidget* w) {
        // gtk_widget_get_tooltip_text returns a copy, freed once it has been compared.
        gchar* tip = gtk_widget_get_tooltip_text(w);
        const bool is_dismiss = g_strcmp0(tip, "Dismiss") == 0;
        g_free(tip);
        return is_dismiss;
    });
    ASSERT_NE(dismiss, nullptr);
    gtk_button_clicked(GTK_BUTTON(dismiss));
    EXPECT_EQ(find_by_widget_name(window, "mireva.update-toast"), nullptr);
    // Shown again afterwards (a new ready version) with the callback given then.
    ASSERT_TRUE(mireva_update_toast_show(window, "1.2.5", on_second));
    ASSERT_NE(find_by_widget_name(window, "mireva.update-toast"), nullptr);
    mireva_update_toast_hide(window);
    EXPECT_EQ(find_by_widget_name(window, "mireva.update-toast"), nullptr);
    // Hiding when no toast is shown does nothing.
    mireva_update_toast_hide(window);  // nothing to hide
    gtk_widget_destroy(window);
}

TEST(UpdateToastGui, RefusedWhereItCannotBeShown) {
    GtkWidget* window = hosted_window();
    GtkWidget* undecorated = hosted_window(false);
    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(plain), gtk_label_new("no overlay"));
    // Refused versions have two or four parts, no parts at all, a part that is not a number, or a
    // ten-digit part.
    for (const char* version : {"1.2", "1.2.3.4", "", "1.2.x", "1234567890.0.0"}) {
        EXPECT_FALSE(mireva_update_toast_show(window, version, on_first)) << version;
    }
    EXPECT_FALSE(mireva_update_toast_show(window, nullptr, on_first));
    EXPECT_FALSE(mireva_update_toast_show(undecorated, "1.2.3", on_first));
    EXPECT_FALSE(mireva_update_toast_show(plain, "1.2.3", on_first));
    bool off_main = true;
    std::thread worker([&] { off_main = mireva_update_toast_show(window, "1.2.3", on_first); });
    worker.join();
    EXPECT_FALSE(off_main);
    // None of the refused calls, the one off the main thread included, left a toast in the window.
    EXPECT_EQ(find_by_widget_name(window, "mireva.update-toast"), nullptr);
    for (GtkWidget* w : {window, undecorated, plain}) gtk_widget_destroy(w);
}

}  // namespace
}  // namespace mireva::native
