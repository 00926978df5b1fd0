// The main window's launcher layouts on a 1920 x 1080 screen: each layout the page asks for moves and resizes
// the real window to its place on the work area, as the X server reports it (xdotool). The numbers are worked
// out by hand from the layout table at scale 1 (margin 12, reserve 36 for the centred layouts).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "account/auth_service.hpp"
#include "gui/gui_harness.hpp"
#include "handle/app.hpp"
#include "launcher/native_launcher_state.hpp"
#include "support/display_tools.hpp"
#include "support/x11_desktop.hpp"

namespace mireva::test {
namespace {

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << " at " << g.x << "," << g.y;
}

GtkWindow* main_window() { return static_cast<GtkWindow*>(gui().host->native_window("main")); }

// The main window's place and size as the X server has them.
Geometry x_geometry() {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_window()));
    if (window == nullptr) return {};
    const ToolRun run =
        run_display_tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(gdk_x11_window_get_xid(window))});
    if (!run.ok) return {};
    Geometry g;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// The page's own area: a presented layout's size is the page's, under the header bar.
Geometry page_size() {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(main_window()));
    return {0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
}

// Spins the loop for 100 ms at a time, up to 10 s (a move arrives at once on a server without a window
// manager, a resize once the page has been laid out again), until the condition holds.
bool settles(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        spin_until([] { return false; }, std::chrono::milliseconds(100));
        if (condition()) return true;
    }
    return false;
}

// The page as WebKit draws it (an X server without a compositor keeps no picture of a web view's content),
// saved under artifacts/launcher/.
void save_page(const std::string& name) {
    const char* configured = std::getenv("MIREVA_ARTIFACTS");
    const std::filesystem::path folder =
        (configured != nullptr && configured[0] != '\0' ? std::filesystem::path(configured)
                                                        : std::filesystem::path(MIREVA_SOURCE_DIR) / "artifacts") /
        "launcher";
    std::filesystem::create_directories(folder);
    struct Shot {
        cairo_surface_t* surface = nullptr;
        bool done = false;
    } shot;
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(main_window())));
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Shot*>(data);
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            s->done = true;
        },
        &shot);
    ASSERT_TRUE(spin_until([&] { return shot.done; }, std::chrono::seconds(10))) << name;
    ASSERT_NE(shot.surface, nullptr) << name;
    EXPECT_EQ(cairo_surface_write_to_png(shot.surface, (folder / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot.surface);
}

std::string set_mode(const std::string& mode) {
    auto answer = evaluate("main",
                           "const revision = Date.now() * 1000 + 500;"
                           "try { await window.__MIREVA__.core.invoke('set_launcher_mode', {mode: '" +
                               mode +
                               "', revision});"
                               "  if (['account', 'agent'].includes('" +
                               mode +
                               "'))"
                               "    await window.__MIREVA__.core.invoke('launcher_ready', {revision});"
                               "  return 'ok'; }"
                               "catch (e) { return String(e); }");
    return answer.ok() ? answer.value() : answer.error();
}

// The agent layout is offered only while the launcher panel holds a snapshot of this session.
void set_panel_active(bool active) {
    std::lock_guard lock(gui().app->native_launcher.mutex);
    if (active)
        gui().app->native_launcher.snapshot.emplace(gui().app->auth->session_epoch(), nlohmann::json::object());
    else
        gui().app->native_launcher.snapshot.reset();
}

TEST(LauncherScreen, EachLayoutTakesItsPlaceOnA1920By1080Screen) {
    ASSERT_TRUE(spin_until([] { return gui().host->is_window_visible("main"); })) << "the main window never appeared";
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    ASSERT_EQ(screen.width, 1920);
    ASSERT_EQ(screen.height, 1080);

    // A presented layout (account, agent) has its page at the layout's size; where it stands is the
    // presentation's placement (its memory of the window), not checked here. A docked layout has no
    // decorations, so the X window itself is at its place and size: 12 px from the left edge, centred
    // vertically.
    struct Step {
        const char* mode;
        bool panel;
        Geometry layout;
        bool docked;
    };
    const Step steps[] = {
        {"account", false, {720, 292, 480, 460}, false},  // the signed-out page asks for it itself
        {"agent", true, {680, 162, 560, 720}, false},    {"account", false, {720, 292, 480, 460}, false},
        {"expanded", false, {12, 240, 420, 600}, true},  {"collapsed", false, {12, 240, 76, 600}, true},
        {"expanded", false, {12, 240, 420, 600}, true},  {"account", false, {720, 292, 480, 460}, false},
    };
    bool first = true;
    int index = 0;
    for (const Step& step : steps) {
        if (!first) {
            set_panel_active(step.panel);
            EXPECT_EQ(set_mode(step.mode), "\"ok\"") << step.mode;
        }
        first = false;
        Geometry seen;
        const bool placed = settles([&] {
            seen = x_geometry();
            if (step.docked) return seen == step.layout;
            const Geometry page = page_size();
            return page.width == step.layout.width && page.height == step.layout.height &&
                   gui().host->is_window_visible("main");
        });
        EXPECT_TRUE(placed) << step.mode << ": window " << seen << ", page " << page_size();
        // What the window manager is told: a fixed layout is one size, its least and greatest the window's own;
        // the agent's can be resized; the agent's window is titled for it.
        const bool resizable = std::string(step.mode) == "agent";
        const std::string title = resizable ? "Mireva Agent" : "Mireva";
        ManagedWindow told;
        const bool as_told = settles([&] {
            seen = x_geometry();
            told = managed_window(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()),
                                  gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_window()))));
            const bool one_size = told.min_width == seen.width && told.max_width == seen.width &&
                                  told.min_height == seen.height && told.max_height == seen.height;
            const bool can_grow = told.max_width == 0 || told.max_width > told.min_width;
            return told.title == title && (resizable ? can_grow : one_size);
        });
        EXPECT_TRUE(as_told) << step.mode << ": \"" << told.title << "\", " << told.min_width << "x" << told.min_height
                             << " to " << told.max_width << "x" << told.max_height << ", window " << seen;
        EXPECT_TRUE(gui().host->is_window_visible("main")) << step.mode;
        save_page("screen-" + std::to_string(index++) + "-" + step.mode);
        EXPECT_EQ(gtk_window_get_decorated(main_window()) == TRUE, !step.docked) << step.mode;
        // A fixed layout offers no maximize button; the agent layout's header bar follows the desktop's.
        const gchar* buttons =
            gtk_header_bar_get_decoration_layout(GTK_HEADER_BAR(gtk_window_get_titlebar(main_window())));
        if (std::string(step.mode) == "agent")
            EXPECT_EQ(buttons, nullptr);
        else
            EXPECT_TRUE(buttons != nullptr && std::string(buttons).find("maximize") == std::string::npos) << step.mode;
    }
    set_panel_active(false);
}

}  // namespace
}  // namespace mireva::test
