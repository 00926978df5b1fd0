// The launcher panel's real window under Xvfb, driven through the entry points and with real input (xdotool
// goes through XTest, so the panel's XInput 2 monitor sees it as it sees a person's mouse). Without a
// compositor the panel's shape is its outline; one test runs xcompmgr for the drawn, transparent path.
// Pixel samples, not golden images: fonts differ between machines.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/scheduler.hpp"
#include "gui_support.hpp"
#include "mireva_native.h"
#include "notch/notch_panel_gtk.hpp"
#include "support/display_tools.hpp"

// Last: Xlib's macros (None, Bool, Status) break the headers above.
#include <gdk/gdkx.h>

namespace mireva::native::test {
namespace {

using nlohmann::json;
using notch::shared_notch_controller;

std::vector<json> actions;

void record_action(const char* text) { actions.push_back(json::parse(text)); }

json snapshot_file(const std::string& name) {
    std::ifstream file(std::string(MIREVA_SOURCE_DIR) + "/tests/data/notch/" + name);
    return json::parse(file);
}

using mireva::test::run_tool;

void click_at(int x, int y) { run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

// Runs the main loop until the events the display has already sent this process (those of the tools run_tool
// waited for among them) have been handled, and then until the panel's delayed work due within `delay` from
// there has had its turn: a task of the same scheduler that falls due later runs after it on the same loop,
// however slow the machine. For showing that something did NOT happen.
void run_past(std::chrono::milliseconds delay) {
    ASSERT_TRUE(run_until([] { return !gdk_events_pending(); })) << "the display's events never ran out";
    bool reached = false;
    const auto marker = main_loop_scheduler().schedule(delay + std::chrono::milliseconds(1), [&] { reached = true; });
    ASSERT_TRUE(run_until([&] { return reached; }, 30)) << "the main loop did not get that far";
}

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
};

Rgb pixel_at(int x, int y) {
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (pixels == nullptr) return {};
    const guchar* p = gdk_pixbuf_get_pixels(pixels);
    const Rgb rgb{p[0], p[1], p[2]};
    g_object_unref(pixels);
    return rgb;
}

bool dark(Rgb c) { return c.r < 40 && c.g < 40 && c.b < 40; }

void save_root(const std::string& name, int x, int y, int width, int height) {
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    ASSERT_NE(pixels, nullptr);
    const std::string path = (artifacts_folder() / name).string();
    EXPECT_TRUE(gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);
}

// The menu on screen (in its pop-up window), or none; a tooltip's pop-up does not count.
GtkWidget* mapped_menu() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWidget* w = GTK_WIDGET(item->data);
        GtkWidget* child = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        if (gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(w) &&
            GTK_IS_MENU(child))
            found = child;
    }
    g_list_free(toplevels);
    return found;
}

GdkRectangle root_rect(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    return {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

class NotchPanelGui : public ::testing::Test {
protected:
    void SetUp() override {
        actions.clear();
        // A grey desktop, so the panel's black shows against it.
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XSetWindowBackground(x, DefaultRootWindow(x), 0x808080);
        XClearWindow(x, DefaultRootWindow(x));
        XSync(x, False);
        background = pixel_at(20, 880);
        ASSERT_EQ(background, (Rgb{128, 128, 128}));
    }
    void TearDown() override {
        mireva_notch_hide();
        compositor.reset();
    }

    void show(json snapshot) {
        snapshot["revision"] = ++revision;
        ASSERT_TRUE(mireva_notch_update(snapshot.dump().c_str(), &record_action));
        window = notch::notch_panel_window();
        pill = notch::notch_pill_window();
        ASSERT_NE(window, nullptr);
        ASSERT_NE(pill, nullptr);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(pill); }));
        ASSERT_TRUE(wait_drawn(pill));
    }
    notch::NotchViewModel& model() { return shared_notch_controller().model(); }
    // The panel's window that shows its form: the host frame's while it is on screen, else the pill's.
    GtkWidget* shown_window() const { return gtk_widget_get_mapped(window) ? window : pill; }

    void expand_by_click() {
        click_at(720, 20);
        ASSERT_TRUE(run_until([&] { return model().expanded() && model().editing() && search_has_keyboard(); }))
            << "expanded " << model().expanded() << " editing " << model().editing();
        settle();
    }
    // Until the outline has reached the model's form (the spring takes about half a second) and is drawn.
    void settle() {
        ASSERT_TRUE(run_until([] { return !notch::notch_panel_animating(); }, 5));
        ASSERT_TRUE(wait_drawn(shown_window()));
    }
    // A person's click on the settings button, where it rests.
    void click_gear() {
        GtkWidget* gear = find_named(window, "Settings");
        ASSERT_NE(gear, nullptr);
        const GdkRectangle button = root_rect(gear);
        click_at(button.x + button.width / 2, button.y + button.height / 2);
    }
    bool search_has_keyboard() const {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        return focus != nullptr && GTK_IS_ENTRY(focus) && gtk_widget_has_focus(focus) &&
               gtk_window_has_toplevel_focus(GTK_WINDOW(window));
    }
    std::vector<json> actions_named(const std::string& name) const {
        std::vector<json> found;
        for (const json& a : actions) {
            if (a["action"] == name) found.push_back(a);
        }
        return found;
    }
    void start_compositor() {
        compositor.emplace();
        ASSERT_TRUE(compositor->started()) << "xcompmgr did not start compositing";
    }

    GtkWidget* window = nullptr;
    GtkWidget* pill = nullptr;
    Rgb background;
    std::uint64_t revision = 0;
    std::optional<Compositor> compositor;
};

TEST(NotchEntryPoints, OffTheMainThreadTheyRefuseAndTouchNothing) {
    const std::string text = snapshot_file("basic.json").dump();
    bool updated = true;
    std::thread([&] {
        updated = mireva_notch_update(text.c_str(), &record_action);
        mireva_notch_set_update("1.2.3", nullptr);
        mireva_notch_show();
        mireva_notch_hide();
    }).join();
    EXPECT_FALSE(updated);
    EXPECT_EQ(notch::notch_panel_window(), nullptr) << "no panel was made for a refused call";
    // On the main thread, text that is not a snapshot is refused without putting the panel up.
    EXPECT_FALSE(mireva_notch_update(nullptr, &record_action));
    EXPECT_FALSE(mireva_notch_update("{\"revision\":1}", &record_action));
    GtkWidget* window = notch::notch_panel_window();
    EXPECT_TRUE(window == nullptr || !gtk_widget_get_visible(window));
    EXPECT_FALSE(shared_notch_controller().active());
}

TEST_F(NotchPanelGui, PillExpandsOnClickStaysWhileEditingAndCollapsesOnAClickElsewhere) {
    show(snapshot_file("basic.json"));
    // The pill is 64 x 34 at (688, 6) on a 1440 x 900 screen without a work-area strut. Its window holds it and
    // its shadow (3 pixels around it, 8 more below); the host frame's 1056 x 320 window is not on screen.
    EXPECT_FALSE(gtk_widget_get_mapped(window));
    const GdkRectangle frame = root_rect(pill);
    EXPECT_EQ(frame.x, 685);
    EXPECT_EQ(frame.y, 6);
    EXPECT_EQ(frame.width, 70);
    EXPECT_EQ(frame.height, 45);
    EXPECT_TRUE(dark(pixel_at(694, 23))) << "6 points in from the pill's left end";
    EXPECT_EQ(pixel_at(720, 60), background) << "below the pill the desktop shows";
    EXPECT_EQ(pixel_at(300, 100), background) << "the collapsed window's shape is only the pill";
    save_root("notch-collapsed.png", 192, 0, 1056, 340);

    expand_by_click();
    GtkWidget* gear = find_named(window, "Settings");
    ASSERT_NE(gear, nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(gear));
    GtkWidget* agent = find_named(window, "Ask agent for Alpha Board");
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(agent));
    EXPECT_EQ(gtk_widget_get_opacity(agent), 1);
    EXPECT_TRUE(dark(pixel_at(192 + 16 + 10, 6 + 150)));
    EXPECT_EQ(pixel_at(200, 100), background) << "outside the expanded outline";
    save_root("notch-expanded.png", 192, 0, 1056, 340);

    // Leaving keeps the panel open while the search field is being edited: past the close delay that the leave
    // started.
    run_tool({"xdotool", "mousemove", "50", "800"});
    ASSERT_TRUE(run_until([&] { return !model().pointer_inside(); })) << "the panel never saw the pointer leave";
    ASSERT_NO_FATAL_FAILURE(run_past(notch::kCloseDelay));
    EXPECT_TRUE(model().expanded());

    click_at(50, 800);
    ASSERT_TRUE(run_until([&] { return !model().expanded(); }));
    EXPECT_FALSE(model().editing());
    settle();
    EXPECT_EQ(pixel_at(300, 100), background);
    EXPECT_TRUE(dark(pixel_at(694, 23)));
}

TEST_F(NotchPanelGui, HoverExpandsWithoutTheKeyboardAndLeavingCollapses) {
    show(snapshot_file("basic.json"));
    run_tool({"xdotool", "mousemove", "720", "20"});
    ASSERT_TRUE(run_until([&] { return model().expanded(); })) << "the pointer resting on the pill expands it";
    EXPECT_FALSE(model().editing());
    EXPECT_FALSE(search_has_keyboard());
    run_tool({"xdotool", "mousemove", "700", "700"});
    ASSERT_TRUE(run_until([&] { return !model().expanded(); })) << "leaving an idle panel collapses it";
}

TEST_F(NotchPanelGui, EscapeCollapsesAndGivesTheKeyboardBack) {
    show(snapshot_file("basic.json"));
    expand_by_click();
    run_tool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(run_until([&] { return !model().expanded(); }));
    EXPECT_FALSE(model().editing());
    ASSERT_TRUE(run_until([&] { return !gtk_window_has_toplevel_focus(GTK_WINDOW(window)); }));
    // Keys typed now are not the panel's: past the search pause that a typed key would start.
    run_tool({"xdotool", "type", "zz"});
    ASSERT_NO_FATAL_FAILURE(run_past(notch::kSearchDelay));
    EXPECT_EQ(model().search(), "");
    EXPECT_TRUE(actions_named("search").empty());
}

TEST_F(NotchPanelGui, DownDownReturnLaunchesTheSecondLaunchableAppAfterTheSelected) {
    show(snapshot_file("basic.json"));
    expand_by_click();
    // Alpha Board (starred) is selected; Customer Notes cannot be opened, so the second Down lands on Desk Booking.
    run_tool({"xdotool", "key", "Down", "Down", "Return"});
    ASSERT_TRUE(run_until([&] { return !actions_named("launch").empty(); }));
    const json launch = actions_named("launch").front();
    EXPECT_EQ(launch["fennelwickId"], "fennelwick-desk");
    EXPECT_EQ(launch["sessionEpoch"], 1);
    EXPECT_EQ(model().launching_id(), "fennelwick-desk");
    ASSERT_TRUE(wait_drawn(shown_window()));
    save_root("notch-launching.png", 192, 0, 1056, 340);
}

// How many searches the pause lets through depends on how fast the keys arrive (the virtual-time tests pin
// the pause itself); what the user typed is what the last search asks for.
TEST_F(NotchPanelGui, TypingSendsTheTypedTextAsASearchAfterThePause) {
    show(snapshot_file("basic.json"));
    expand_by_click();
    run_tool({"xdotool", "type", "--delay", "40", "ab"});
    ASSERT_TRUE(run_until([&] {
        const auto searches = actions_named("search");
        return !searches.empty() && searches.back()["query"] == "ab";
    })) << actions_named("search").size()
        << " searches";
    for (const auto& search : actions_named("search")) EXPECT_TRUE(search["query"] == "a" || search["query"] == "ab");
    EXPECT_EQ(model().search(), "ab");
}

TEST_F(NotchPanelGui, CarouselCentresTheSelectedCardAndAClickLaunchesIt) {
    show(snapshot_file("many.json"));
    expand_by_click();
    for (int i = 0; i < 4; ++i) run_tool({"xdotool", "key", "Right"});
    ASSERT_TRUE(run_until([&] { return model().selected() == 4; })) << model().selected();
    const std::string name = model().visible_apps()[4].name;
    GtkWidget* card = nullptr;
    // The scroll eases over 0.22 s; the card's centre reaches the panel's centre (x 720 on screen).
    ASSERT_TRUE(run_until([&] {
        card = find_named(window, name);
        if (card == nullptr) return false;
        const GdkRectangle r = root_rect(card);
        return std::abs(r.x + r.width / 2 - 720) <= 1;
    })) << name;
    ASSERT_TRUE(wait_drawn(shown_window()));
    save_root("notch-carousel.png", 192, 0, 1056, 340);

    // A click on the card showing at the left launches that one (the one at the right cannot be opened).
    ASSERT_FALSE(model().visible_apps()[5].launchable);
    const std::string neighbour = model().visible_apps()[3].name;
    GtkWidget* previous = find_named(window, neighbour + ", starred");
    ASSERT_NE(previous, nullptr);
    const GdkRectangle r = root_rect(previous);
    ASSERT_GT(r.x + r.width - 30, 192 + 16 + 70) << "the neighbour shows at the left edge";
    click_at(r.x + r.width - 30, r.y + r.height / 2);
    ASSERT_TRUE(run_until([&] { return !actions_named("launch").empty(); }));
    EXPECT_EQ(actions_named("launch").front()["fennelwickId"], model().visible_apps()[3].id);
}

TEST_F(NotchPanelGui, SettingsButtonOpensTheMenuFourPointsBelowIt) {
    notch::set_notch_settings_menu_factory([] {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Account"));
        gtk_widget_show_all(menu);
        return menu;
    });
    show(snapshot_file("basic.json"));
    expand_by_click();
    GtkWidget* gear = find_named(window, "Settings");
    ASSERT_NE(gear, nullptr);
    const GdkRectangle button = root_rect(gear);
    click_gear();
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(run_until([&] { return (menu = mapped_menu()) != nullptr && model().settings_open(); }));
    GtkWidget* menu_window = gtk_widget_get_toplevel(menu);
    ASSERT_TRUE(wait_drawn(menu_window));
    int mx = 0;
    int my = 0;
    gdk_window_get_origin(gtk_widget_get_window(menu_window), &mx, &my);
    // The menu's own margin (the theme's shadow room) sits between its window edge and its visible edge.
    const GdkRectangle visible = root_rect(menu);
    EXPECT_NEAR(visible.y, button.y + button.height + 4, 2);
    EXPECT_NEAR(visible.x, button.x, 2);
    save_root("notch-settings-menu.png", 0, 0, 1440, 400);

    // Escape belongs to the menu while it is open: the panel stays.
    run_tool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(run_until([&] { return !model().settings_open(); }));
    EXPECT_TRUE(model().expanded());
    notch::set_notch_settings_menu_factory({});
}

// The application's menu, handed over through the entry point: a chosen item carries out its action even
// though the menu reports its end (and the panel lets it go) before the item is activated.
int chosen_items = 0;
void* account_menu() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* item = gtk_menu_item_new_with_label("Log Out");
    gtk_widget_set_name(item, "account-item");
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { ++chosen_items; }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show_all(menu);
    return menu;
}

TEST_F(NotchPanelGui, AnItemChosenInTheSettingsMenuCarriesOutItsAction) {
    chosen_items = 0;
    mireva_notch_set_settings_menu_provider(&account_menu);
    show(snapshot_file("basic.json"));
    expand_by_click();
    click_gear();
    GtkWidget* menu = nullptr;
    ASSERT_TRUE(run_until([&] { return (menu = mapped_menu()) != nullptr && model().settings_open(); }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    ASSERT_NE(items, nullptr);
    GtkWidget* item = GTK_WIDGET(items->data);
    g_list_free(items);
    EXPECT_STREQ(gtk_widget_get_name(item), "account-item");
    // As a click does: the menu shell is deactivated first, then the item activated.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), item, TRUE);
    EXPECT_EQ(chosen_items, 1);
    ASSERT_TRUE(run_until([&] { return !model().settings_open(); }));
    mireva_notch_set_settings_menu_provider(nullptr);
}

TEST_F(NotchPanelGui, NoticeAndErrorOpenThePanelAndTryAgainAsksForARefresh) {
    show(snapshot_file("notice.json"));
    ASSERT_TRUE(run_until([&] { return model().expanded(); })) << "a new notice asks for attention";
    ASSERT_NE(find_named(window, "Dismiss notice"), nullptr);
    settle();
    save_root("notch-notice.png", 192, 0, 1056, 340);

    show(snapshot_file("error.json"));
    GtkWidget* again = nullptr;
    ASSERT_TRUE(run_until([&] { return (again = find_named(window, "Try again")) != nullptr; }));
    EXPECT_EQ(find_named(window, "Dismiss notice"), nullptr) << "an error shows alone";
    ASSERT_TRUE(wait_drawn(shown_window()));
    save_root("notch-error.png", 192, 0, 1056, 340);
    const GdkRectangle r = root_rect(again);
    click_at(r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(run_until([&] { return !actions_named("refresh").empty(); }));
}

TEST_F(NotchPanelGui, WithACompositorThePanelDrawsOnAClearWindow) {
    start_compositor();
    show(snapshot_file("basic.json"));
    GdkVisual* visual = gtk_widget_get_visual(window);
    EXPECT_EQ(visual, gdk_screen_get_rgba_visual(gdk_screen_get_default()));
    ASSERT_TRUE(run_until([&] { return dark(pixel_at(694, 23)); }));
    EXPECT_EQ(pixel_at(300, 100), background) << "the window is clear around the pill";
    expand_by_click();
    ASSERT_TRUE(run_until([&] { return dark(pixel_at(192 + 16 + 10, 6 + 150)); }));
    EXPECT_EQ(pixel_at(194, 20), background) << "beside the outline, inside the window";
    save_root("notch-expanded-composited.png", 192, 0, 1056, 340);
}

// The mapped windows of this process with the given title.
int mapped_windows_titled(const std::string& title) {
    int count = 0;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(item->data));
        if (t != nullptr && title == t && gtk_widget_get_mapped(GTK_WIDGET(item->data))) ++count;
    }
    g_list_free(toplevels);
    return count;
}

TEST_F(NotchPanelGui, AWindowOpenedFromThePanelIsDrawnFromItAndThePanelCollapses) {
    start_compositor();
    show(snapshot_file("basic.json"));
    expand_by_click();
    // A new window gets the traced presentation only when it has the panel's anchor: without one it would
    // be shown once ready, with no overlay at all.
    const std::string key(64, 'e');
    const uint64_t token = mireva_launch_begin(key.c_str(), "Desk Booking");
    ASSERT_NE(token, 0u);
    EXPECT_FALSE(model().expanded()) << "taking the anchor collapses the panel";
    EXPECT_EQ(mapped_windows_titled("Mireva launch presentation"), 1)
        << "the overlay is shown as the presentation begins";
    // Hiding the panel ends every presentation drawn from it.
    mireva_notch_hide();
    EXPECT_TRUE(run_until([] { return mapped_windows_titled("Mireva launch presentation") == 0; }));

    // With the panel gone the next new window has no anchor and no overlay: a presentation makes and shows its
    // overlay while it begins.
    const uint64_t second = mireva_launch_begin(key.c_str(), "Desk Booking");
    ASSERT_NE(second, 0u);
    EXPECT_EQ(mapped_windows_titled("Mireva launch presentation"), 0);
    mireva_launch_cancel(second);
}

class NotchPanelGuiMotion : public NotchPanelGui {
protected:
    // Counts the frames of the motion in drawn_frames: what the host frame's window draws, once the X server has
    // it on screen, while its form is between the two. Until the window's map notice the panel counts as
    // animating while it waits for the window, with nothing moved yet.
    void count_frames() {
        on_screen = gtk_widget_get_mapped(window);
        handlers = {
            g_signal_connect_after(window, "draw",
                                   G_CALLBACK(+[](GtkWidget*, cairo_t*, NotchPanelGuiMotion* self) -> gboolean {
                                       if (self->on_screen && notch::notch_panel_animating()) ++self->drawn_frames;
                                       return FALSE;
                                   }),
                                   this),
            g_signal_connect_after(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, bool* shown) -> gboolean {
                                       *shown = true;
                                       return FALSE;
                                   }),
                                   &on_screen),
            g_signal_connect_after(window, "unmap-event",
                                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, bool* shown) -> gboolean {
                                       *shown = false;
                                       return FALSE;
                                   }),
                                   &on_screen)};
    }
    void TearDown() override {
        for (const gulong handler : handlers) g_signal_handler_disconnect(window, handler);
        NotchPanelGui::TearDown();
    }

    void round_trip(const std::string& name) {
        show(snapshot_file("basic.json"));
        settle();
        count_frames();
        EXPECT_EQ(pixel_at(300, 100), background);

        click_at(720, 20);
        ASSERT_TRUE(run_until([] { return notch::notch_panel_animating(); }, 5)) << "expanding is animated";
        // A frame on the way, for a person to look at (the spring's own values and how many frames it takes are
        // checked in the virtual-time unit tests; here only that frames in between were drawn at all).
        ASSERT_TRUE(run_until([&] { return drawn_frames >= 2 || !notch::notch_panel_animating(); }, 5));
        save_root("notch-" + name + "-expanding.png", 192, 0, 1056, 340);
        settle();
        EXPECT_GE(drawn_frames, 1) << "the frame clock drew nothing between the forms";
        EXPECT_TRUE(model().expanded());
        // The end form: the expanded outline, nothing of it beside.
        EXPECT_TRUE(dark(pixel_at(192 + 16 + 10, 6 + 150)));
        EXPECT_TRUE(dark(pixel_at(720, 6 + 280)));
        EXPECT_EQ(pixel_at(200, 100), background);
        save_root("notch-" + name + "-expanded-end.png", 192, 0, 1056, 340);

        drawn_frames = 0;
        click_at(50, 800);
        ASSERT_TRUE(run_until([] { return notch::notch_panel_animating(); }, 5)) << "collapsing is animated";
        settle();
        EXPECT_GE(drawn_frames, 1) << "the frame clock drew nothing between the forms";
        EXPECT_FALSE(model().expanded());
        EXPECT_TRUE(dark(pixel_at(694, 23)));
        EXPECT_EQ(pixel_at(300, 100), background);
        EXPECT_EQ(pixel_at(720, 60), background) << "below the pill the desktop shows again";
        save_root("notch-" + name + "-collapsed-end.png", 192, 0, 1056, 340);
    }

    int drawn_frames = 0;
    bool on_screen = false;
    std::vector<gulong> handlers;
};

TEST_F(NotchPanelGuiMotion, ExpandsAndCollapsesOverFramesToTheExactEndForms) { round_trip("shaped"); }

TEST_F(NotchPanelGuiMotion, WithACompositorTheDrawnOutlineAnimatesToTheEndForms) {
    start_compositor();
    round_trip("composited");
    EXPECT_EQ(pixel_at(194, 20), background) << "beside the outline, inside the window";
}

TEST_F(NotchPanelGuiMotion, ReducedMotionSwitchesFormsAtOnce) {
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    show(snapshot_file("basic.json"));
    count_frames();
    click_at(720, 20);
    // The expanded panel comes once its window is on screen, whole: no form between the two is ever on the screen
    // (the middle of the expanded outline dark while its bottom is not yet).
    int between = 0;
    ASSERT_TRUE(run_until([&] {
        if (dark(pixel_at(720, 6 + 150)) && !dark(pixel_at(720, 6 + 280))) ++between;
        return model().expanded() && !notch::notch_panel_animating();
    }));
    ASSERT_TRUE(wait_drawn(shown_window()));
    EXPECT_TRUE(dark(pixel_at(720, 6 + 280)));
    EXPECT_EQ(between, 0) << "a form between the collapsed and the expanded one was drawn";
    EXPECT_EQ(drawn_frames, 0) << "the expansion was animated";

    // Collapsing goes straight to the pill as well.
    click_at(50, 800);
    ASSERT_TRUE(run_until([&] { return !model().expanded() && !notch::notch_panel_animating(); }));
    ASSERT_TRUE(wait_drawn(pill));
    EXPECT_TRUE(dark(pixel_at(694, 23)));
    EXPECT_EQ(pixel_at(720, 60), background);
    EXPECT_EQ(drawn_frames, 0) << "the collapse was animated";
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

// The built cards under root: widgets styled as cards.
std::vector<GtkWidget*> built_cards(GtkWidget* root) {
    std::vector<GtkWidget*> found;
    if (gtk_style_context_has_class(gtk_widget_get_style_context(root), "notch-card")) found.push_back(root);
    if (GTK_IS_CONTAINER(root)) {
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) {
                auto* into = static_cast<std::vector<GtkWidget*>*>(data);
                const auto more = built_cards(child);
                into->insert(into->end(), more.begin(), more.end());
            },
            &found);
    }
    return found;
}

TEST_F(NotchPanelGui, CarouselBuildsOnlyTheCardsThatComeIntoView) {
    // Starred apps are never cut, so a long list of them reaches the carousel whole.
    json snapshot = snapshot_file("basic.json");
    snapshot["apps"] = json::array();
    constexpr int kApps = 60;
    for (int i = 0; i < kApps; ++i) {
        snapshot["apps"].push_back({{"id", "fennelwick-" + std::to_string(i)},
                                    {"name", "Board " + std::to_string(i)},
                                    {"starred", true},
                                    {"launchable", true}});
    }
    show(snapshot);
    expand_by_click();
    ASSERT_TRUE(run_until([&] { return find_named(window, "Board 0, starred") != nullptr; }));
    const auto first = built_cards(window);
    EXPECT_GE(first.size(), 2u) << "the centred card and its neighbour";
    EXPECT_LE(first.size(), 4u) << "what shows, and one card to spare on each side";
    // The row keeps its whole length, so scrolling and centring work as if every card were there.
    GtkWidget* scroller = gtk_widget_get_ancestor(first.front(), GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scroller, nullptr);
    GtkAdjustment* range = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
    const double padding = (1024 - 344) / 2.0;
    EXPECT_NEAR(gtk_adjustment_get_upper(range), 2 * padding + kApps * 344 + (kApps - 1) * 24, 2);

    for (int i = 0; i < 5; ++i) run_tool({"xdotool", "key", "Right"});
    GtkWidget* card = nullptr;
    ASSERT_TRUE(run_until([&] {
        card = find_named(window, "Board 5, starred");
        if (card == nullptr || model().selected() != 5) return false;
        const GdkRectangle r = root_rect(card);
        return std::abs(r.x + r.width / 2 - 720) <= 1;
    })) << "selected "
        << model().selected();
    const auto later = built_cards(window);
    EXPECT_LT(later.size(), 12u) << "only the cards the scroll passed were built";
    ASSERT_TRUE(wait_drawn(shown_window()));
    save_root("notch-carousel-lazy.png", 192, 0, 1056, 340);
    const GdkRectangle r = root_rect(card);
    click_at(r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(run_until([&] { return !actions_named("launch").empty(); }));
    EXPECT_EQ(actions_named("launch").front()["fennelwickId"], "fennelwick-5");
}

// The agent button is drawn at the opacity its state gives it, and no dimmer: fully when the agent can be
// asked, at 0.45 when not (the rule that dims other disabled buttons must not multiply with it). Sampled inside
// its padding, where only its gradient shows over the black panel, so the drawn green is its alpha.
TEST_F(NotchPanelGui, TheAgentButtonIsDrawnAtFullOpacityOrAtFortyFivePercent) {
    start_compositor();
    json snapshot = snapshot_file("basic.json");
    show(snapshot);
    expand_by_click();
    GtkWidget* agent = find_named(window, "Ask agent for Alpha Board");
    ASSERT_NE(agent, nullptr);
    const auto gradient_left = [&] {
        const GdkRectangle r = root_rect(agent);
        return pixel_at(r.x + 4, r.y + r.height / 2);
    };
    ASSERT_TRUE(gtk_widget_is_sensitive(agent));
    const Rgb full = gradient_left();
    EXPECT_NEAR(full.g, 240, 8) << "the gradient's first colour, undimmed";
    EXPECT_LT(full.r, 40);
    save_root("notch-agent-enabled.png", 192, 0, 1056, 340);

    // Busy: the agent cannot be asked.
    snapshot["busy"] = true;
    show(snapshot);
    ASSERT_TRUE(run_until([&] { return !gtk_widget_is_sensitive(agent); }));
    ASSERT_TRUE(wait_drawn(shown_window()));
    Rgb dim;
    ASSERT_TRUE(run_until([&] { return (dim = gradient_left()).g < full.g - 20; }));
    EXPECT_NEAR(static_cast<double>(dim.g) / full.g, 0.45, 0.04) << dim.g << " of " << full.g;
    save_root("notch-agent-disabled.png", 192, 0, 1056, 340);
}

// While results are pending the carousel shows three loading cards, each with the placeholder shapes of a card
// (white at 0.08 and 0.06 over the card's own 0.035, on the black panel).
TEST_F(NotchPanelGui, LoadingCardsDrawTheirPlaceholderShapes) {
    json snapshot = snapshot_file("basic.json");
    snapshot["loading"] = true;
    show(snapshot);
    expand_by_click();
    GtkWidget* row = find_named(window, "Loading Fennelwicks");
    ASSERT_NE(row, nullptr);
    GList* cards = gtk_container_get_children(GTK_CONTAINER(row));
    ASSERT_EQ(g_list_length(cards), 3u);
    const GdkRectangle card = root_rect(GTK_WIDGET(cards->data));
    g_list_free(cards);
    EXPECT_EQ(card.width, 344);
    EXPECT_EQ(card.height, 180);
    EXPECT_EQ(card.x + card.width / 2, 720) << "the first card sits in the middle";
    ASSERT_TRUE(wait_drawn(shown_window()));
    save_root("notch-loading.png", 192, 0, 1056, 340);

    const auto grey = [](double opacity_over_card) {
        const double card_fill = 255 * 0.035;
        return static_cast<int>(std::lround(card_fill + (255 - card_fill) * opacity_over_card));
    };
    struct Sample {
        const char* where;
        int x, y;  // in the card, y down
        int level;
    } samples[] = {
        {"the 42-point square", 22 + 21, 22 + 21, grey(0.08)},
        {"the 130 x 12 bar beside it", 76 + 65, 22 + 21, grey(0.08)},
        {"the full-width bar", 172, 82 + 5, grey(0.06)},
        {"the 180-wide bar", 22 + 90, 110 + 5, grey(0.06)},
        {"the card between the square and the bars", 22 + 21, 64 + 9, grey(0)},
        {"the card right of the 180-wide bar", 22 + 180 + 40, 110 + 5, grey(0)},
        {"the card right of the 130 x 12 bar", 76 + 130 + 40, 22 + 21, grey(0)},
        {"the card below the bars", 172, 150, grey(0)},
        {"between two cards", 344 + 12, 90, 0},
    };
    for (const Sample& sample : samples) {
        const Rgb c = pixel_at(card.x + sample.x, card.y + sample.y);
        EXPECT_NEAR(c.g, sample.level, 3) << sample.where;
        EXPECT_EQ(c.r, c.g) << sample.where;
        EXPECT_EQ(c.b, c.g) << sample.where;
    }
}

TEST_F(NotchPanelGui, WithoutAnAccountMenuTheGearDoesNothing) {
    show(snapshot_file("basic.json"));
    expand_by_click();
    // The button handles the click once it has been clicked: a menu would be open when its handlers are done.
    GtkWidget* gear = find_named(window, "Settings");
    ASSERT_NE(gear, nullptr);
    bool clicked = false;
    const gulong handler = g_signal_connect_after(
        gear, "clicked", G_CALLBACK(+[](GtkButton*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &clicked);
    click_gear();
    const bool was_clicked = run_until([&] { return clicked; });
    g_signal_handler_disconnect(gear, handler);
    ASSERT_TRUE(was_clicked) << "the click never reached the settings button";
    EXPECT_FALSE(model().settings_open());
    EXPECT_EQ(mapped_menu(), nullptr);
    EXPECT_TRUE(model().expanded());
}

// The wheel's steps reach X as presses of buttons 4 to 7: scrolling in another application is no click there,
// so it neither ends editing nor collapses the panel; a real click does both.
TEST_F(NotchPanelGui, ScrollingInAnotherApplicationIsNoClickElsewhere) {
    show(snapshot_file("basic.json"));
    expand_by_click();
    run_tool({"xdotool", "mousemove", "50", "800"});
    for (const char* button : {"4", "5", "6", "7"}) run_tool({"xdotool", "click", button});
    // Past the close delay: a click elsewhere would have collapsed it by then.
    ASSERT_NO_FATAL_FAILURE(run_past(notch::kCloseDelay));
    EXPECT_FALSE(model().pointer_inside());
    EXPECT_TRUE(model().expanded());
    EXPECT_TRUE(model().editing());
    run_tool({"xdotool", "click", "1"});
    ASSERT_TRUE(run_until([&] { return !model().expanded(); }));
    EXPECT_FALSE(model().editing());
}

}  // namespace
}  // namespace mireva::native::test
