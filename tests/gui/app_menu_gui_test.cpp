// The application menu drawn by the real host: the menu button in the header bar of a window that shows
// the menu, F10 opening it, a click reaching the core as the item's id (a check item's state stays the
// core's), changes in place, and a screenshot of the open menu in artifacts/menu/.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/gui_harness.hpp"
#include "menu/app_menu_model.hpp"
#include "support/gtk_test_input.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that the headers above use as names.
#include <gdk/gdkx.h>

namespace mireva::test {
namespace {

GtkWidget* toplevel_of(const std::string& label) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        const char* role = gtk_window_get_role(GTK_WINDOW(it->data));
        if (role != nullptr && label == role) found = GTK_WIDGET(it->data);
    }
    g_list_free(toplevels);
    return found;
}

GtkWidget* find_named(GtkWidget* root, const std::string& name) {
    if (root == nullptr) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    if (GTK_IS_MENU_ITEM(root)) {
        if (GtkWidget* found = find_named(gtk_menu_item_get_submenu(GTK_MENU_ITEM(root)), name)) return found;
    }
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next)
        found = find_named(GTK_WIDGET(it->data), name);
    g_list_free(children);
    return found;
}

std::filesystem::path artifacts_folder() { return artifacts_folder_of("menu"); }

// The screen as the X server shows it (the menu is a popup window of its own), cut to the area around
// the window.
void save_screen(GtkWidget* toplevel, const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
    const int left = std::max(0, x - 40), top = std::max(0, y - 60);
    const int width = std::min(gdk_window_get_width(root) - left, 900);
    const int height = std::min(gdk_window_get_height(root) - top, 700);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, left, top, width, height);
    ASSERT_NE(pixels, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(pixels, (artifacts_folder() / name).c_str(), "png", &error, nullptr));
    if (error != nullptr) g_error_free(error);
    g_object_unref(pixels);
}

bool viewable_on_server(GtkWidget* toplevel) {
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window == nullptr || !gtk_widget_get_mapped(toplevel)) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

AppMenuInputs signed_in() {
    AppMenuInputs in;
    in.snapshot = AccountMenuSnapshot{3, 7, "w1", {{"w1", "Studio"}, {"w2", "R&D Lab"}, {"w3", "Home"}}, true};
    in.deployments = std::vector<DeploymentEntry>{};
    in.login_item_status = 0x100;
    return in;
}

class AppMenuGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& world = gui();
        world.pages.clear();
        world.pages["/index.html"] = test_page("<p>page</p>");
        world.admit = [](const std::string&, const std::string&, const std::optional<std::string>&) -> Result<void> {
            return success();
        };
        world.menu_events.clear();
        world.menu_opening = nullptr;
        WindowSpec spec;
        spec.label = "main";
        spec.url = kPageUrl;
        spec.title = "Mireva";
        spec.width = 480;
        spec.height = 460;
        spec.resizable = false;
        spec.visible = true;
        spec.focused = true;
        spec.app_menu = true;
        ASSERT_TRUE(gui().host->create_window(spec).ok());
        window = toplevel_of("main");
        ASSERT_NE(window, nullptr);
        // A menu grabs the pointer and keyboard when it opens, which the X server refuses until the window it
        // opens from is viewable there; GTK's own mapped flag is set before the server has mapped it.
        ASSERT_TRUE(spin_until([&] { return viewable_on_server(window); }));
        button = find_named(gtk_window_get_titlebar(GTK_WINDOW(window)), "mireva-app-menu-button");
        ASSERT_NE(button, nullptr);
        // The header bar sits above the page, which keeps the window's inner size.
        GtkWidget* page = gtk_bin_get_child(GTK_BIN(window));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(gtk_widget_get_allocated_width(page), 480);
        EXPECT_EQ(gtk_widget_get_allocated_height(page), 460);
    }
    void TearDown() override {
        gui().host->set_app_menu(MenuBar{});
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        EXPECT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
    }

    GtkWidget* popup() { return GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(button))); }
    bool popup_shown() { return popup() != nullptr && gtk_widget_get_mapped(popup()); }

    GtkWidget* window = nullptr;
    GtkWidget* button = nullptr;
};

TEST_F(AppMenuGuiTest, F10OpensTheMenuAndAClickReachesTheCoreAsTheItemsId) {
    ASSERT_TRUE(gui().host->set_app_menu(build_app_menu_bar(signed_in())));
    press_key(window, GDK_KEY_F10);
    ASSERT_TRUE(spin_until([&] { return popup_shown(); }, std::chrono::seconds(30))) << "F10 did not open the menu";

    // The Workspace submenu open beside it, for the screenshot.
    GtkWidget* workspaces = find_named(popup(), "mireva-workspaces");
    ASSERT_NE(workspaces, nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(workspaces));
    gtk_menu_shell_select_item(GTK_MENU_SHELL(popup()), workspaces);
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(workspaces));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(submenu); }, std::chrono::seconds(30)));
    GtkWidget* lab = find_named(submenu, "mireva-workspace:3:7:w2");
    ASSERT_NE(lab, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(lab)), "R&D Lab");
    GtkWidget* studio = find_named(submenu, "mireva-workspace:3:7:w1");
    ASSERT_NE(studio, nullptr);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(studio)));
    EXPECT_FALSE(gtk_widget_is_sensitive(studio));
    spin_until([] { return false; }, std::chrono::milliseconds(300));  // lets the submenu draw before the shot
    save_screen(window, "app-menu-signed-in.png");

    gtk_menu_shell_activate_item(GTK_MENU_SHELL(submenu), lab, TRUE);
    ASSERT_TRUE(spin_until([] { return !gui().menu_events.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(gui().menu_events, std::vector<std::string>{"mireva-workspace:3:7:w2"});
    // The core decides what a click means: the item does not check itself.
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(lab)));
    EXPECT_TRUE(spin_until([&] { return !popup_shown(); }, std::chrono::seconds(30)));
}

TEST_F(AppMenuGuiTest, ItemsChangeInPlaceWithoutCallingBackAndARebuildReplacesTheMenu) {
    ASSERT_TRUE(gui().host->set_app_menu(build_app_menu_bar(signed_in())));
    GtkWidget* open_at_login = find_named(popup(), "mireva-open-at-login");
    ASSERT_NE(open_at_login, nullptr);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(open_at_login)));
    const LoginItemRow row = login_item_menu_label(1);
    ASSERT_TRUE(gui().host->change_app_menu_item("mireva-open-at-login", MenuItem::Kind::check,
                                                 MenuItemChange{row.label, row.enabled, row.checked}));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(open_at_login)));
    spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(gui().menu_events.empty());
    EXPECT_FALSE(gui().host->change_app_menu_item("mireva-open-at-login", MenuItem::Kind::item, MenuItemChange{}));

    // Signed out: the account section is disabled.
    ASSERT_TRUE(gui().host->set_app_menu(build_app_menu_bar(AppMenuInputs{})));
    GtkWidget* logout = find_named(popup(), "mireva-logout:");
    ASSERT_NE(logout, nullptr);
    EXPECT_FALSE(gtk_widget_is_sensitive(logout));
    EXPECT_EQ(find_named(popup(), "mireva-workspace:3:7:w1"), nullptr);
}

// The open-at-login items follow the login item between rebuilds: whatever the core changes in place as the
// menu opens is what the opened menu shows.
TEST_F(AppMenuGuiTest, OpeningTheMenuLetsTheCoreBringItsItemsUpToDateFirst) {
    ASSERT_TRUE(gui().host->set_app_menu(build_app_menu_bar(signed_in())));
    GtkWidget* open_at_login = find_named(popup(), "mireva-open-at-login");
    ASSERT_NE(open_at_login, nullptr);
    ASSERT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(open_at_login)));
    int openings = 0;
    gui().menu_opening = [&openings] {
        ++openings;
        const LoginItemRow row = login_item_menu_label(1);
        gui().host->change_app_menu_item("mireva-open-at-login", MenuItem::Kind::check,
                                         MenuItemChange{row.label, row.enabled, row.checked});
    };

    press_key(window, GDK_KEY_F10);
    ASSERT_TRUE(spin_until([&] { return popup_shown(); }, std::chrono::seconds(30))) << "F10 did not open the menu";
    EXPECT_EQ(openings, 1);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(open_at_login)));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(open_at_login)), "Open Mireva at Login");
    // Closing it is no opening.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup()));
    ASSERT_TRUE(spin_until([&] { return !popup_shown(); }, std::chrono::seconds(30)));
    EXPECT_EQ(openings, 1);
    EXPECT_TRUE(gui().menu_events.empty());
}

}  // namespace
}  // namespace mireva::test
