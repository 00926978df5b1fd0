// The open-at-login entry points in a real session: the autostart folder of a temporary configuration
// home, the problem alert as a dialog, the change callback on activation and on menus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui_support.hpp"
#include "mireva_native.h"
#include "services/login_item_hooks.hpp"

namespace mireva::native {
namespace {
namespace fs = std::filesystem;
using test::DialogWatcher;

struct ConfigHome {
    fs::path path;
    fs::path entry;
    ConfigHome() {
        std::string pattern = (fs::temp_directory_path() / "mireva-config-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        entry = path / "autostart/com.halvoranlabs.mireva.desktop.desktop";
        ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write_entry(const std::string& exec) const {
        fs::create_directories(entry.parent_path());
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Mireva\nExec=" << exec << "\n";
    }
};

// This test program lives in a build folder, which is no place to start at login: enabling explains that
// and registers nothing.
TEST(LoginItemGui, EnablingFromABuildFolderExplainsAndWritesNothing) {
    ConfigHome config;
    EXPECT_EQ(mireva_login_item_status(), 0x000u);
    DialogWatcher watcher([](GtkWidget* dialog) {
        GtkMessageType type = GTK_MESSAGE_OTHER;
        gchar* text = nullptr;
        gchar* secondary = nullptr;
        g_object_get(dialog, "message-type", &type, "text", &text, "secondary-text", &secondary, nullptr);
        EXPECT_EQ(type, GTK_MESSAGE_WARNING);
        EXPECT_STREQ(text, "Could Not Change Login Setting");
        EXPECT_STREQ(secondary,
                     "Move Mireva to a permanent location such as ~/.local/opt and open that copy before enabling "
                     "Open Mireva at Login.");
        g_free(text);
        g_free(secondary);
        GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
        ASSERT_NE(ok, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "OK");
        EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1), nullptr);
        test::save_screenshot(dialog, "login-item-problem.png");
        gtk_button_clicked(GTK_BUTTON(ok));
    });
    EXPECT_EQ(mireva_login_item_set_enabled(true), 0x000u);
    EXPECT_TRUE(watcher.seen());
    EXPECT_FALSE(fs::exists(config.entry.parent_path()));
}

TEST(LoginItemGui, StatusAndDisablingOfEntriesOnDisk) {
    ConfigHome config;
    config.write_entry("/bin/true");
    EXPECT_EQ(mireva_login_item_status(), 0x001u);
    config.write_entry("/nonexistent/mireva-desktop");
    EXPECT_EQ(mireva_login_item_status(), 0x003u);

    DialogWatcher watcher([](GtkWidget* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), 0); }, 1);
    config.write_entry("/bin/true");
    EXPECT_EQ(mireva_login_item_set_enabled(false), 0x000u);
    EXPECT_FALSE(fs::exists(config.entry));
    EXPECT_TRUE(fs::is_empty(config.entry.parent_path()));
    // Disabling what is not registered changes nothing and says nothing.
    EXPECT_EQ(mireva_login_item_set_enabled(false), 0x000u);
    EXPECT_FALSE(watcher.seen());
}

TEST(LoginItemGui, OpenSettingsStartsTheDesktopsTool) {
    ConfigHome config;
    const fs::path bin = config.path / "bin";
    const fs::path marker = config.path / "opened";
    fs::create_directories(bin);
    const fs::path tool = bin / "gnome-session-properties";
    std::ofstream(tool) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    fs::permissions(tool, fs::perms::owner_all);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    EXPECT_TRUE(mireva_login_item_open_settings());
    EXPECT_TRUE(test::run_until([&] { return fs::exists(marker); }));
}

int first_changes = 0;
int second_changes = 0;
int stray_changes = 0;

// Two initialisations leave one pair of observers calling only the newer callback: once when the
// application becomes active (not again while focus stays within it), and whenever a menu opens.
TEST(LoginItemGui, ChangeCallbackOnActivationAndMenus) {
    mireva_login_item_initialize([] { ++first_changes; });
    mireva_login_item_initialize([] { ++second_changes; });
    std::thread([] { mireva_login_item_initialize([] { ++stray_changes; }); }).join();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_widget_show_all(window);
    // A window of another program (not one of our widgets) to move the focus away to.
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 50;
    attributes.height = 50;
    attributes.x = 600;
    attributes.y = 600;
    GdkWindow* elsewhere = gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y);
    gdk_window_show(elsewhere);
    ASSERT_TRUE(test::run_until([&] { return gtk_widget_get_mapped(window); }));

    // Other test programs may share the display, so each step compares with the count just before it; a
    // second pair of observers would add two at once.
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    ASSERT_TRUE(test::run_until([&] { return second_changes >= 1; }));
    EXPECT_EQ(second_changes, 1);
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(window)));

    gdk_window_focus(elsewhere, GDK_CURRENT_TIME);
    ASSERT_TRUE(test::run_until([&] { return !gtk_window_is_active(GTK_WINDOW(window)); }));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    int before = second_changes;
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    ASSERT_TRUE(test::run_until([&] { return second_changes > before; }));
    EXPECT_EQ(second_changes, before + 1);

    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Open Mireva at Login");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    before = second_changes;
    gtk_menu_popup_at_widget(GTK_MENU(menu), window, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
    EXPECT_EQ(second_changes, before + 1);
    gtk_menu_popdown(GTK_MENU(menu));

    before = second_changes;
    notify_menu_opening();
    EXPECT_EQ(second_changes, before + 1);
    EXPECT_EQ(first_changes, 0);
    EXPECT_EQ(stray_changes, 0);
    gtk_widget_destroy(window);
    gdk_window_destroy(elsewhere);
}

}  // namespace
}  // namespace mireva::native
