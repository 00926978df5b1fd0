// The launcher panel's window on the desktops people run (xfwm4 with its compositor, mutter; also on the bare X
// server): over a wallpaper, the screen around what the panel draws stays the wallpaper's own, collapsed and
// expanded, and a click on the pill gives the search field the keyboard; the settings button's tooltip does not
// cover the menu it opens. Screenshots in artifacts/native, named after the desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.hpp"
#include "mireva_native.h"
#include "notch/notch_panel_gtk.hpp"
#include "support/display_tools.hpp"
#include "support/x11_desktop.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <gdk/gdkx.h>

#include <X11/Xatom.h>

namespace mireva::native::test {
namespace {

using mireva::test::ScreenRect;
using nlohmann::json;
using notch::shared_notch_controller;

std::vector<json> panel_actions;

void keep_action(const char* text) { panel_actions.push_back(json::parse(text)); }

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    mireva::test::run_tool(args);
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

std::string desktop_name() {
    const char* name = std::getenv("MIREVA_TEST_DESKTOP");
    return name != nullptr && *name != '\0' ? name : "bare";
}

ScreenRect root_rect_of(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    return {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The mapped popup windows of this process: menus and tooltips.
std::vector<GtkWidget*> mapped_popups(const char* type_name) {
    std::vector<GtkWidget*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* w = GTK_WIDGET(item->data);
        if (gtk_widget_get_mapped(w) && g_strcmp0(G_OBJECT_TYPE_NAME(w), type_name) == 0) found.push_back(w);
    }
    g_list_free(toplevels);
    return found;
}

// The panel's X windows on screen as the X server has them (what a window manager weighs other windows against).
std::vector<ScreenRect> viewable_x_windows(const std::vector<GtkWidget*>& windows) {
    std::vector<ScreenRect> found;
    for (GtkWidget* window : windows) {
        GdkWindow* gdk_window = gtk_widget_get_window(window);
        if (gdk_window == nullptr) continue;
        const Window xid = GDK_WINDOW_XID(gdk_window);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(x_display(), xid, &attributes) == 0 || attributes.map_state != IsViewable) continue;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(x_display(), xid, DefaultRootWindow(x_display()), 0, 0, &x, &y, &child);
        found.push_back({x, y, attributes.width, attributes.height});
    }
    return found;
}

bool inside(const ScreenRect& inner, const ScreenRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Switches the desktop's compositing manager off and on again as a person's settings change would, and leaves it as
// it found it: on the bare server xcompmgr comes and goes; xfwm4 switches its own compositor when its setting
// changes, which is asked for on the bus the window manager itself runs on (read from its process). mutter always
// composites: nothing to switch there.
class CompositingSwitch {
public:
    CompositingSwitch() {
        const std::string manager = mireva::test::window_manager_name(x_display());
        if (manager.empty()) {
            available_ = true;
        } else if (manager == "Xfwm4") {
            xfwm4_bus_ = window_manager_bus();
            available_ = !xfwm4_bus_.empty();
        }
        initially_ = gdk_screen_is_composited(gdk_screen_get_default());
    }
    ~CompositingSwitch() {
        if (available_ && composited() != initially_) set(initially_);
    }
    CompositingSwitch(const CompositingSwitch&) = delete;
    CompositingSwitch& operator=(const CompositingSwitch&) = delete;

    bool available() const { return available_; }
    static bool composited() { return gdk_screen_is_composited(gdk_screen_get_default()); }

    // Asks for the change; the screen's composited-changed notice then reaches the application.
    void set(bool on) {
        if (!xfwm4_bus_.empty()) {
            const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + xfwm4_bus_;
            mireva::test::run_tool({"env", bus, "xfconf-query", "-c", "xfwm4", "-p", "/general/use_compositing",
                                    "--create", "--type", "bool", "-s", on ? "true" : "false"});
        } else if (on) {
            compositor_.emplace();
        } else {
            compositor_.reset();
        }
    }

private:
    // The session bus of the window manager's process (_NET_WM_PID of its check window).
    static std::string window_manager_bus() {
        Display* x = x_display();
        const auto window_property = [x](Window window, const char* name, Atom type) -> std::optional<unsigned long> {
            Atom actual = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1, False, type, &actual, &format, &count,
                                   &after, &data) != Success ||
                data == nullptr) {
                return std::nullopt;
            }
            std::optional<unsigned long> value;
            if (count == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
            return value;
        };
        const auto check = window_property(DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        const auto pid = check ? window_property(*check, "_NET_WM_PID", XA_CARDINAL) : std::nullopt;
        if (!pid) return {};
        std::ifstream environment("/proc/" + std::to_string(*pid) + "/environ");
        std::string variable;
        while (std::getline(environment, variable, '\0')) {
            if (variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) return variable.substr(25);
        }
        return {};
    }

    bool available_ = false;
    bool initially_ = false;
    std::string xfwm4_bus_;
    std::optional<Compositor> compositor_;
};

class NotchPanelDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        panel_actions.clear();
        ASSERT_TRUE(wallpaper.wait_shown(10)) << "the wallpaper never showed";
    }
    void TearDown() override { mireva_notch_hide(); }

    void show(const std::string& file) {
        std::ifstream in(std::string(MIREVA_SOURCE_DIR) + "/tests/data/notch/" + file);
        json snapshot = json::parse(in);
        snapshot["revision"] = 1;
        ASSERT_TRUE(mireva_notch_update(snapshot.dump().c_str(), &keep_action));
        panel_window = notch::notch_panel_window();
        pill_window = notch::notch_pill_window();
        ASSERT_NE(panel_window, nullptr);
        ASSERT_NE(pill_window, nullptr);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(pill_window); }));
        settle();
    }
    // The motion has ended, the window of the form it ended in has drawn itself, and the window manager has taken
    // note of each window shown or hidden. A window manager lagging behind (on a busy machine, or while its
    // compositor starts) handles a click made meanwhile as part of the change before and loses it.
    void settle() {
        ASSERT_TRUE(run_until([] { return !notch::notch_panel_animating(); }, 5));
        if (!mireva::test::window_manager_name(x_display()).empty()) {
            const auto noted = [](GtkWidget* window) {
                GdkWindow* gdk_window = gtk_widget_get_window(window);
                const long state = gdk_window ? mireva::test::wm_state(x_display(), GDK_WINDOW_XID(gdk_window)) : 0;
                return (state == NormalState) == gtk_widget_get_mapped(window);
            };
            ASSERT_TRUE(run_until([&] { return noted(panel_window) && noted(pill_window); }))
                << "the window manager never took note of the panel's windows";
        }
        ASSERT_TRUE(wait_drawn(gtk_widget_get_mapped(panel_window) ? panel_window : pill_window));
    }
    static notch::NotchViewModel& model() { return shared_notch_controller().model(); }

    // A rect of screen coordinates (y upward from the primary monitor's bottom) on the root window.
    static ScreenRect on_root(const Rect& rect) {
        GdkRectangle primary{};
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        gdk_monitor_get_geometry(monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0), &primary);
        return {static_cast<int>(rect.x), static_cast<int>(primary.y + primary.height - rect.max_y()),
                static_cast<int>(rect.width), static_cast<int>(rect.height)};
    }
    // The outline of a form, and the host frame the expanded panel's window takes.
    ScreenRect outline_on_root(bool expanded) { return on_root(model().geometry().panel_rect(expanded)); }
    ScreenRect host_frame_on_root() { return on_root(model().geometry().host_frame); }

    // Every pixel of the host frame and of a 24-pixel band around it that lies away from the drawn outline (and its
    // own shadow, 8 points down and up to 14 wide) is the wallpaper's, on a screen that shows the outline in this
    // form: what the panel drew reaches the screen through a compositor a frame or more later, so the screen is read
    // until it shows both or the time is up.
    void expect_nothing_around(const ScreenRect& outline, const std::string& what) {
        const ScreenRect window = host_frame_on_root();
        const ScreenRect area{window.x - 24, std::max(0, window.y - 24), window.width + 48, window.height + 48};
        const ScreenRect drawn{outline.x - 12, outline.y - 12, outline.width + 24, outline.height + 28};
        bool has_picture = false, outline_shown = false;
        int changed = 0;
        std::ostringstream first;
        run_until([&] {
            const auto pixels = mireva::test::screen_pixels(x_display(), area);
            has_picture = pixels.has_value();
            if (!has_picture) return false;
            const auto at = [&](int rx, int ry) {
                return (*pixels)[static_cast<std::size_t>((ry - area.y) * area.width + rx - area.x)];
            };
            // Six points into the outline at half its height: the panel's black once this form is on screen.
            const std::uint32_t inside = at(outline.x + 6, outline.y + outline.height / 2);
            outline_shown = ((inside >> 16) & 0xff) < 40 && ((inside >> 8) & 0xff) < 40 && (inside & 0xff) < 40;
            changed = 0;
            first.str("");
            for (int ry = area.y; ry < area.y + area.height; ++ry) {
                for (int rx = area.x; rx < area.x + area.width; ++rx) {
                    if (drawn.contains(rx, ry)) continue;
                    const std::uint32_t seen = at(rx, ry);
                    const std::uint32_t own = mireva::test::Wallpaper::colour_at(rx, ry);
                    if (seen != own && changed++ == 0)
                        first << std::hex << seen << " instead of " << own << " at " << std::dec << rx << "," << ry;
                }
            }
            return outline_shown && changed == 0;
        });
        ASSERT_TRUE(has_picture) << "no picture of the screen";
        EXPECT_TRUE(outline_shown) << what << ": the screen never showed the outline " << outline;
        EXPECT_EQ(changed, 0) << what << ": " << first.str() << " (window " << window << ", outline " << outline << ")";
    }

    void save(const std::string& name, const ScreenRect& area) {
        GdkPixbuf* pixels =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(gdk_pixbuf_save(pixels, (artifacts_folder() / (name + "-" + desktop_name() + ".png")).c_str(),
                                    "png", nullptr, nullptr));
        g_object_unref(pixels);
    }

    // The search field has the keyboard: GTK's focus is in it and, on a desktop, the window manager has given the
    // panel's window the keyboard.
    bool search_has_keyboard() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(panel_window));
        const bool field = model().expanded() && model().editing() && focus != nullptr && GTK_IS_ENTRY(focus) &&
                           gtk_widget_has_focus(focus) && gtk_window_has_toplevel_focus(GTK_WINDOW(panel_window));
        if (!field || mireva::test::window_manager_name(x_display()).empty()) return field;
        GdkWindow* window = gtk_widget_get_window(panel_window);
        return window != nullptr && mireva::test::active_window(x_display()) == GDK_WINDOW_XID(window);
    }
    // Whether typed keys reach the search field: the panel asks to search for them.
    static bool searched_for(const std::string& query) {
        for (const json& action : panel_actions) {
            if (action["action"] == "search" && action["query"] == query) return true;
        }
        return false;
    }
    void click_pill() {
        const ScreenRect pill = outline_on_root(false);
        xdotool({"mousemove", std::to_string(pill.x + pill.width / 2), std::to_string(pill.y + pill.height / 2),
                 "click", "1"});
    }

    mireva::test::Wallpaper wallpaper{x_display()};
    GtkWidget* panel_window = nullptr;
    GtkWidget* pill_window = nullptr;
};

TEST_F(NotchPanelDesktop, TheScreenAroundTheDrawnPanelIsTheWallpapersAndAClickGivesItTheKeyboard) {
    show("basic.json");
    const ScreenRect window = host_frame_on_root();
    const ScreenRect shot{window.x - 40, 0, window.width + 80, window.y + window.height + 40};
    expect_nothing_around(outline_on_root(false), "collapsed");
    save("panel-collapsed", shot);

    const ScreenRect pill = outline_on_root(false);
    xdotool(
        {"mousemove", std::to_string(pill.x + pill.width / 2), std::to_string(pill.y + pill.height / 2), "click", "1"});
    GtkWidget* search = nullptr;
    ASSERT_TRUE(run_until([&] {
        search = gtk_window_get_focus(GTK_WINDOW(panel_window));
        return model().expanded() && model().editing() && search != nullptr && GTK_IS_ENTRY(search) &&
               gtk_widget_has_focus(search) && gtk_window_has_toplevel_focus(GTK_WINDOW(panel_window));
    })) << "expanded "
        << model().expanded() << " editing " << model().editing();
    if (!mireva::test::window_manager_name(x_display()).empty()) {
        EXPECT_TRUE(run_until([&] {
            return mireva::test::active_window(x_display()) == GDK_WINDOW_XID(gtk_widget_get_window(panel_window));
        })) << "the window manager did not give the panel the keyboard";
    }
    settle();
    expect_nothing_around(outline_on_root(true), "expanded");
    save("panel-expanded", shot);
    // Typed keys reach the search field.
    xdotool({"type", "--delay", "40", "ab"});
    ASSERT_TRUE(run_until([] {
        for (const json& action : panel_actions) {
            if (action["action"] == "search") return action["query"] == "ab";
        }
        return false;
    }));
}

// A window manager keeps the panel above the windows below it and weighs them against its windows: a window it
// thinks covered may be refused the keyboard (mutter). Collapsed, the panel's one window on screen is the pill and
// its shadow, centred 6 points below the work area's top; expanded a window holds the whole outline; collapsed
// again only the pill's is left. The pill's place never shows the wallpaper on the way.
TEST_F(NotchPanelDesktop, CollapsedItsOnlyWindowIsThePillsAndTheExpandedOutlineHasAWindowOfItsOwn) {
    GdkRectangle work_area{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    gdk_monitor_get_workarea(monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0), &work_area);
    // The pointer away from the pill, which it would open by resting there.
    const std::string away_x = std::to_string(work_area.x + 40);
    const std::string away_y = std::to_string(work_area.y + work_area.height - 40);
    xdotool({"mousemove", away_x, away_y});
    show("basic.json");
    // The pill's shadow reaches 3 pixels around it and 8 more below.
    const auto expect_collapsed_window = [&](const std::string& when) {
        const ScreenRect pill = outline_on_root(false);
        const auto windows = viewable_x_windows({panel_window, pill_window});
        ASSERT_EQ(windows.size(), 1u) << when << ": not one window of the panel on screen";
        const ScreenRect window = windows[0];
        const ScreenRect allowed{pill.x - 3, pill.y, pill.width + 6, pill.height + 8 + 3};
        EXPECT_TRUE(inside(pill, window)) << when << ": the window " << window << " cuts the pill " << pill;
        EXPECT_TRUE(inside(window, allowed))
            << when << ": the window " << window << " is larger than the pill " << pill << " and its shadow";
        EXPECT_EQ(pill.y, work_area.y + 6) << when;
        EXPECT_EQ(window.x * 2 + window.width, work_area.x * 2 + work_area.width) << when << ": not centred";
    };
    expect_collapsed_window("shown");
    expect_nothing_around(outline_on_root(false), "collapsed");
    const ScreenRect shot{work_area.x + work_area.width / 2 - 600, 0, 1200, 400};
    save("panel-window-collapsed", shot);

    // While the window changes its size the pill's place never shows the wallpaper, as it would for a frame
    // drawn or shaped for the window's other size: looked at on every turn of the main loop through the motion.
    const ScreenRect pill = outline_on_root(false);
    const std::vector<std::pair<int, int>> pill_points{{pill.x + 6, pill.y + pill.height / 2},
                                                       {pill.x + pill.width - 7, pill.y + pill.height / 2},
                                                       {pill.x + pill.width / 2, pill.y + pill.height - 4}};
    int looks = 0;
    std::vector<std::string> gaps;
    const auto look_at_pill = [&] {
        for (const auto& [x, y] : pill_points) {
            const auto seen = mireva::test::screen_pixels(x_display(), {x, y, 1, 1});
            if (!seen) continue;
            ++looks;
            if ((*seen)[0] == mireva::test::Wallpaper::colour_at(x, y) && gaps.size() < 5)
                gaps.push_back(std::to_string(x) + "," + std::to_string(y) + " after " + std::to_string(looks));
        }
    };
    const auto watch_motion = [&](bool expanded) {
        return run_until([&] {
            look_at_pill();
            return model().expanded() == expanded && !notch::notch_panel_animating();
        });
    };
    xdotool(
        {"mousemove", std::to_string(pill.x + pill.width / 2), std::to_string(pill.y + pill.height / 2), "click", "1"});
    ASSERT_TRUE(watch_motion(true));
    settle();
    bool holds_outline = false;
    for (const ScreenRect& window : viewable_x_windows({panel_window, pill_window}))
        holds_outline = holds_outline || inside(outline_on_root(true), window);
    EXPECT_TRUE(holds_outline) << "no window of the panel holds the expanded outline " << outline_on_root(true);
    expect_nothing_around(outline_on_root(true), "expanded");
    save("panel-window-expanded", shot);

    // A click elsewhere collapses it; at rest the window is the pill's again.
    xdotool({"mousemove", away_x, away_y, "click", "1"});
    ASSERT_TRUE(watch_motion(false));
    settle();
    EXPECT_GT(looks, 3 * 10) << "the motion was hardly looked at";
    EXPECT_TRUE(gaps.empty()) << "the wallpaper showed at the pill's place: " << ::testing::PrintToString(gaps);
    expect_collapsed_window("collapsed again");
    expect_nothing_around(outline_on_root(false), "collapsed again");
    save("panel-window-collapsed-again", shot);
}

TEST_F(NotchPanelDesktop, TheSettingsTooltipDoesNotCoverTheMenuItOpens) {
    notch::set_notch_settings_menu_factory([] {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("About Mireva"));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Log Out"));
        gtk_widget_show_all(menu);
        return menu;
    });
    show("basic.json");
    const ScreenRect pill = outline_on_root(false);
    xdotool(
        {"mousemove", std::to_string(pill.x + pill.width / 2), std::to_string(pill.y + pill.height / 2), "click", "1"});
    ASSERT_TRUE(run_until([&] { return model().expanded(); }));
    settle();
    GtkWidget* gear = find_named(panel_window, "Settings");
    ASSERT_NE(gear, nullptr);
    const ScreenRect button = root_rect_of(gear);
    // A person rests the pointer on the gear until its tooltip shows, then clicks it.
    xdotool({"mousemove", std::to_string(button.x + button.width / 2), std::to_string(button.y + button.height / 2)});
    ASSERT_TRUE(run_until([] { return !mapped_popups("GtkTooltipWindow").empty(); }, 5)) << "no tooltip on the gear";
    xdotool({"click", "1"});
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(run_until([&] {
        for (GtkWidget* popup : mapped_popups("GtkWindow")) {
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(popup));
            if (child != nullptr && GTK_IS_MENU(child)) menu = child;
        }
        return menu != nullptr && model().settings_open();
    }));
    ASSERT_TRUE(wait_drawn(gtk_widget_get_toplevel(menu)));
    // No tooltip lies over the menu, and none can come back there while the pointer stays on the gear: the gear
    // has no tooltip while its menu is open.
    const ScreenRect visible_menu = root_rect_of(menu);
    for (GtkWidget* tooltip : mapped_popups("GtkTooltipWindow")) {
        EXPECT_FALSE(overlap(root_rect_of(tooltip), visible_menu))
            << "the tooltip " << root_rect_of(tooltip) << " lies over the menu " << visible_menu;
    }
    EXPECT_FALSE(gtk_widget_get_has_tooltip(gear)) << "the gear's tooltip can come back over its open menu";
    save("panel-settings-menu", {button.x - 300, 0, 600, button.y + 200});
    xdotool({"key", "Escape"});
    ASSERT_TRUE(run_until([&] { return !model().settings_open(); }));
    EXPECT_TRUE(gtk_widget_get_has_tooltip(gear)) << "the gear's tooltip is back once the menu closed";
    notch::set_notch_settings_menu_factory({});
}

// Closing, the panel loses the keyboard; a busy loop can handle the click that opens it again before it gets to that
// loss. The click's request for the keyboard decides: the search field gets it and keeps it.
TEST_F(NotchPanelDesktop, AClickHandledBeforeAnEarlierLossOfTheKeyboardGivesTheSearchFieldTheKeyboard) {
    show("basic.json");
    click_pill();
    ASSERT_TRUE(run_until([&] { return search_has_keyboard(); })) << "the first opening did not get the keyboard";
    settle();
    xdotool({"key", "Escape"});
    ASSERT_TRUE(run_until([&] { return !model().expanded(); }));
    settle();

    // The loss reaches the panel, and the click is made, before the loop turns again: both wait in its queue.
    GdkWindow* panel = gtk_widget_get_window(panel_window);
    ASSERT_NE(panel, nullptr);
    GdkEvent* loss = gdk_event_new(GDK_FOCUS_CHANGE);
    loss->focus_change.window = GDK_WINDOW(g_object_ref(panel));
    loss->focus_change.send_event = TRUE;
    loss->focus_change.in = FALSE;
    gtk_widget_send_focus_change(panel_window, loss);
    gdk_event_free(loss);
    click_pill();
    EXPECT_TRUE(run_until([&] { return search_has_keyboard(); }))
        << "expanded " << model().expanded() << " editing " << model().editing();
    // Kept: typed keys reach the field.
    panel_actions.clear();
    xdotool({"type", "--delay", "40", "ab"});
    EXPECT_TRUE(run_until([] { return searched_for("ab"); })) << "the typed keys did not reach the search field";
}

// The desktop's compositing manager goes while the person types in the panel, and comes back while they open it
// again: the panel's windows are made anew for each change, and each time the search field has the keyboard.
TEST_F(NotchPanelDesktop, AfterTheCompositorChangedTheSearchFieldGetsTheKeyboard) {
    CompositingSwitch compositing;
    if (!compositing.available()) GTEST_SKIP() << "this desktop's compositing cannot be switched";
    show("basic.json");
    click_pill();
    ASSERT_TRUE(run_until([&] { return search_has_keyboard(); })) << "the first opening did not get the keyboard";
    settle();

    const bool composited = CompositingSwitch::composited();
    for (const bool on : {!composited, composited}) {
        const std::string change = on ? "compositor started" : "compositor stopped";
        compositing.set(on);
        ASSERT_TRUE(run_until([&] { return CompositingSwitch::composited() == on; })) << change;
        // Typing on: the field keeps the keyboard, in the window made anew.
        EXPECT_TRUE(run_until([&] { return search_has_keyboard(); }))
            << change << ": expanded " << model().expanded() << " editing " << model().editing()
            << ", the window manager's active " << mireva::test::active_window(x_display());
        settle();
        // Closed with Escape and opened again with a click, the field takes the keyboard again.
        xdotool({"key", "Escape"});
        ASSERT_TRUE(run_until([&] { return !model().expanded(); })) << change;
        settle();
        click_pill();
        EXPECT_TRUE(run_until([&] { return search_has_keyboard(); }))
            << change << ", opened again: expanded " << model().expanded() << " editing " << model().editing()
            << ", the window manager's active " << mireva::test::active_window(x_display());
        settle();
    }
    panel_actions.clear();
    xdotool({"type", "--delay", "40", "ab"});
    EXPECT_TRUE(run_until([] { return searched_for("ab"); })) << "the typed keys did not reach the search field";
    const ScreenRect window = host_frame_on_root();
    save("panel-after-compositor-change", {window.x - 40, 0, window.width + 80, window.height + 40});
}

// The card row with a card on each side of the selected one, each with two lines of description: the paging
// buttons at the row's ends lie over the side cards, whose text never shows under a button or in the gap beside
// it (around the button, and inside its circle between the arrow and the ring, only the panel and the button's
// own fill show).
TEST_F(NotchPanelDesktop, ThePagingButtonsNeverCoverCardText) {
    json snapshot = json::parse(std::ifstream(std::string(MIREVA_SOURCE_DIR) + "/tests/data/notch/basic.json"));
    snapshot["apps"] = json::array();
    for (const char* name : {"Team's roadmap", "Sales pipeline", "Hiring plan"}) {
        snapshot["apps"].push_back(
            {{"id", std::string("fennelwick-") + name},
             {"name", name},
             {"starred", false},
             {"launchable", true},
             {"description", "Plan the team's roadmap for every quarter with the whole studio, side by side."}});
    }
    snapshot["revision"] = 1;
    ASSERT_TRUE(mireva_notch_update(snapshot.dump().c_str(), &keep_action));
    panel_window = notch::notch_panel_window();
    pill_window = notch::notch_pill_window();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(pill_window); }));
    settle();
    click_pill();
    ASSERT_TRUE(run_until([&] { return model().expanded(); }));
    model().move_selection(+1);
    ASSERT_EQ(model().selected(), 1);
    settle();
    // The scroll to the middle card eases over 0.22 s: until the card stands in the middle of the panel.
    GtkWidget* middle = nullptr;
    ASSERT_TRUE(run_until([&] {
        middle = find_named(panel_window, "Sales pipeline");
        if (middle == nullptr) return false;
        const ScreenRect card = root_rect_of(middle);
        const ScreenRect outline = outline_on_root(true);
        return std::abs(card.x * 2 + card.width - (outline.x * 2 + outline.width)) <= 2;
    }));
    ASSERT_TRUE(wait_drawn(panel_window));
    const ScreenRect outline = outline_on_root(true);

    for (const char* name : {"Previous Fennelwick", "Next Fennelwick"}) {
        GtkWidget* button = find_named(panel_window, name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(gtk_widget_get_mapped(button)) << name << " is not shown";
        const ScreenRect box = root_rect_of(button);
        // The side card lies under the button: its text would show here.
        const bool left = box.x * 2 + box.width < outline.x * 2 + outline.width;
        const ScreenRect area{box.x - 8, box.y, box.width + 16, box.height};
        const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
        bool seen_picture = false;
        int bright = 0;
        std::ostringstream first;
        // What the panel drew reaches the screen through a compositor a frame or more later.
        run_until(
            [&] {
                const auto pixels = mireva::test::screen_pixels(x_display(), area);
                seen_picture = pixels.has_value();
                if (!seen_picture) return false;
                bright = 0;
                first.str("");
                for (int ry = area.y; ry < area.y + area.height; ++ry) {
                    for (int rx = area.x; rx < area.x + area.width; ++rx) {
                        const double d = std::hypot(rx + 0.5 - cx, ry + 0.5 - cy);
                        // The arrow itself, and the ring the button is drawn with.
                        if (d < 11 || (d > 15 && d < 19 && box.contains(rx, ry))) continue;
                        const std::uint32_t c =
                            (*pixels)[static_cast<std::size_t>((ry - area.y) * area.width + rx - area.x)];
                        const int brightest = std::max({(c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff});
                        if (brightest >= 48 && bright++ == 0)
                            first << std::hex << c << std::dec << " at " << rx << "," << ry;
                    }
                }
                return bright == 0;
            },
            3);
        ASSERT_TRUE(seen_picture);
        EXPECT_EQ(bright, 0) << name << " (" << (left ? "left" : "right") << ", " << box
                             << "): card text shows under or beside it, first " << first.str();
    }
    save("panel-carousel-paging", {outline.x - 20, outline.y - 10, outline.width + 40, outline.height + 20});
}

}  // namespace
}  // namespace mireva::native::test
