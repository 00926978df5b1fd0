// Typed signal connections: a handler gets the instance, the signal's own arguments and its data as they were
// given, in each of its forms, and goes with its owner; a handler whose signature differs from the signal's does
// not build; and each descriptor says what GLib says of its signal.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "support/signal_records.hpp"

namespace mireva::gtk {
namespace {

// ---- what does not build ----

template <class S, class Object, class H, class Data>
concept OwnedConnectable = requires(Object* instance, S signal, H handler, Data* data) {
    // The concept holds only if the call resolves; the negative static_asserts below therefore
    // depend on connect rejecting a mismatched handler in its declaration or constraints, since a
    // check inside its body would not make this call ill-formed.
    SignalConnection::connect(instance, signal, handler, data);
};
template <class S, class Object, class H, class Data>
concept SetConnectable = requires(SignalConnections& set, Object* instance, S signal, H handler, Data* data) {
    // The same check for the member connect of a set of connections.
    set.connect(instance, signal, handler, data);
};
template <class S, class Object, class H>
concept ConnectableForLife = requires(Object* instance, S signal, H handler) {
    // connect_for_life is given no data argument at all.
    connect_for_life(instance, signal, handler);
};
template <class S, class Object, class H, class Data>
concept ConnectableOwning = requires(Object* instance, S signal, H handler, std::unique_ptr<Data> data) {
    // connect_owning takes its data as a unique_ptr moved into the call.
    connect_owning(instance, signal, handler, std::move(data));
};

struct Owner {};
// Never the data type given, so any handler taking Stranger* must be rejected.
struct Stranger {};
using Clicked = decltype(signals::clicked);
using Draw = decltype(signals::draw);
using KeyPress = decltype(signals::key_press_event);
using Notify = decltype(signals::notify);

// The right handlers build, in each form...
static_assert(OwnedConnectable<Clicked, GtkButton, void (*)(GtkButton*, Owner*), Owner>);
// The instance is given as GtkWidget while clicked belongs to GtkButton; the handler may take the
// type given.
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(GtkWidget*, Owner*), Owner>);  // as given
// It may also take the type the signal is declared on.
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(GtkButton*, Owner*), Owner>);  // as declared
// The swapped form takes only the data.
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(Owner*), Owner>);              // swapped
static_assert(SetConnectable<Draw, GtkWidget, gboolean (*)(GtkWidget*, cairo_t*, Owner*), Owner>);
static_assert(SetConnectable<KeyPress, GtkWidget, gboolean (*)(GtkWidget*, GdkEventKey*, Owner*), Owner>);
// A notify handler takes GObject* even when the instance is given as GtkWindow.
static_assert(SetConnectable<Notify, GtkWindow, void (*)(GObject*, GParamSpec*, Owner*), Owner>);
static_assert(ConnectableForLife<Draw, GtkWidget, gboolean (*)(GtkWidget*, cairo_t*)>);
static_assert(ConnectableOwning<Clicked, GtkButton, void (*)(GtkButton*, Owner*), Owner>);
// ...and a handler that differs from the signal in anything does not.
static_assert(
    !OwnedConnectable<Clicked, GtkButton, void (*)(GtkButton*, GdkEvent*, Owner*), Owner>);      // an argument too many
// draw passes cairo_t*, which this handler leaves out.
static_assert(!SetConnectable<Draw, GtkWidget, gboolean (*)(GtkWidget*, Owner*), Owner>);        // one too few
static_assert(!SetConnectable<Draw, GtkWidget, void (*)(GtkWidget*, cairo_t*, Owner*), Owner>);  // the result
// key-press-event passes GdkEventKey*, not GdkEventButton*.
static_assert(!SetConnectable<KeyPress, GtkWidget, gboolean (*)(GtkWidget*, GdkEventButton*, Owner*), Owner>);
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkButton*, Stranger*), Owner>);  // other data
// Rejected even though Owner* converts implicitly to gpointer: the data must be typed.
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkButton*, gpointer), Owner>);   // untyped data
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkLabel*, Owner*), Owner>);      // other instance
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(Stranger*), Owner>);              // swapped, other data
static_assert(!SetConnectable<Draw, GtkWidget, void (*)(Owner*), Owner>);                    // swapped, the result
// A handler for life takes no data, so nothing it reads can go before its instance.
static_assert(!ConnectableForLife<Clicked, GtkButton, void (*)(GtkButton*, gpointer)>);
// A data parameter is rejected whatever its type.
static_assert(!ConnectableForLife<Clicked, GtkButton, void (*)(GtkButton*, Owner*)>);
// The handler's data type must match the type inside the unique_ptr.
static_assert(!ConnectableOwning<Clicked, GtkButton, void (*)(GtkButton*, Stranger*), Owner>);

// ---- on a real main loop ----

struct Window {
    ObjectRef<GtkWidget> window = ObjectRef<GtkWidget>::take(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Once added to the window on the next lines, the button is destroyed together with it.
    GtkWidget* button = gtk_button_new_with_label("Press");
    Window() {
        gtk_container_add(GTK_CONTAINER(window.get()), button);
        gtk_window_set_default_size(GTK_WINDOW(window.get()), 120, 60);
    }
    // Destroying the window also destroys the button it contains; the last test relies on this.
    ~Window() { gtk_widget_destroy(window.get()); }
    // Copies are deleted so one window is never destroyed twice.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

// Runs the loop until `done` holds, at most 10 s.
template <class Done>
bool run_until(Done done) {
    // g_get_monotonic_time counts microseconds, so the deadline is ten seconds ahead.
    const std::int64_t end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    // done is checked once more so a condition met on the last turn still counts; false means the
    // deadline passed.
    return done();
}

struct Seen {
    std::vector<std::string> calls;
    // The instance most recently passed to any handler.
    gpointer instance = nullptr;
    // Stays null until the first draw, which the run_until below waits for.
    cairo_t* cr = nullptr;
    guint keyval = 0;
};

TEST(GtkTypedSignal, EachFormGetsTheInstanceTheArgumentsAndItsData) {
    Window shown;
    Seen seen;
    SignalConnections view;
    view.connect(
        shown.button, signals::clicked,
        [](GtkWidget* button, Seen* data) {
            data->calls.push_back("in order");
            data->instance = button;
        },
        &seen);
    view.connect(
        shown.button, signals::clicked, [](Seen* data) { data->calls.emplace_back("swapped"); }, &seen);
    connect_for_life(shown.button, signals::clicked,
                     [](GtkButton* button) { g_object_set_data(G_OBJECT(button), "clicked", GINT_TO_POINTER(1)); });
    view.connect(
        shown.window.get(), signals::key_press_event,
        [](GtkWidget* window, GdkEventKey* event, Seen* data) {
            data->calls.emplace_back("key");
            data->instance = window;
            data->keyval = event->keyval;
            // FALSE lets the emission go on to other handlers.
            return FALSE;
        },
        &seen);
    view.connect(
        shown.window.get(), signals::draw,
        [](GtkWidget* window, cairo_t* cr, Seen* data) -> gboolean {
            // Only the first draw adds "draw"; later redraws just update the fields, so the check
            // of calls.back() after the key press is not upset by repeated drawing.
            if (data->cr == nullptr) data->calls.emplace_back("draw");
            data->instance = window;
            data->cr = cr;
            return FALSE;
        },
        &seen);

    // gtk_button_clicked emits synchronously, so all three click handlers have run before the next
    // line without running the loop.
    gtk_button_clicked(GTK_BUTTON(shown.button));
    // The two handlers ran in the order they were connected; the for-life handler writes object
    // data, not calls.
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"in order", "swapped"}));
    EXPECT_EQ(seen.instance, shown.button);
    EXPECT_EQ(g_object_get_data(G_OBJECT(shown.button), "clicked"), GINT_TO_POINTER(1));

    // Showing the window lets the loop realize and draw it, which the draw handler records.
    gtk_widget_show_all(shown.window.get());
    ASSERT_TRUE(run_until([&] { return seen.cr != nullptr; })) << "the window was never drawn";
    EXPECT_EQ(seen.instance, shown.window.get());

    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    // The event takes its own reference to the window because gdk_event_free releases the window
    // with the event.
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shown.window.get())));
    key->key.keyval = GDK_KEY_Escape;
    key->key.time = GDK_CURRENT_TIME;
    // A keyboard device is set so the event carries one, as a real key press does.
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gboolean handled = FALSE;
    // Emitting by name needs no keyboard focus and no input from the server; handled receives the
    // handler's boolean result.
    g_signal_emit_by_name(shown.window.get(), "key-press-event", key, &handled);
    gdk_event_free(key);
    EXPECT_EQ(seen.calls.back(), "key");
    EXPECT_EQ(seen.instance, shown.window.get());
    EXPECT_EQ(seen.keyval, static_cast<guint>(GDK_KEY_Escape));
}

TEST(GtkTypedSignal, AnAfterHandlerRunsAfterTheNormalOnes) {
    Window shown;
    std::vector<std::string> order;
    SignalConnections view;
    // Connected first with after_default, yet it must run after the normal handler connected next.
    view.connect(
        shown.button, signals::clicked, [](std::vector<std::string>* seen) { seen->emplace_back("after"); }, &order,
        Order::after_default);
    view.connect(
        shown.button, signals::clicked, [](std::vector<std::string>* seen) { seen->emplace_back("normal"); }, &order);
    gtk_button_clicked(GTK_BUTTON(shown.button));
    EXPECT_EQ(order, (std::vector<std::string>{"normal", "after"}));
}

TEST(GtkTypedSignal, AConnectionGoesWithItsOwner) {
    Window shown;
    int clicks = 0;
    // A captureless lambda taking only the data, so it is connected in the swapped form.
    auto count = [](int* counter) { ++*counter; };
    auto view = std::make_unique<SignalConnections>();
    view->connect(shown.button, signals::clicked, count, &clicks);
    {
        // Destroying a const connection at the brace still disconnects it.
        const SignalConnection single = SignalConnection::connect(shown.button, signals::clicked, count, &clicks);
        gtk_button_clicked(GTK_BUTTON(shown.button));
        // Both the set's handler and the single one ran: 2.
        EXPECT_EQ(clicks, 2);
    }
    gtk_button_clicked(GTK_BUTTON(shown.button));
    // Only the set's handler remains, so one click gives 3.
    EXPECT_EQ(clicks, 3) << "the dropped connection was still called";
    // Dropping the set disconnects its handler, so the next click leaves 3.
    view.reset();
    gtk_button_clicked(GTK_BUTTON(shown.button));
    EXPECT_EQ(clicks, 3) << "the dropped view's connection was still called";
}

TEST(GtkTypedSignal, AWidgetDestroyedFirstLeavesItsConnectionsNothingToDo) {
    auto shown = std::make_unique<Window>();
    int destroyed = 0;
    SignalConnections view;
    view.connect(
        shown->button, signals::destroy, [](int* counter) { ++*counter; }, &destroyed);
    // Resetting destroys the window, which destroys the button and emits destroy once before the
    // set is touched.
    shown.reset();  // destroys the window and the button in it
    EXPECT_EQ(destroyed, 1);
    // The button is gone, so disconnect_all has nothing to remove.
    view.disconnect_all();  // a critical here would fail the test
}

// ---- the descriptors against GLib ----

TEST(GtkTypedSignal, EachDescriptorIsTheSignalGLibKnows) {
    using namespace signals;
    using test::matches_glib;
    // Each line checks one descriptor in signals against the signal GLib has registered under the
    // same name.
    EXPECT_TRUE(matches_glib(notify));
    EXPECT_TRUE(matches_glib(startup));
    EXPECT_TRUE(matches_glib(shutdown));
    EXPECT_TRUE(matches_glib(application_activate));
    EXPECT_TRUE(matches_glib(command_line));
    EXPECT_TRUE(matches_glib(monitor_added));
    EXPECT_TRUE(matches_glib(monitor_removed));
    EXPECT_TRUE(matches_glib(composited_changed));
    EXPECT_TRUE(matches_glib(monitors_changed));
    EXPECT_TRUE(matches_glib(size_changed));
    EXPECT_TRUE(matches_glib(destroy));
    EXPECT_TRUE(matches_glib(realize));
    EXPECT_TRUE(matches_glib(unrealize));
    EXPECT_TRUE(matches_glib(unmap));
    EXPECT_TRUE(matches_glib(draw));
    EXPECT_TRUE(matches_glib(delete_event));
    EXPECT_TRUE(matches_glib(map_event));
    EXPECT_TRUE(matches_glib(unmap_event));
    EXPECT_TRUE(matches_glib(button_press_event));
    EXPECT_TRUE(matches_glib(key_press_event));
    EXPECT_TRUE(matches_glib(focus_out_event));
    EXPECT_TRUE(matches_glib(enter_notify_event));
    EXPECT_TRUE(matches_glib(leave_notify_event));
    EXPECT_TRUE(matches_glib(motion_notify_event));
    EXPECT_TRUE(matches_glib(configure_event));
    EXPECT_TRUE(matches_glib(property_notify_event));
    EXPECT_TRUE(matches_glib(window_state_event));
    EXPECT_TRUE(matches_glib(clicked));
    EXPECT_TRUE(matches_glib(toggled));
    EXPECT_TRUE(matches_glib(menu_item_activate));
    EXPECT_TRUE(matches_glib(deactivate));
    EXPECT_TRUE(matches_glib(editable_changed));
    EXPECT_TRUE(matches_glib(preedit_changed));
    EXPECT_TRUE(matches_glib(adjustment_changed));
    EXPECT_TRUE(matches_glib(value_changed));
}

// A descriptor that differs from GLib is caught (the check above can fail).
TEST(GtkTypedSignal, ADescriptorThatDiffersFromGLibIsCaught) {
    using test::matches_glib;
    // draw passes one cairo_t*, so an extra GdkEvent* parameter must not match.
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, gboolean(GdkEvent*, cairo_t*)>{"draw"}));
    // draw returns gboolean, so a void result must not match.
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, void(cairo_t*)>{"draw"}));
    // A parameter of the wrong type must not match.
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, gboolean(GParamSpec*)>{"draw"}));
    // A name that is no signal of the type must not match.
    EXPECT_FALSE(matches_glib(Signal<GtkButton, void()>{"pressed-twice"}));
}

}  // namespace
}  // namespace mireva::gtk
