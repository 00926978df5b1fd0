// The application on the desktops people run, end to end: the test build of the real executable on a shared
// desktop with a real window manager (scripts/with-session.sh: xfwm4 with its compositor, mutter on X11, mutter as
// a Wayland compositor with Xwayland), signed in from the keyring against the local HTTPS test service. A person
// chooses a mini-app in the launcher panel: its window is drawn into view by the launch presentation to the end,
// lands where it was planned and takes the keyboard (the window manager says so, and what is typed reaches its
// page), and the panel, its work done, shows no error; the agent window from "Ask agent" (in the mini-app's title
// bar, then in the panel) and About from the settings menu take it too, the agent window with the caret in its
// message field; a later launch brings the main window forward. Screenshots in artifacts/e2e, named after the
// desktop.
//
// The tests wait on the desktop, not on the clock: a wait counts only the time in which the window manager answered
// (window_manager_watch.hpp), since a window manager that answers nothing maps, places and activates nothing and
// passes on no input or frame, whatever the application does; a failure says what was seen and what the window
// manager did meanwhile. A test stops at its first step that failed.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/app_process.hpp"
#include "e2e/app_screen.hpp"
#include "e2e/e2e_helpers.hpp"
#include "e2e/fake_browser.hpp"
#include "e2e/signed_in_app.hpp"
#include "e2e/test_build.hpp"
#include "e2e/window_activation.hpp"
#include "e2e/window_manager_watch.hpp"
#include "e2e/x11_probe.hpp"
#include "support/x11_desktop.hpp"
#include "testservice/chat_service.hpp"
#include "testservice/fennelwick_catalogue.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string desktop_name() {
    const char* name = std::getenv("MIREVA_TEST_DESKTOP");
    return name != nullptr ? name : "";
}

// Every wait below counts only the time in which the window manager answered (wait_on_desktop): what a window
// manager does when it answers takes moments, and what the application does on a busy machine takes longer. A
// window mapped, placed, made active or painted, the pointer moved, the panel settled:
constexpr auto kDesktopStep = 30s;
// A launch drawn into view, a mini-app's build fetched, a page loaded:
constexpr auto kApplicationStep = 60s;
// The signed-in application's panel, from the start of the application.
constexpr auto kStartUp = 90s;

// The launcher panel's windows, the collapsed pill and the expanded panel.
constexpr const char* kPanelTitle = "Mireva Fennelwicks";

class DesktopEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs the private session (with-session.sh)";
        ASSERT_FALSE(desktop_name().empty()) << "runs on a desktop with a window manager (MIREVA_TEST_DESKTOP)";
        ASSERT_TRUE(probe.connected()) << "needs an X display";
        ASSERT_FALSE(test::window_manager_name(probe.display()).empty()) << "no window manager on the desktop";
        window_manager.emplace(desktop_name());
        ASSERT_TRUE(window_manager->watching()) << "cannot watch the window manager: no X display";
        wallpaper.emplace(probe.display());
        ASSERT_TRUE(on_desktop([&] { return wallpaper->shown(); }, kDesktopStep)) << "the wallpaper is not on screen";
    }

    // Polls the condition until it holds, for at most `bound` of the time in which the window manager answered.
    template <typename Condition>
    ::testing::AssertionResult on_desktop(Condition condition, std::chrono::milliseconds bound) const {
        return wait_on_desktop(*window_manager, condition, bound);
    }

    // Whether the X server gives a picture of the whole screen (Xwayland has none of its root window).
    bool screen_readable() { return test::screen_pixels(probe.display(), {0, 0, 1, 1}).has_value(); }

    // The whole screen where the X server can show it; the window alone on Xwayland.
    void screenshot(unsigned long window, const std::string& name) {
        const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / (name + "-" + desktop_name() + ".png");
        EXPECT_EQ(
            run_program({"import", "-window", screen_readable() ? "root" : std::to_string(window), file.string()}), 0)
            << file;
    }

    // A window as a failure names it: its id and title.
    std::string named(unsigned long window) {
        if (window == 0) return "none";
        return std::to_string(window) + " \"" + test::managed_window(probe.display(), window).title + "\"";
    }

    // Moves the pointer there and clicks once the server has it there. On the Wayland desktop's X server, on a busy
    // machine, a move was once seen to leave the pointer where it was (xdotool's own wait for it then never ended):
    // the move is made again while the pointer has not arrived, and a pointer that never does is reported.
    void click(int x, int y) {
        const std::pair target{x, y};
        ::testing::AssertionResult arrived = ::testing::AssertionFailure();
        for (int move = 0; move < 6 && !arrived; ++move) {
            ASSERT_EQ(run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
            arrived = on_desktop([&] { return probe.pointer() == target; }, 5s);
        }
        const auto at = probe.pointer();
        ASSERT_TRUE(arrived) << "the pointer never reached " << x << "," << y << "; it is at "
                             << (at ? std::to_string(at->first) + "," + std::to_string(at->second) : "?");
        ASSERT_EQ(run_program({"xdotool", "click", "1"}), 0);
    }
    void click_middle(const json& rect) {
        ASSERT_TRUE(rect.is_object()) << "nothing to click: " << rect;
        click(rect["x"].get<int>() + rect["width"].get<int>() / 2,
              rect["y"].get<int>() + rect["height"].get<int>() / 2);
    }
    // A click on an accessory of a hosted window (the "agent" button in its title bar) once the window shows it.
    void click_accessory(const ChildProcess& app, unsigned long window, const std::string& name) {
        std::optional<Box> button;
        ASSERT_TRUE(on_desktop([&] { return (button = accessory(app.output(), name)).has_value(); }, kDesktopStep))
            << "the window reports no " << name << " button: " << app.output();
        const auto origin = probe.origin(window);
        ASSERT_TRUE(origin) << "the window " << window << " is gone";
        click(origin->first + button->x + button->width / 2, origin->second + button->y + button->height / 2);
    }

    json screen(const ChildProcess& app) const { return last_driver_line(app.output(), "screen"); }

    // Whether the window manager stacks one of the application's shown panel windows (the collapsed pill, the
    // expanded panel) above every other window it manages at that point of the screen, where a click reaches it: a
    // click on a window stacked below another reaches the window above. What it stacks there instead goes to `seen`.
    bool panel_on_top_at(const ChildProcess& app, int x, int y, std::string& seen) {
        const unsigned long top = test::topmost_client_at(probe.display(), x, y);
        for (const auto& window : probe.windows_of(app.pid())) {
            if (window.id == top && window.mapped && window.title == kPanelTitle) return true;
        }
        seen = "at " + std::to_string(x) + "," + std::to_string(y) + " the window manager stacks " + named(top) +
               " on top";
        return false;
    }

    // Where a click on the collapsed panel's pill lands: its window, once the window manager has mapped it and placed
    // it at the top of the screen's middle where the application reports its panel (the X server's geometry, the size
    // the application gave it) and stacks it on top there. The toolkit calls a window mapped as soon as it asks for
    // it; a window manager maps it later and places it later still (until then it stands at the screen's corner),
    // and a click before that reaches the desktop below. What was seen instead goes to `seen`.
    struct PillClick {
        X11Window window;
        int x = 0;
        int y = 0;
    };
    std::optional<PillClick> pill_click(const ChildProcess& app, std::string& seen) {
        const json panel = screen(app)["panel"];
        if (!panel.is_object()) {
            seen = "the application reports no panel";
            return std::nullopt;
        }
        const test::ScreenRect reported{panel["x"].get<int>(), panel["y"].get<int>(), panel["width"].get<int>(),
                                        panel["height"].get<int>()};
        const PillClick click_at{{}, reported.x + reported.width / 2, reported.y + 12};
        std::ostringstream out;
        out << "the application reports its panel at " << reported;
        for (const auto& window : probe.windows_of(app.pid())) {
            if (window.title != kPanelTitle || !window.mapped) continue;
            const auto frame = test::visible_frame(probe.display(), window.id);
            out << "; its shown window " << window.id << " stands at ";
            if (frame) out << *frame;
            if (!frame || *frame != reported || frame->x * 2 + frame->width != 1920) continue;
            std::string on_top;
            if (panel_on_top_at(app, click_at.x, click_at.y, on_top)) return PillClick{window, click_at.x, click_at.y};
            out << "; " << on_top;
        }
        seen = out.str();
        return std::nullopt;
    }

    // A click in the middle of a button the expanded panel reports, once the window manager stacks the panel on top
    // there.
    void click_on_panel(const ChildProcess& app, const json& button) {
        ASSERT_TRUE(button.is_object()) << "nothing to click: " << button;
        const int x = button["x"].get<int>() + button["width"].get<int>() / 2;
        const int y = button["y"].get<int>() + button["height"].get<int>() / 2;
        std::string seen;
        ASSERT_TRUE(on_desktop([&] { return panel_on_top_at(app, x, y, seen); }, kDesktopStep))
            << "the panel is not on top where it shows the button: " << seen;
        ASSERT_NO_FATAL_FAILURE(click(x, y));
    }

    // Opens the collapsed panel with a click on its pill, once the window manager shows the pill on top where the
    // application reports it, and waits until the panel stands still, expanded. `clicked`: the pill's X window.
    void open_panel(const ChildProcess& app, unsigned long* clicked = nullptr) {
        std::string seen;
        std::optional<PillClick> pill;
        ASSERT_TRUE(on_desktop([&] { return (pill = pill_click(app, seen)).has_value(); }, kDesktopStep))
            << "the window manager does not show the panel's pill on top at the top of the screen's middle: " << seen;
        if (clicked != nullptr) *clicked = pill->window.id;
        ASSERT_NO_FATAL_FAILURE(click(pill->x, pill->y));
        ASSERT_TRUE(on_desktop(
            [&] {
                const json now = screen(app);
                return now["settings"].is_object() && now["settings"]["sensitive"] == true &&
                       now["panel"]["animating"] == false;
            },
            kDesktopStep))
            << "after a click on the panel's pill, the panel reports no usable settings button or is still moving: "
            << screen(app) << "\npointer: " << shell_output("xdotool getmouselocation --shell 2>&1") << "\n"
            << shell_output("xwininfo -root -children 2>&1 | head -40") << log_of(app);
    }

    // Once the signed-in application's panel is where the window manager shows it, a person opens it, until its
    // first card, the mini-app with that id, is chosen (panel_id: the panel's X window).
    void open_panel_on_first_card(const ChildProcess& app, const std::string& first_id, unsigned long& panel_id) {
        ASSERT_TRUE(on_desktop([&] { return screen(app)["panel"].is_object(); }, kStartUp))
            << "the application reports no panel: " << app.output() << app.errors();
        ASSERT_NO_FATAL_FAILURE(open_panel(app, &panel_id));
        ASSERT_TRUE(on_desktop(
            [&] {
                const json cards = screen(app)["cards"];
                return cards.is_array() && !cards.empty() && cards[0]["selected"] == true && cards[0]["id"] == first_id;
            },
            kApplicationStep))
            << "the panel's first card is not " << first_id << ", selected: " << screen(app);
    }

    // The collapsed panel's X window once the window manager shows it where a click on its pill reaches it;
    // nothing, with a failure saying what was seen, when it does not.
    std::optional<X11Window> placed_panel(const ChildProcess& app) {
        std::string seen;
        std::optional<PillClick> pill;
        const auto placed = on_desktop([&] { return (pill = pill_click(app, seen)).has_value(); }, kStartUp);
        if (!placed) {
            ADD_FAILURE() << "the window manager does not show the panel's pill on top at the top of the screen's "
                             "middle: "
                          << seen << "\n"
                          << placed.message();
            return std::nullopt;
        }
        return pill->window;
    }

    // Opens the panel when it is collapsed, once it stands still (after each collapse the pill's window is mapped
    // anew; open_panel waits until the window manager shows it on top).
    void expand_panel(const ChildProcess& app) {
        ASSERT_TRUE(on_desktop([&] { return screen(app)["panel"]["animating"] == false; }, kDesktopStep))
            << "the panel is still moving: " << screen(app);
        if (screen(app)["settings"].is_object()) return;
        ASSERT_NO_FATAL_FAILURE(open_panel(app));
    }

    // Whether the panel's agent button shows and takes clicks.
    static bool agent_button_usable(const json& now) {
        return now["agent"].is_object() && now["agent"]["sensitive"] == true;
    }

    // Whether a launch presentation of the process is on screen.
    bool presentation_shown(const ChildProcess& app) {
        const auto overlay = probe.window_titled(app.pid(), "Mireva launch presentation");
        return overlay && overlay->mapped;
    }

    // The process's window with that title once it is mapped; nothing, with a failure saying so, when it is not.
    std::optional<X11Window> mapped_window(const ChildProcess& app, const std::string& title,
                                           std::chrono::milliseconds bound) {
        std::optional<X11Window> window;
        const auto mapped = on_desktop(
            [&] {
                window = probe.window_titled(app.pid(), title);
                return window && window->mapped;
            },
            bound);
        if (mapped) return window;
        ADD_FAILURE() << "the application has " << (window ? "an unmapped window" : "no window") << " titled \""
                      << title << "\": " << mapped.message();
        return std::nullopt;
    }

    // The process's mapped window with that title, once the window manager has given it the keyboard.
    std::optional<X11Window> wait_active(const ChildProcess& app, const std::string& title,
                                         std::chrono::milliseconds bound) {
        const auto window = mapped_window(app, title, bound);
        if (!window) return std::nullopt;
        const auto active =
            on_desktop([&] { return test::active_window(probe.display()) == window->id; }, kDesktopStep);
        if (!active) {
            ADD_FAILURE() << title << " is on screen but the window manager gave the keyboard to "
                          << named(test::active_window(probe.display())) << ", not " << window->id << ": "
                          << active.message();
            return std::nullopt;
        }
        return window;
    }

    // Whether the window shows at least `fewest` colours, as a drawn page or a presentation's strokes do, and a blank
    // window does not.
    ::testing::AssertionResult shows_colours(unsigned long window, std::size_t fewest) {
        std::optional<std::size_t> colours;
        const auto shown = on_desktop(
            [&] {
                colours = probe.distinct_colours(window);
                return colours && *colours >= fewest;
            },
            kDesktopStep);
        if (shown) return shown;
        return ::testing::AssertionFailure() << "it shows " << (colours ? std::to_string(*colours) : "no")
                                             << " colours, " << fewest << " expected at least: " << shown.message();
    }

    // The application's pages are dark; a window still blank shows the toolkit's light background everywhere. A
    // grid of points inside the window is looked at, at least half of which must be dark: any single point may
    // fall on a page's light text or button (the About window's name sits at its centre).
    ::testing::AssertionResult page_painted(const X11Window& window) {
        int dark = 0;
        int seen = 0;
        const auto painted = on_desktop(
            [&] {
                dark = 0;
                seen = 0;
                for (const int column : {30, 40, 50, 60, 70}) {
                    for (const int row : {40, 60, 80}) {
                        const auto colour =
                            probe.pixel(window.id, window.width * column / 100, window.height * row / 100);
                        if (!colour) continue;
                        ++seen;
                        if (((*colour >> 16) & 0xff) + ((*colour >> 8) & 0xff) + (*colour & 0xff) < 3 * 80) ++dark;
                    }
                }
                return seen == 15 && dark * 2 >= seen;
            },
            kDesktopStep);
        if (painted) return painted;
        return ::testing::AssertionFailure() << "of 15 points in the window, " << seen << " could be read and " << dark
                                             << " of them are dark: " << painted.message();
    }

    X11Probe probe;
    std::optional<WindowManagerWatch> window_manager;
    std::optional<test::Wallpaper> wallpaper;
    PrivateHome home;
    testservice::TestService service;
};

TEST_F(DesktopEndToEndTest, AMiniAppChosenInThePanelIsDrawnIntoViewAndTakesTheKeyboard) {
    testservice::FennelwickCatalogue catalogue(service);
    testservice::FennelwickPackages packages(service);
    testservice::FennelwickState state(service);
    testservice::ChatService chat(service);
    const auto items = testservice::FennelwickCatalogue::sample();
    // The demo's previews: the cards without a build say why.
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    packages.serve_catalogue(ids, testservice::FennelwickState::mini_app());
    ASSERT_TRUE(sign_in_through_keyring(service));
    // The page watcher reads what the agent window's message field holds. Not on the Wayland desktop, where with
    // the watcher's scripts running the panel's expansion was seen never to report itself settled.
    std::vector<std::string> options{"--watch-menu", "--watch-accessories", "--step=wait desktop-test-keeps-running"};
    const bool watch_page = desktop_name() != "mutter-wayland";
    if (watch_page) options.insert(options.begin(), "--watch-page");
    ChildProcess app = start_signed_in_app(service, home, options, "desktop-" + desktop_name());

    unsigned long panel_window = 0;
    ASSERT_NO_FATAL_FAILURE(open_panel_on_first_card(app, items[0].id, panel_window));
    screenshot(panel_window, "panel-open");

    // Return opens the selected mini-app: the presentation's overlay draws it into view.
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    const std::string title = items[0].name + " \u2014 Mireva";
    const std::optional<X11Window> overlay = mapped_window(app, "Mireva launch presentation", kApplicationStep);
    ASSERT_TRUE(overlay) << app.output() << log_of(app);
    // Mid-presentation: the overlay has drawn the window's outline and cursors (strokes and their glow in many
    // shades) over the screen.
    EXPECT_TRUE(shows_colours(overlay->id, 20)) << "the presentation's overlay";
    screenshot(overlay->id, "launch-presentation-during");

    // To its end: the window has the keyboard once the presentation completes, and the overlay is gone.
    const auto window = wait_active(app, title, kApplicationStep);
    ASSERT_TRUE(window) << log_of(app);
    EXPECT_TRUE(on_desktop(
        [&] {
            const auto gone = probe.window_titled(app.pid(), "Mireva launch presentation");
            return !gone || !gone->mapped;
        },
        kDesktopStep))
        << "the presentation's overlay is still mapped";
    const std::string log = log_of(app);
    EXPECT_EQ(log.find("moved the window"), std::string::npos) << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
    EXPECT_EQ(log.find("the displays changed"), std::string::npos) << log;
    // Framed as planned: the default frame of a new mini-app window, title bar included, on the screen.
    const auto frame = test::visible_frame(probe.display(), window->id);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1100) << *frame;
    EXPECT_EQ(frame->height, 788) << *frame;
    EXPECT_TRUE(frame->x >= 0 && frame->y >= 0 && frame->x + frame->width <= 1920 && frame->y + frame->height <= 1080)
        << *frame;
    EXPECT_TRUE(shows_colours(window->id, 51)) << "the mini-app's window";
    // The screen shows it too (the compositor's picture of the window, where the X server gives one).
    if (screen_readable()) {
        std::size_t colours = 0;
        EXPECT_TRUE(on_desktop(
            [&] {
                const auto shown = test::screen_pixels(probe.display(), *frame);
                colours = shown ? std::set<std::uint32_t>(shown->begin(), shown->end()).size() : 0;
                return colours > 50;
            },
            kDesktopStep))
            << "the screen shows " << colours << " colours where the mini-app's window stands";
    }
    screenshot(window->id, "launch-presentation-end");
    // The open has ended well: the panel has collapsed, without an error.
    EXPECT_TRUE(on_desktop([&] { return screen(app)["settings"].is_null(); }, kDesktopStep))
        << "the panel is still open: " << screen(app);
    EXPECT_TRUE(screen(app)["panel"]["error"].is_null()) << screen(app);

    // What a person types now reaches the mini-app's page, which saves it at the service on Return.
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "60", "typed into the board"}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    EXPECT_TRUE(
        on_desktop([&] { return state.state(items[0].id).value("note", "") == "typed into the board"; }, kDesktopStep))
        << "the service holds " << state.state(items[0].id);

    // "Ask agent" in the mini-app's title bar opens its agent window, which takes the keyboard: the collapsed panel
    // above the screen's top does not make the window manager count the new window as covered.
    const std::string agent_title = items[0].name + " Agent \u2014 Mireva";
    ASSERT_NO_FATAL_FAILURE(click_accessory(app, window->id, "agent"));
    const auto header_agent = wait_active(app, agent_title, kApplicationStep);
    ASSERT_TRUE(header_agent) << "_NET_WM_STATE of the agent window: "
                              << shell_output("xprop -name '" + agent_title + "' _NET_WM_STATE 2>&1") << log_of(app);
    // What the person types the moment the window has the keyboard, without a click and without waiting for its
    // page, about ten keys a second as people do, lands in the message field, every key in order.
    if (watch_page) {
        ASSERT_EQ(run_program({"xdotool", "type", "--delay", "100", "What is on the board?"}), 0);
        EXPECT_TRUE(
            on_desktop([&] { return last_driver_line(app.output(), "agent-page")["field"] == "What is on the board?"; },
                       kDesktopStep))
            << "the message field holds " << last_driver_line(app.output(), "agent-page")["field"];
    }
    EXPECT_TRUE(page_painted(*header_agent)) << "the agent window\n" << log_of(app);
    screenshot(header_agent->id, "agent-window-from-title-bar");

    // Back in the mini-app (chosen as in a task bar), "Ask agent" in the panel brings the mini-app's agent window
    // forward with the keyboard.
    ASSERT_TRUE(activate_window(*window_manager, window->id, kDesktopStep)) << "the application's log:\n"
                                                                            << log_of(app);
    ASSERT_NO_FATAL_FAILURE(open_panel(app));
    ASSERT_TRUE(on_desktop([&] { return agent_button_usable(screen(app)); }, kDesktopStep))
        << "the panel reports no usable agent button: " << screen(app);
    ASSERT_NO_FATAL_FAILURE(click_on_panel(app, screen(app)["agent"]));
    const auto agent = wait_active(app, agent_title, kApplicationStep);
    ASSERT_TRUE(agent) << app.output() << log_of(app);
    EXPECT_TRUE(page_painted(*agent)) << "the agent window";
    if (screen_readable()) screenshot(agent->id, "agent-window");

    // About, chosen in the panel's settings menu, takes it too.
    ASSERT_NO_FATAL_FAILURE(open_panel(app));
    ASSERT_NO_FATAL_FAILURE(click_on_panel(app, screen(app)["settings"]));
    json about_item;
    ASSERT_TRUE(on_desktop(
        [&] {
            const json now = screen(app);
            for (const auto& item : now["menuItems"]) {
                if (item["id"] == "mireva-about") about_item = item;
            }
            return about_item.is_object();
        },
        kDesktopStep))
        << "the settings menu shows no About item: " << screen(app);
    ASSERT_NO_FATAL_FAILURE(click_middle(about_item));
    const auto about = wait_active(app, "About Mireva", kApplicationStep);
    ASSERT_TRUE(about) << app.output() << log_of(app);
    EXPECT_TRUE(page_painted(*about)) << "the About window";
    if (screen_readable()) screenshot(about->id, "about-window");

    EXPECT_TRUE(app.terminate(20s));
}

// "Ask Mireva" in the panel of a workspace without a mini-app to run opens the agent in the main window: drawn into
// view, it takes the keyboard, and the panel, the opening done, shows no error and offers the button again. The person
// closes it again at once, while it is still being drawn into view: that is no failure either, and the button stays
// usable; the agent opens again from it.
TEST_F(DesktopEndToEndTest, TheAgentOpensFromThePanelsAskMirevaAndAQuickCloseLeavesNoError) {
    testservice::FennelwickCatalogue catalogue(service);
    catalogue.set({});
    testservice::ChatService chat(service);
    ASSERT_TRUE(sign_in_through_keyring(service));
    // Two steps that wait for nothing keep the application running for up to 240 s: three openings on a busy machine
    // can take longer than one step's 120 s.
    ChildProcess app = start_signed_in_app(
        service, home,
        {"--watch-menu", "--step=wait desktop-test-keeps-running", "--step=wait desktop-test-keeps-running"},
        "ask-mireva-" + desktop_name());
    const auto panel = placed_panel(app);
    ASSERT_TRUE(panel) << screen(app) << app.errors();

    const auto presenting = [&] { return presentation_shown(app); };
    const auto expand = [&] { expand_panel(app); };
    // The panel opened, once the opening before has ended either way: "Ask Mireva" usable again, or an error.
    const auto opening_ended = [&] {
        ASSERT_NO_FATAL_FAILURE(expand());
        const auto ended = [&] { return agent_button_usable(screen(app)) || !screen(app)["panel"]["error"].is_null(); };
        ASSERT_TRUE(on_desktop(ended, kApplicationStep))
            << "the panel shows neither a usable \"Ask Mireva\" nor an error: " << screen(app) << log_of(app);
        const json now = screen(app);
        EXPECT_TRUE(now["panel"]["error"].is_null()) << now;
        EXPECT_TRUE(now["panel"].contains("notice") && now["panel"]["notice"].is_null()) << now;
        EXPECT_TRUE(agent_button_usable(now)) << "\"Ask Mireva\" is not usable: " << now;
    };
    const auto ask_mireva = [&] {
        ASSERT_NO_FATAL_FAILURE(expand());
        const auto usable = [&] {
            return agent_button_usable(screen(app)) && screen(app)["panel"]["animating"] == false;
        };
        ASSERT_TRUE(on_desktop(usable, kDesktopStep))
            << "the panel reports no usable \"Ask Mireva\", or is still moving: " << screen(app);
        ASSERT_NO_FATAL_FAILURE(click_on_panel(app, screen(app)["agent"]));
    };
    // An opening to its end: the agent's window drawn into view with the keyboard and its page, the panel without
    // an error and "Ask Mireva" usable again.
    std::optional<X11Window> agent;
    const auto open_to_its_end = [&](const std::string& picture) {
        ASSERT_NO_FATAL_FAILURE(ask_mireva());
        agent = wait_active(app, "Mireva Agent", kApplicationStep);
        ASSERT_TRUE(agent) << screen(app) << log_of(app);
        EXPECT_TRUE(page_painted(*agent)) << "the agent window";
        ASSERT_TRUE(on_desktop([&] { return !presenting(); }, kApplicationStep))
            << "the launch presentation is still on screen\n"
            << log_of(app);
        screenshot(agent->id, picture);
        ASSERT_NO_FATAL_FAILURE(opening_ended());
    };

    const unsigned long panel_window = panel->id;
    ASSERT_NO_FATAL_FAILURE(expand());
    screenshot(panel_window, "ask-mireva-panel");
    ASSERT_NO_FATAL_FAILURE(open_to_its_end("ask-mireva-agent"));

    // Closed as soon as it shows, while it is still being drawn into view.
    std::optional<X11Window> shown;
    const auto shown_agent = [&] {
        shown = probe.window_titled(app.pid(), "Mireva Agent");
        return shown && shown->mapped;
    };
    probe.request_close(agent->id);
    ASSERT_TRUE(on_desktop([&] { return !shown_agent(); }, kDesktopStep))
        << "the agent window is still mapped after it was asked to close";
    ASSERT_NO_FATAL_FAILURE(ask_mireva());
    ASSERT_TRUE(on_desktop(shown_agent, kApplicationStep)) << "the agent window is not mapped\n" << log_of(app);
    const auto quick = std::chrono::steady_clock::now();
    const bool drawn_into_view = presenting();
    probe.request_close(shown->id);
    EXPECT_LT(std::chrono::steady_clock::now() - quick, 1s);
    EXPECT_TRUE(drawn_into_view) << "the window was closed after its presentation had ended: nothing to see here";
    ASSERT_TRUE(on_desktop([&] { return !shown_agent(); }, kDesktopStep))
        << "the agent window is still mapped after it was asked to close";
    ASSERT_NO_FATAL_FAILURE(opening_ended());
    screenshot(panel_window, "ask-mireva-after-quick-close");

    // And again, to its end.
    ASSERT_NO_FATAL_FAILURE(open_to_its_end("ask-mireva-agent-again"));

    EXPECT_TRUE(app.terminate(20s));
}

// A person signs in at once, while the sign-in window is still being drawn into view. Signing in calls that
// presentation off, on purpose: the panel that takes the window's place shows neither an error nor a notice.
TEST_F(DesktopEndToEndTest, SigningInWhileTheSignInWindowIsDrawnIntoViewLeavesThePanelWithoutANotice) {
    testservice::FennelwickCatalogue catalogue(service);
    catalogue.set({});
    const TestBuild build(service, home);
    // On a busy machine the page can show its sign-in only once the window's presentation is over: that launch
    // is quit without a click and the application launched again, a few times at most.
    bool clicked_while_drawn = false;
    const auto launch = [&](int attempt) {
        ChildProcess app = build.start({"--watch-page", "--watch-menu"},
                                       "sign-in-drawn-" + desktop_name() + "-" + std::to_string(attempt));
        const auto presenting = [&] { return presentation_shown(app); };

        // "Sign in with Mireva", clicked as soon as the page shows it.
        json page;
        ASSERT_TRUE(on_desktop(
            [&] {
                page = last_driver_line(app.output(), "page");
                return page["signIn"].is_object() && page["origin"].is_object();
            },
            kApplicationStep))
            << "the page reports no sign-in button: " << app.output() << app.errors();
        if (!presenting()) {
            EXPECT_TRUE(app.terminate(20s));
            return;
        }
        ASSERT_NO_FATAL_FAILURE(click(page["origin"]["x"].get<int>() + page["signIn"]["x"].get<int>(),
                                      page["origin"]["y"].get<int>() + page["signIn"]["y"].get<int>()));
        clicked_while_drawn = true;
        ASSERT_TRUE(on_desktop([&] { return service.granted("authorization_code") == 1u; }, 120s))
            << "the service granted no sign-in: " << app.output() << fake_browser_log(build.bin());

        // Signed in: the panel, once the window's presentation has gone, opened by the person.
        const auto panel = placed_panel(app);
        ASSERT_TRUE(panel) << screen(app) << app.errors();
        ASSERT_TRUE(on_desktop([&] { return !presenting(); }, kApplicationStep))
            << "the launch presentation is still on screen\n"
            << log_of(app);
        ASSERT_NO_FATAL_FAILURE(expand_panel(app));
        const json now = screen(app);
        EXPECT_TRUE(now["panel"]["error"].is_null()) << now;
        EXPECT_TRUE(now["panel"].contains("notice") && now["panel"]["notice"].is_null()) << now;
        screenshot(panel->id, "signed-in-while-drawn");

        EXPECT_TRUE(app.terminate(20s));
    };
    constexpr int kLaunches = 3;
    for (int attempt = 1; attempt <= kLaunches && !clicked_while_drawn && !HasFailure(); ++attempt) launch(attempt);
    EXPECT_TRUE(clicked_while_drawn) << "the sign-in window had been drawn into view already in each of " << kLaunches
                                     << " launches: nothing to see here";
}

// The service's mini-apps as the walks below use them: the sample catalogue, the first built as the small real
// board, with the state routes it uses.
struct BoardCatalogue {
    explicit BoardCatalogue(testservice::TestService& service) : catalogue(service), packages(service), state(service) {
        packages.set(items[0].id, testservice::FennelwickState::mini_app());
    }
    testservice::FennelwickCatalogue catalogue;
    testservice::FennelwickPackages packages;
    testservice::FennelwickState state;
    const std::vector<testservice::CatalogueItem> items = testservice::FennelwickCatalogue::sample();
};

// The first mini-app opened from the panel at several points shortly after signing in, on a machine so busy that
// the launch presentation is still drawing the window when the core's wait for it runs out (the test build's
// finish wait, shorter than the fade that ends any presentation): the presentation is cut short there, the window
// is shown and takes the keyboard, and the panel, its work done, collapses without an error.
class FirstOpenAfterSignInTest : public DesktopEndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirstOpenAfterSignInTest, TheWindowIsShownAndThePanelReportsNoError) {
    const BoardCatalogue board(service);
    const auto& items = board.items;
    ASSERT_TRUE(sign_in_through_keyring(service));
    ChildProcess app = start_signed_in_app(
        service, home, {"--watch-menu", "--test-finish-wait-ms=1", "--step=wait desktop-test-keeps-running"},
        "first-open-" + std::to_string(GetParam()) + "-" + desktop_name());
    // Signed in: the panel stands at the top of the screen.
    ASSERT_TRUE(placed_panel(app)) << app.output() << app.errors();
    // The person's pause before opening the panel.
    std::this_thread::sleep_for(std::chrono::seconds(GetParam()));
    unsigned long panel_window = 0;
    ASSERT_NO_FATAL_FAILURE(open_panel_on_first_card(app, items[0].id, panel_window));
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);

    const std::string title = items[0].name + " \u2014 Mireva";
    const auto window = wait_active(app, title, kApplicationStep);
    ASSERT_TRUE(window) << log_of(app);
    EXPECT_TRUE(wait_for_log_line(app, "still drawing after the wait for it; showing it without the animation", 10s))
        << "the presentation was not cut short:\n"
        << log_of(app);
    // The open has ended: the panel collapses, or stays open to show an error.
    ASSERT_TRUE(on_desktop(
        [&] { return screen(app)["settings"].is_null() || !screen(app)["panel"]["error"].is_null(); }, kDesktopStep))
        << "the panel is still open and shows no error: " << screen(app);
    EXPECT_TRUE(screen(app)["panel"]["error"].is_null()) << screen(app);
    const auto still = probe.window_titled(app.pid(), title);
    EXPECT_TRUE(still && still->mapped) << "the mini-app's window went away after it opened";
    EXPECT_EQ(test::active_window(probe.display()), window->id);
    screenshot(window->id, "first-open-after-" + std::to_string(GetParam()) + "s");

    EXPECT_TRUE(app.terminate(20s));
}

// Seconds between signing in and opening the panel.
INSTANTIATE_TEST_SUITE_P(Pauses, FirstOpenAfterSignInTest, ::testing::Values(0, 6, 13),
                         [](const auto& pause) { return "After" + std::to_string(pause.param) + "s"; });

// The mini-app's build comes slowly (a busy service or machine): the panel collapses at once and hands the keyboard
// back, and the window manager gives it to the desktop long before the mini-app's window exists. The person asked
// for the mini-app and has done nothing since: once drawn into view, it takes the keyboard.
TEST_F(DesktopEndToEndTest, AMiniAppThatArrivesAfterThePanelHandedTheKeyboardBackTakesIt) {
    BoardCatalogue board(service);
    const auto& items = board.items;
    ASSERT_TRUE(sign_in_through_keyring(service));
    ChildProcess app = start_signed_in_app(service, home, {"--watch-menu", "--step=wait desktop-test-keeps-running"},
                                           "late-arrival-" + desktop_name());
    unsigned long panel_window = 0;
    ASSERT_NO_FATAL_FAILURE(open_panel_on_first_card(app, items[0].id, panel_window));
    auto slow = board.packages.get(items[0].id);
    slow.manifest_delay = 5s;
    board.packages.set(items[0].id, slow);

    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    // The panel has let the keyboard go while the build is still on its way.
    ASSERT_TRUE(on_desktop([&] { return test::active_window(probe.display()) != panel_window; }, 4s))
        << "the panel kept the keyboard: " << named(test::active_window(probe.display()));
    const std::string title = items[0].name + " \u2014 Mireva";
    const auto early = probe.window_titled(app.pid(), title);
    ASSERT_FALSE(early && early->mapped) << "the mini-app's window came before the panel let the keyboard go";

    const auto window = wait_active(app, title, kApplicationStep);
    ASSERT_TRUE(window) << log_of(app);
    ASSERT_EQ(run_program({"xdotool", "type", "--delay", "60", "typed after a wait"}), 0);
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    EXPECT_TRUE(on_desktop([&] { return board.state.state(items[0].id).value("note", "") == "typed after a wait"; },
                           kDesktopStep))
        << "the service holds " << board.state.state(items[0].id);

    EXPECT_TRUE(app.terminate(20s));
}

// An open from the panel that truly fails (the service cannot give the mini-app's build): the panel stays open and
// shows why, and the screen watcher that the walks above read for "no error" reads it.
TEST_F(DesktopEndToEndTest, AnOpenThatFailsShowsItsErrorInThePanel) {
    BoardCatalogue board(service);
    auto unavailable = testservice::FennelwickState::mini_app();
    unavailable.artifact_status = 500;
    board.packages.set(board.items[0].id, unavailable);
    ASSERT_TRUE(sign_in_through_keyring(service));
    ChildProcess app = start_signed_in_app(service, home, {"--watch-menu", "--step=wait desktop-test-keeps-running"},
                                           "open-fails-" + desktop_name());
    unsigned long panel_window = 0;
    ASSERT_NO_FATAL_FAILURE(open_panel_on_first_card(app, board.items[0].id, panel_window));
    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);

    ASSERT_TRUE(on_desktop([&] { return screen(app)["panel"]["error"].is_string(); }, kApplicationStep))
        << "the panel shows no error: " << screen(app) << log_of(app);
    EXPECT_EQ(screen(app)["panel"]["error"], "Could not download the Fennelwick (HTTP 500)") << screen(app);
    EXPECT_TRUE(screen(app)["settings"].is_object()) << "the panel did not stay open: " << screen(app);
    const auto window = probe.window_titled(app.pid(), board.items[0].name + " \u2014 Mireva");
    EXPECT_TRUE(!window || !window->mapped) << "the window of the failed open is on screen";
    screenshot(panel_window, "panel-open-failed");

    EXPECT_TRUE(app.terminate(20s));
}

// The person asks for a mini-app and, while it is being drawn into view, turns to another application: a native
// Wayland window on the Wayland desktop (which the X server does not see: it reads that no X window has the
// keyboard), an X11 window elsewhere. The mini-app, finished, does not take the keyboard from it.
TEST_F(DesktopEndToEndTest, AMiniAppFinishingAfterThePersonTurnedAwayLeavesThemTheKeyboard) {
    const BoardCatalogue board(service);
    const auto& items = board.items;
    ASSERT_TRUE(sign_in_through_keyring(service));
    ChildProcess app = start_signed_in_app(service, home, {"--watch-menu", "--step=wait desktop-test-keeps-running"},
                                           "turned-away-" + desktop_name());
    unsigned long panel_window = 0;
    ASSERT_NO_FATAL_FAILURE(open_panel_on_first_card(app, items[0].id, panel_window));

    ASSERT_EQ(run_program({"xdotool", "key", "Return"}), 0);
    const auto presenting = [&] {
        const auto overlay = probe.window_titled(app.pid(), "Mireva launch presentation");
        return overlay && overlay->mapped;
    };
    ASSERT_TRUE(on_desktop(presenting, kApplicationStep))
        << "the application's launch presentation window is not mapped\n"
        << log_of(app);

    // The person starts another application from a launcher: its window opens and the window manager gives it the
    // keyboard.
    const bool wayland = desktop_name() == "mutter-wayland";
    const std::string other_title = "Another application";
    Environment environment{{"GDK_BACKEND", wayland ? "wayland" : "x11"},
                            {"DESKTOP_STARTUP_ID", test::announce_program_start(probe.display(), other_title)}};
    if (wayland) {
        const char* socket = std::getenv("MIREVA_TEST_WAYLAND_DISPLAY");
        ASSERT_NE(socket, nullptr) << "the Wayland desktop named no socket";
        environment["WAYLAND_DISPLAY"] = socket;
    }
    ChildProcess other(MIREVA_OTHER_WINDOW_BINARY, {other_title}, environment, home.root / "logs",
                       "other-window-" + desktop_name());
    const auto other_active = [&] {
        const std::string out = other.output();
        const auto last = out.rfind("active\n");
        return last != std::string::npos && (last == 0 || out[last - 1] == '\n');
    };
    ASSERT_TRUE(on_desktop(other_active, kDesktopStep))
        << "the other application does not report that it has the keyboard: " << other.output() << other.errors()
        << "running " << other.running() << "\n"
        << shell_output("xprop -root _NET_ACTIVE_WINDOW 2>&1");
    ASSERT_TRUE(presenting()) << "the mini-app was shown before the person turned away: nothing to see here";
    if (wayland) {
        // As the X server sees it: no X window has the keyboard, and the window manager names no active window.
        EXPECT_EQ(test::active_window(probe.display()), 0u);
    }

    // The presentation ends and brings the mini-app forward: the window manager leaves the keyboard where the
    // person went (mutter marks the mini-app as wanting attention instead).
    const std::string title = items[0].name + " \u2014 Mireva";
    const auto window = mapped_window(app, title, kApplicationStep);
    ASSERT_TRUE(window) << log_of(app);
    ASSERT_TRUE(on_desktop([&] { return !presenting(); }, kApplicationStep))
        << "the launch presentation is still on screen\n"
        << log_of(app);
    const auto stolen = [&] { return !other_active() || test::active_window(probe.display()) == window->id; };
    const auto wants_attention = [&] {
        return shell_output("xprop -id " + std::to_string(window->id) + " _NET_WM_STATE 2>&1")
                   .find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
    };
    // Either outcome shows within moments; a window manager that marks nothing is given 10 s.
    on_desktop([&] { return stolen() || wants_attention(); }, 10s);
    EXPECT_FALSE(stolen()) << "the mini-app took the keyboard from the other application: " << other.output()
                           << "active X window " << named(test::active_window(probe.display())) << "\n"
                           << log_of(app);
    if (screen_readable()) screenshot(0, "turned-away");

    // The other application is a bare GTK program, which does not catch SIGTERM: the signal ends it.
    EXPECT_TRUE(other.end_by(SIGTERM, 20s, 128 + SIGTERM));
    EXPECT_TRUE(app.terminate(20s));
}

TEST_F(DesktopEndToEndTest, ALaterLaunchBringsTheMainWindowForward) {
    const auto bin = home.root / "bin";
    write_fake_browser(bin, service.ca_file(), service.port(), MIREVA_DESKTOP_E2E_BINARY);
    Environment environment = home.environment();
    environment["MIREVA_DESKTOP_API_URL"] = service.base_url("api.test");
    environment["PATH"] = bin.string() + ":" + std::getenv("PATH");
    const std::vector<std::string> arguments{"--test-ca=" + service.ca_file(),
                                             "--test-port=" + std::to_string(service.port())};
    // Signed out, the main window shows the sign-in page once start-up has settled.
    ChildProcess app(MIREVA_DESKTOP_E2E_BINARY, arguments, environment, home.root / "logs", "reopen-" + desktop_name());
    // It is drawn into view, then takes the keyboard: the person started the application.
    const auto main = wait_active(app, "Mireva", kApplicationStep);
    ASSERT_TRUE(main) << app.errors();
    ASSERT_TRUE(page_painted(*main)) << "the main window";

    // The person turns to another application: the window manager gives it the keyboard.
    test::OtherApplicationWindow other(probe.display(), {60, 600, 500, 360}, "Another application");
    ASSERT_TRUE(
        on_desktop([&] { return test::visible_frame(probe.display(), other.window()).has_value(); }, kDesktopStep))
        << "the other application's window is not mapped";
    ASSERT_NO_FATAL_FAILURE(click(300, 800));
    ASSERT_TRUE(on_desktop([&] { return test::active_window(probe.display()) == other.window(); }, kDesktopStep))
        << "after a click on the other application's window the window manager gave the keyboard to "
        << named(test::active_window(probe.display()));

    // Launching the application again (a launcher icon, an opened link) is a request for it: the running
    // instance brings its main window forward with the keyboard, and the later launch ends.
    ChildProcess again(MIREVA_DESKTOP_E2E_BINARY, arguments, environment, home.root / "logs",
                       "reopen-again-" + desktop_name());
    EXPECT_TRUE(again.ends_with(0, 60s)) << "the later launch did not hand over and end";
    EXPECT_TRUE(on_desktop([&] { return test::active_window(probe.display()) == main->id; }, kDesktopStep))
        << "the window manager gave the keyboard to " << named(test::active_window(probe.display())) << "\n"
        << log_of(app);
    screenshot(main->id, "reopened-main-window");

    EXPECT_TRUE(app.terminate(20s));
}

}  // namespace
}  // namespace mireva::e2e
