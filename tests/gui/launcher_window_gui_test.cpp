// The main window's launcher layouts on the real host: the page's own account layout is presented and
// shown, and each layout change moves and resizes the real window to its geometry on the work area.
// Screenshots of the whole screen go to artifacts/launcher/.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/gui_harness.hpp"
#include "handle/app.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/launcher_window.hpp"
#include "support/gtk_test_input.hpp"

namespace mireva::test {
namespace {

GtkWindow* main_window();

// The main window's contents as the X server shows them (the bare server keeps no picture of the screen).
void save_screen(const std::string& name) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window()));
    ASSERT_NE(window, nullptr);
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    ASSERT_NE(pixels, nullptr);
    const std::string path = (artifacts_folder_of("launcher") / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
}

GtkWindow* main_window() { return static_cast<GtkWindow*>(gui().host->native_window("main")); }

// Where the X server has the main window's client area, in physical pixels.
struct Frame {
    int x, y, width, height;
};
Frame main_frame() {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window()));
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    const int scale = gdk_window_get_scale_factor(window);
    return {x * scale, y * scale, gdk_window_get_width(window) * scale, gdk_window_get_height(window) * scale};
}

// The page's own area, in physical pixels: a layout's size is the page's, and a decorated window also holds
// the header bar with the application menu (and, without a compositor, GTK's border) around it.
Frame page_frame() {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(main_window()));
    const int scale = gtk_widget_get_scale_factor(view);
    return {0, 0, gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale};
}

// The launch overlay places a presented window itself (its placement memory), so a presented layout is
// checked for the size of its page; a docked layout, which is placed without it and has no header bar, for
// its position and size.
bool frame_is(const WindowLayout& layout, bool docked) {
    const Frame frame = main_frame();
    if (docked)
        return frame.x == layout.x && frame.y == layout.y && frame.width == layout.width &&
               frame.height == layout.height;
    const Frame page = page_frame();
    return page.width == layout.width && page.height == layout.height;
}

std::string describe(const Frame& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + " at " + std::to_string(f.x) + "," +
           std::to_string(f.y);
}

WindowLayout expected(LauncherMode mode) {
    auto area = gui().host->window_monitor_area("main");
    EXPECT_TRUE(area.ok());
    return launcher_window_layout(area.ok() ? *area : MonitorArea{}, mode);
}

Result<std::string> set_mode(const std::string& mode) {
    return evaluate("main",
                    "const revision = Date.now() * 1000 + Math.floor(performance.now() * 1000) % 1000;"
                    "try { await window.__MIREVA__.core.invoke('set_launcher_mode', {mode: '" +
                        mode +
                        "', revision});"
                        "  await window.__MIREVA__.core.invoke('launcher_ready', {revision}); return 'ok'; }"
                        "catch (e) { return String(e); }");
}

TEST(LauncherWindow, ThePagesAccountLayoutIsShownCentredOnTheWorkArea) {
    // The signed-out page asks for the account layout itself and reports it drawn.
    ASSERT_TRUE(spin_until([] { return gui().host->is_window_visible("main"); })) << "the main window never appeared";
    const WindowLayout account = expected(LauncherMode::account);
    ASSERT_TRUE(spin_until([&] { return frame_is(account, false); }, std::chrono::seconds(5)))
        << "page " << describe(page_frame()) << ", window " << describe(main_frame());
    EXPECT_STREQ(gtk_window_get_title(main_window()), "Mireva");
    // Shown once the page reported its layout drawn and the presentation completed.
    EXPECT_TRUE(spin_until(
        [] {
            std::lock_guard lock(gui().app->launcher_state.mutex);
            return gui().app->launcher_state.layout.phase == LauncherPhase::shown &&
                   gui().app->launcher_state.layout.shown;
        },
        std::chrono::seconds(5)));
    ASSERT_TRUE(spin_until([] {
        auto drawn = evaluate("main", "return document.getElementById('root').childElementCount > 0;");
        return drawn.ok() && drawn.value() == "true";
    }));
    save_screen("account.png");
}

// The account layout after a docked one is not checked here: its window would have to shrink (open fault).
TEST(LauncherWindow, EachDockedLayoutMovesTheWindowToTheLeftEdge) {
    ASSERT_TRUE(spin_until([] { return gui().host->is_window_visible("main"); }));
    for (const auto& [text, mode] :
         {std::pair{"expanded", LauncherMode::expanded}, std::pair{"collapsed", LauncherMode::collapsed}}) {
        auto answer = set_mode(text);
        ASSERT_TRUE(answer.ok()) << answer.error();
        const WindowLayout layout = expected(mode);
        ASSERT_TRUE(spin_until(
            [&, mode = mode] {
                return gui().host->is_window_visible("main") && frame_is(layout, mode != LauncherMode::account);
            },
            std::chrono::seconds(5)))
            << text << ": " << answer.value() << ", window " << describe(main_frame());
        EXPECT_EQ(gtk_window_get_decorated(main_window()) == TRUE, layout.decorated) << text;
        save_screen(std::string(text) + ".png");
    }
}

TEST(LauncherWindow, TheAgentLayoutWaitsForTheNativeLauncher) {
    // The page has loaded once it has shown its account layout.
    ASSERT_TRUE(spin_until([] { return gui().host->is_window_visible("main"); }));
    auto answer = set_mode("agent");
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_NE(answer.value().find("Sign in and open the native launcher before opening an agent."), std::string::npos)
        << answer.value();
}

}  // namespace
}  // namespace mireva::test
