// The "Ask agent" title-bar button in real windows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui_support.hpp"
#include "mireva_native.h"

namespace mireva::native {
namespace {

// Global because the callback is a plain function with no user data; each test clears it before
// use.
std::vector<std::string> asked;

void on_ask(const char* label) { asked.emplace_back(label); }

// Direct children of the header bar carrying the agent accessory's widget name; the list belongs
// to the caller and is freed here, while the widgets are not.
std::vector<GtkWidget*> accessories_in(GtkWidget* header_bar) {
    std::vector<GtkWidget*> found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(header_bar));
    for (GList* item = children; item != nullptr; item = item->next) {
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(item->data)), "mireva.window-agent") == 0) {
            found.push_back(GTK_WIDGET(item->data));
        }
    }
    g_list_free(children);
    return found;
}

// Null unless the container holds exactly one child.
GtkWidget* only_child(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    GtkWidget* child = g_list_length(children) == 1 ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return child;
}

// A hosted window that is already on screen gets a header bar holding one button, however often it is
// added, and a click reports the window's label.
TEST(AgentButtonGui, OneButtonPerWindowAndAClickReportsTheLabel) {
    asked.clear();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Expenses");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 200);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("page"));
    gtk_widget_show_all(window);
    // Waiting for the map makes this the case of a window that is already on screen when the
    // button is added.
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_mapped(window); }));

    const std::string label = "fennelwick-0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(mireva_window_add_agent_button(window, label.c_str(), on_ask));
    // A second add on the same window also reports success, but the checks below find one
    // accessory and the click reports only the first label.
    EXPECT_TRUE(mireva_window_add_agent_button(window, "another-label", on_ask));

    GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window));
    ASSERT_TRUE(GTK_IS_HEADER_BAR(bar));
    // The header bar takes over the window's title and keeps a close button, and the window stays
    // visible.
    EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Expenses");
    EXPECT_TRUE(gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar)));
    EXPECT_TRUE(gtk_widget_get_visible(window));
    const std::vector<GtkWidget*> accessories = accessories_in(bar);
    ASSERT_EQ(accessories.size(), 1u);
    GtkWidget* button = only_child(accessories[0]);
    ASSERT_TRUE(GTK_IS_BUTTON(button));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Ask agent");
    gchar* tooltip = gtk_widget_get_tooltip_text(button);
    EXPECT_STREQ(tooltip, "Chat with this Fennelwick's agent");
    g_free(tooltip);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(button)), "Ask agent");
    int width = 0;
    int height = 0;
    gtk_widget_get_size_request(button, &width, &height);
    // The button is 22 tall inside a 28-tall holder that is 10 wider than the button, the same 10
    // as the button's end margin.
    EXPECT_EQ(height, 22);
    int container_width = 0;
    int container_height = 0;
    gtk_widget_get_size_request(accessories[0], &container_width, &container_height);
    EXPECT_EQ(container_height, 28);
    EXPECT_EQ(container_width - width, 10);
    EXPECT_EQ(gtk_widget_get_margin_end(button), 10);

    // Waiting for the button's map and a fresh draw lets the screenshot show the button.
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_mapped(button); }));
    ASSERT_TRUE(test::wait_drawn(window));
    test::save_screenshot(window, "agent-button.png");

    // Emits clicked directly; asked must then hold the first label once, so the second add
    // attached no extra handler.
    gtk_button_clicked(GTK_BUTTON(button));
    EXPECT_EQ(asked, std::vector<std::string>{label});
    gtk_widget_destroy(window);
}

// Every rejected call returns false, and where checked the window is left with no title bar.
TEST(AgentButtonGui, WindowsAndArgumentsThatGetNoButton) {
    asked.clear();
    GtkWidget* borderless = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(borderless), FALSE);
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* custom = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_titlebar(GTK_WINDOW(custom), gtk_label_new("its own title bar"));
    GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* not_a_window = gtk_label_new("label");
    // Takes ownership of the floating reference so the label stays alive until the unref at the
    // end.
    g_object_ref_sink(not_a_window);

    EXPECT_FALSE(mireva_window_add_agent_button(borderless, "main", on_ask));
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(borderless)), nullptr);
    EXPECT_FALSE(mireva_window_add_agent_button(popup, "main", on_ask));
    EXPECT_FALSE(mireva_window_add_agent_button(custom, "main", on_ask));
    EXPECT_FALSE(mireva_window_add_agent_button(not_a_window, "main", on_ask));
    EXPECT_FALSE(mireva_window_add_agent_button(nullptr, "main", on_ask));
    // The same label rules as is_agent_label: underscore, space, empty and null are refused.
    for (const char* label : {"fennel_wick", "with space", "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(mireva_window_add_agent_button(plain, label, on_ask)) << (label ? label : "(null)");
    }
    EXPECT_FALSE(mireva_window_add_agent_button(plain, std::string(129, 'a').c_str(), on_ask));
    EXPECT_FALSE(mireva_window_add_agent_button(plain, "main", nullptr));
    // None of the refused calls left a title bar on plain.
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(plain)), nullptr);
    // A hidden window that already exists on the display (as the host keeps hidden windows) gets its header
    // bar and stays hidden and on the display.
    gtk_widget_realize(plain);
    // Realized but never shown, plain now accepts a 128-byte label, one byte below the 129 refused
    // above.
    EXPECT_TRUE(mireva_window_add_agent_button(plain, std::string(128, 'a').c_str(), on_ask));
    EXPECT_TRUE(GTK_IS_HEADER_BAR(gtk_window_get_titlebar(GTK_WINDOW(plain))));
    EXPECT_FALSE(gtk_widget_get_visible(plain));
    EXPECT_TRUE(gtk_widget_get_realized(plain));
    // Nothing was clicked, so the callback never ran.
    EXPECT_TRUE(asked.empty());
    for (GtkWidget* window : {borderless, popup, custom, plain}) gtk_widget_destroy(window);
    // Releases the reference taken by g_object_ref_sink, since the label is not a toplevel to
    // destroy.
    g_object_unref(not_a_window);
}

}  // namespace
}  // namespace mireva::native
