// The launch presentation and the placement memory in real windows: with no window manager and no compositor
// (the reduced-motion path), with xcompmgr (the animated path with its overlay), across a restart of the demo
// program, and on the desktops with a window manager (xfwm4, mutter; scripts/with-session.sh). Frames are read
// back from the X server as a person sees them, never from GTK.
// gtest before the X11 headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.hpp"
#include "mireva_native.h"
#include "placement/placement.hpp"
#include "support/child_end.hpp"
#include "support/display_tools.hpp"
#include "support/x11_desktop.hpp"

namespace mireva::native::test {
namespace {

// Starts a program; its standard error goes to `errors` when given, else nowhere. Null, after a failure, when it
// could not be started.
std::unique_ptr<mireva::test::Child> spawn(const std::vector<std::string>& args, const std::string& errors = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int error_fd =
        errors.empty() ? null : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    GError* error = nullptr;
    GPid pid = 0;
    const gboolean spawned = g_spawn_async_with_fds(nullptr, argv.data(), nullptr,
                                                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                                    nullptr, nullptr, &pid, null, null, error_fd, &error);
    if (error_fd != null) ::close(error_fd);
    ::close(null);
    if (!spawned) {
        ADD_FAILURE() << args.front() << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
        return nullptr;
    }
    return std::make_unique<mireva::test::Child>(pid, args.front());
}

using Geometry = mireva::test::ScreenRect;
using mireva::test::run_display_tool;
using mireva::test::run_tool;

Display* default_x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// The frame a person sees, read from the X server; nothing while the window is not on screen.
Geometry frame_on_screen(unsigned long window) {
    return mireva::test::visible_frame(default_x_display(), window).value_or(Geometry{-1, -1, -1, -1});
}
unsigned long x_id(GtkWidget* window) { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }
Geometry frame_on_screen(GtkWidget* window) { return frame_on_screen(x_id(window)); }

// The first plan of a process with no record centres the window in the monitor's work area.
Geometry centred(int width, int height) {
    GdkRectangle work;
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default())
                                 ? gdk_display_get_primary_monitor(gdk_display_get_default())
                                 : gdk_display_get_monitor(gdk_display_get_default(), 0),
                             &work);
    return {work.x + (work.width - width) / 2, work.y + (work.height - height) / 2, width, height};
}

struct Finished {
    int calls = 0;
    bool ok = false;
};
Finished finished;
void on_finished(uint64_t, bool ok) {
    ++finished.calls;
    finished.ok = ok;
}

struct LaunchGui : ::testing::Test {
    std::string config = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "mireva-launch-XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()));
    }();
    int clicks = 0;
    std::optional<Compositor> compositor;

    void SetUp() override {
        g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
        finished = {};
    }
    void TearDown() override {
        compositor.reset();
        std::filesystem::remove_all(config);
    }

    GtkWidget* make_window(int width, int height) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(w), "launch test");
        gtk_window_set_default_size(GTK_WINDOW(w), width, height);
        // Contents, as every window of the application has.
        GtkWidget* label = gtk_label_new("launch test");
        gtk_container_add(GTK_CONTAINER(w), label);
        gtk_widget_show(label);
        gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(w, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                             ++static_cast<LaunchGui*>(self)->clicks;
                             return TRUE;
                         }),
                         this);
        return w;
    }

    void click_centre_of(const Geometry& g) {
        run_tool({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2)});
        run_tool({"xdotool", "click", "1"});
    }

    void start_compositor() {
        compositor.emplace();
        ASSERT_TRUE(compositor->started()) << "xcompmgr did not start compositing";
    }
};

TEST_F(LaunchGui, ANewWindowWithoutAnchorIsShownAtItsPlannedFrameOnceReady) {
    // Another test may run a compositor on the shared display meanwhile; both paths are checked for what
    // each promises before the page is ready.
    const bool composited = gdk_screen_is_composited(gdk_screen_get_default());
    const std::string key(64, '1');
    const uint64_t token = mireva_launch_begin(key.c_str(), "Notes");
    ASSERT_NE(token, 0u);
    GtkWidget* w = make_window(300, 200);
    ASSERT_TRUE(mireva_launch_attach(token, w));
    if (composited) {
        EXPECT_EQ(gtk_widget_get_opacity(w), 0.0);
    } else {
        EXPECT_FALSE(gtk_widget_get_mapped(w)) << "a window that cannot be transparent stays hidden until ready";
    }
    mireva_launch_finish(token, on_finished);
    ASSERT_TRUE(run_until([] { return finished.calls > 0; }));
    EXPECT_TRUE(finished.ok);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(w); }));
    ASSERT_TRUE(wait_drawn(w));
    // Where it was planned, also where a window manager frames it: its position was given as the user's before
    // it was first mapped, and its size counts the frame.
    EXPECT_TRUE(run_until([&] { return frame_on_screen(w) == centred(1100, 788); }, 5)) << frame_on_screen(w);
    EXPECT_TRUE(mireva::test::normal_hints_flags(default_x_display(), x_id(w)) & 1L) << "no USPosition";
    EXPECT_EQ(gtk_widget_get_opacity(w), 1.0);
    click_centre_of(frame_on_screen(w));
    EXPECT_TRUE(run_until([&] { return clicks > 0; }, 5)) << "the window must take clicks again";
    gtk_widget_destroy(w);
}

TEST_F(LaunchGui, WithCompositorAnExistingWindowIsClickThroughWhileAnimatedAndOpaqueAfter) {
    start_compositor();
    GtkWidget* w = make_window(900, 600);
    gtk_window_move(GTK_WINDOW(w), 0, 0);
    gtk_widget_show_all(w);
    ASSERT_TRUE(wait_drawn(w));
    // Planned at the size it has, a window manager's frame included.
    Geometry shown;
    ASSERT_TRUE(run_until([&] { return (shown = frame_on_screen(w)).width > 0; }, 5));
    const Geometry planned = centred(shown.width, shown.height);
    const std::string key(64, '2');
    // A click tells something only while the presentation still runs, and a loaded machine may let it end
    // first (how long it takes is the virtual-time tests' business): a round whose presentation ended before
    // the click was handled proves nothing and is run again.
    bool clicked_while_animated = false;
    for (int round = 0; round < 5 && !clicked_while_animated; ++round) {
        finished = {};
        clicks = 0;
        const uint64_t token = mireva_launch_begin_for_window(key.c_str(), "Notes", w);
        ASSERT_NE(token, 0u);
        ASSERT_TRUE(mireva_launch_attach(token, w));
        mireva_launch_finish(token, on_finished);
        EXPECT_EQ(gtk_widget_get_opacity(w), 0.0);
        ASSERT_TRUE(run_until([&] { return frame_on_screen(w).x == planned.x || finished.calls > 0; }, 5))
            << frame_on_screen(w);
        click_centre_of(frame_on_screen(w));
        // The X server has handled the click once a round trip returns; an event it sent the window is then
        // in the queue, and dispatched here.
        gdk_display_sync(gdk_display_get_default());
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (finished.calls > 0) {
            ASSERT_TRUE(finished.ok);
            continue;
        }
        clicked_while_animated = true;
        EXPECT_EQ(clicks, 0) << "the window took a click while it was presented";
        // The whole screen: the overlay is a window of its own over the invisible one.
        GdkWindow* root = gdk_get_default_root_window();
        if (GdkPixbuf* shot =
                gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root))) {
            gdk_pixbuf_save(shot, (artifacts_folder() / "launch-presentation-during.png").c_str(), "png", nullptr,
                            nullptr);
            g_object_unref(shot);
        }
        ASSERT_TRUE(run_until([] { return finished.calls > 0; }, 15));
        EXPECT_TRUE(finished.ok);
    }
    ASSERT_TRUE(clicked_while_animated) << "every presentation ended before its click was handled";
    const Geometry g = frame_on_screen(w);
    EXPECT_EQ(g, planned);
    EXPECT_EQ(gtk_widget_get_opacity(w), 1.0);
    click_centre_of(g);
    EXPECT_TRUE(run_until([&] { return clicks > 0; }, 5));
    gtk_widget_destroy(w);
}

TEST_F(LaunchGui, TurningAnimationsOffMidPresentationShowsTheWindowAtOnce) {
    start_compositor();
    GtkWidget* w = make_window(900, 600);
    gtk_widget_show_all(w);
    ASSERT_TRUE(wait_drawn(w));
    const std::string key(64, '4');
    const uint64_t token = mireva_launch_begin_for_window(key.c_str(), "Notes", w);
    ASSERT_TRUE(mireva_launch_attach(token, w));
    mireva_launch_finish(token, on_finished);
    ASSERT_EQ(finished.calls, 0) << "animated while the desktop animates";
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    EXPECT_EQ(finished.calls, 1) << "the setting's change shows the window without waiting for the timeline";
    EXPECT_TRUE(finished.ok);
    EXPECT_EQ(gtk_widget_get_opacity(w), 1.0);
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    gtk_widget_destroy(w);
}

// A window with a header bar draws its own border inside the X window; presenting it again where it already is
// must leave it there, whether or not the screen is composited.
TEST_F(LaunchGui, AWindowWithAHeaderBarStaysPutOverRepeatedPresentations) {
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with compositor" : "without compositor");
        if (composited) start_compositor();
        // A desktop's window manager composites itself: its run has no round without a compositor. On the bare
        // display the launch tests have it to themselves, and each ends its compositor before it ends.
        if (!composited && std::getenv("MIREVA_TEST_DESKTOP") != nullptr &&
            gdk_screen_is_composited(gdk_screen_get_default()))
            continue;
        ASSERT_EQ(gdk_screen_is_composited(gdk_screen_get_default()), composited)
            << "a compositor still runs on the display";
        GtkWidget* w = make_window(700, 500);
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        gtk_window_set_titlebar(GTK_WINDOW(w), bar);
        gtk_window_move(GTK_WINDOW(w), 40, 30);
        gtk_widget_show_all(w);
        ASSERT_TRUE(wait_drawn(w));
        const std::string key(64, composited ? '6' : '5');
        std::vector<Geometry> seen;
        for (int round = 0; round < 3; ++round) {
            finished = {};
            const uint64_t token = mireva_launch_begin_for_window(key.c_str(), "Notes", w);
            ASSERT_NE(token, 0u);
            ASSERT_TRUE(mireva_launch_attach(token, w));
            mireva_launch_finish(token, on_finished);
            ASSERT_TRUE(run_until([] { return finished.calls > 0; }, 15));
            EXPECT_TRUE(finished.ok);
            // A move is sent with the next frame's layout; after a drawn frame and a round trip the X server
            // holds it.
            ASSERT_TRUE(wait_drawn(w));
            gdk_display_sync(gdk_display_get_default());
            seen.push_back(frame_on_screen(w));
        }
        // Only the process's first plan is centred; later ones are spread out.
        if (!composited) {
            EXPECT_EQ(seen[0], centred(seen[0].width, seen[0].height));
        }
        EXPECT_EQ(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[0]);
        gtk_widget_destroy(w);
    }
}

// The demo's window once it is on screen. Searched again on every turn: a search that waits can fail outright
// when another client's window goes away while it runs.
std::string demo_window(pid_t pid) {
    std::string id;
    run_until([&] {
        // Until it finds one, the search ends with a failure.
        id = run_display_tool(
                 {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Mireva launch demo"})
                 .output;
        id = id.substr(0, id.find('\n'));
        return !id.empty();
    });
    return id;
}

// What the demo's placement memory holds for its window, read afresh from its user-defaults file.
std::optional<PlacementRecord> saved_demo_record(const std::string& config_home) {
    DefaultsFile defaults(std::filesystem::path(config_home) / "com.halvoranlabs.mireva.desktop" / "defaults.json");
    const PlacementStore store(defaults, kPlacementStorageKey, [] { return 0.0; });
    return store.record_for_key(std::string(64, 'd'));
}

TEST_F(LaunchGui, AMovedAndClosedWindowReopensWhereItWasAfterARestart) {
    const std::string demo = MIREVA_LAUNCH_DEMO;
    const std::string log = config + "/demo.log";
    const auto first = spawn({"env", "XDG_CONFIG_HOME=" + config, demo, "--ready-after", "0.2"}, log);
    ASSERT_TRUE(first);
    std::string id = demo_window(first->pid());
    ASSERT_FALSE(id.empty()) << "the demo window never appeared";
    const unsigned long window = std::stoul(id);
    ASSERT_TRUE(run_until([&] { return frame_on_screen(window) == centred(1100, 788); }, 10))
        << frame_on_screen(window);
    // A person moves it (a window manager moves its frame there).
    run_tool({"xdotool", "windowmove", id, "123", "45"});
    Geometry moved;
    ASSERT_TRUE(run_until(
        [&] {
            moved = frame_on_screen(window);
            return moved.x != centred(1100, 788).x && moved.width == 1100;
        },
        10))
        << moved;
    // Saved a quarter of a second after the window stops moving (and again when it closes): the record must hold
    // the moved frame before the window closes, or the close's save alone would be tested.
    EXPECT_TRUE(run_until(
        [&] {
            const auto record = saved_demo_record(config);
            return record && record->frame.x == moved.x && record->frame.width == moved.width;
        },
        10))
        << "the move was not saved while the window stayed open";
    run_tool({"xdotool", "windowfocus", "--sync", id});
    run_tool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(first->ends_with(0, std::chrono::seconds(10))) << "Escape should close the demo";

    const auto second = spawn({"env", "XDG_CONFIG_HOME=" + config, demo, "--ready-after", "0.2"}, log);
    ASSERT_TRUE(second);
    id = demo_window(second->pid());
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(run_until([&] { return frame_on_screen(std::stoul(id)) == moved; }, 10))
        << frame_on_screen(std::stoul(id)) << " instead of " << moved;
    // The demo does not catch SIGTERM: the signal ends it.
    EXPECT_TRUE(second->end_by(SIGTERM, std::chrono::seconds(5), 128 + SIGTERM));
    // Neither showing was taken for a move of the window manager's (the log is the demo's standard error where
    // no journal runs).
    if (!std::filesystem::exists("/run/systemd/journal/socket")) {
        std::ifstream written(log);
        const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("moved the window"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace mireva::native::test

namespace mireva::native::test {
namespace {

std::thread::id callback_thread;
bool callback_ok = true;

TEST(LaunchEntryPoints, OffTheMainThreadNothingHappensAndFinishAnswersFalseThere) {
    const std::string key(64, '3');
    const uint64_t token = mireva_launch_begin(key.c_str(), "Notes");
    ASSERT_NE(token, 0u);
    std::thread::id worker;
    uint64_t begun = 99;
    bool attached = true, stopped = true;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::thread([&] {
        worker = std::this_thread::get_id();
        begun = mireva_launch_begin(key.c_str(), "Other");
        attached = mireva_launch_attach(token, w);
        stopped = mireva_launch_stop_tracking(w);
        mireva_launch_cancel_all();
        mireva_launch_finish(token, [](uint64_t, bool ok) {
            callback_thread = std::this_thread::get_id();
            callback_ok = ok;
        });
    }).join();
    EXPECT_EQ(begun, 0u);
    EXPECT_FALSE(attached);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(callback_thread, worker);
    EXPECT_FALSE(callback_ok);
    // The presentation on the main thread is untouched: it still takes its window.
    EXPECT_TRUE(mireva_launch_attach(token, w));
    EXPECT_TRUE(mireva_launch_stop_tracking(w));
    EXPECT_FALSE(mireva_launch_begin_for_window(key.c_str(), "Notes", nullptr));
    gtk_widget_destroy(w);
}

}  // namespace
}  // namespace mireva::native::test
