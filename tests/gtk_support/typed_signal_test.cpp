// Typed signal connections: a handler gets the instance, the signal's own arguments and its data as they were
// given, in each of its forms, and goes with its owner; a handler whose signature differs from the signal's does
// not build; and each descriptor says what GLib says of its signal.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cairo-gobject.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/object_ref.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"

namespace mireva::gtk {
namespace {

// ---- what does not build ----

template <class S, class Object, class H, class Data>
concept OwnedConnectable = requires(Object* instance, S signal, H handler, Data* data) {
    SignalConnection::connect(instance, signal, handler, data);
};
template <class S, class Object, class H, class Data>
concept SetConnectable = requires(SignalConnections& set, Object* instance, S signal, H handler, Data* data) {
    set.connect(instance, signal, handler, data);
};
template <class S, class Object, class H>
concept ConnectableForLife = requires(Object* instance, S signal, H handler) {
    connect_for_life(instance, signal, handler);
};
template <class S, class Object, class H, class Data>
concept ConnectableOwning = requires(Object* instance, S signal, H handler, std::unique_ptr<Data> data) {
    connect_owning(instance, signal, handler, std::move(data));
};

struct Owner {};
struct Stranger {};
using Clicked = decltype(signals::clicked);
using Draw = decltype(signals::draw);
using KeyPress = decltype(signals::key_press_event);
using Notify = decltype(signals::notify);

// The right handlers build, in each form...
static_assert(OwnedConnectable<Clicked, GtkButton, void (*)(GtkButton*, Owner*), Owner>);
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(GtkWidget*, Owner*), Owner>);  // as given
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(GtkButton*, Owner*), Owner>);  // as declared
static_assert(OwnedConnectable<Clicked, GtkWidget, void (*)(Owner*), Owner>);              // swapped
static_assert(SetConnectable<Draw, GtkWidget, gboolean (*)(GtkWidget*, cairo_t*, Owner*), Owner>);
static_assert(SetConnectable<KeyPress, GtkWidget, gboolean (*)(GtkWidget*, GdkEventKey*, Owner*), Owner>);
static_assert(SetConnectable<Notify, GtkWindow, void (*)(GObject*, GParamSpec*, Owner*), Owner>);
static_assert(ConnectableForLife<Draw, GtkWidget, gboolean (*)(GtkWidget*, cairo_t*)>);
static_assert(ConnectableOwning<Clicked, GtkButton, void (*)(GtkButton*, Owner*), Owner>);
// ...and a handler that differs from the signal in anything does not.
static_assert(
    !OwnedConnectable<Clicked, GtkButton, void (*)(GtkButton*, GdkEvent*, Owner*), Owner>);      // an argument too many
static_assert(!SetConnectable<Draw, GtkWidget, gboolean (*)(GtkWidget*, Owner*), Owner>);        // one too few
static_assert(!SetConnectable<Draw, GtkWidget, void (*)(GtkWidget*, cairo_t*, Owner*), Owner>);  // the result
static_assert(!SetConnectable<KeyPress, GtkWidget, gboolean (*)(GtkWidget*, GdkEventButton*, Owner*), Owner>);
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkButton*, Stranger*), Owner>);  // other data
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkButton*, gpointer), Owner>);   // untyped data
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(GtkLabel*, Owner*), Owner>);      // other instance
static_assert(!SetConnectable<Clicked, GtkButton, void (*)(Stranger*), Owner>);              // swapped, other data
static_assert(!SetConnectable<Draw, GtkWidget, void (*)(Owner*), Owner>);                    // swapped, the result
// A handler for life takes no data, so nothing it reads can go before its instance.
static_assert(!ConnectableForLife<Clicked, GtkButton, void (*)(GtkButton*, gpointer)>);
static_assert(!ConnectableForLife<Clicked, GtkButton, void (*)(GtkButton*, Owner*)>);
static_assert(!ConnectableOwning<Clicked, GtkButton, void (*)(GtkButton*, Stranger*), Owner>);

// ---- on a real main loop ----

struct Window {
    ObjectRef<GtkWidget> window = ObjectRef<GtkWidget>::take(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* button = gtk_button_new_with_label("Press");
    Window() {
        gtk_container_add(GTK_CONTAINER(window.get()), button);
        gtk_window_set_default_size(GTK_WINDOW(window.get()), 120, 60);
    }
    ~Window() { gtk_widget_destroy(window.get()); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

// Runs the loop until `done` holds, at most 10 s.
template <class Done>
bool run_until(Done done) {
    const std::int64_t end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
}

struct Seen {
    std::vector<std::string> calls;
    gpointer instance = nullptr;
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
            return FALSE;
        },
        &seen);
    view.connect(
        shown.window.get(), signals::draw,
        [](GtkWidget* window, cairo_t* cr, Seen* data) -> gboolean {
            if (data->cr == nullptr) data->calls.emplace_back("draw");
            data->instance = window;
            data->cr = cr;
            return FALSE;
        },
        &seen);

    gtk_button_clicked(GTK_BUTTON(shown.button));
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"in order", "swapped"}));
    EXPECT_EQ(seen.instance, shown.button);
    EXPECT_EQ(g_object_get_data(G_OBJECT(shown.button), "clicked"), GINT_TO_POINTER(1));

    gtk_widget_show_all(shown.window.get());
    ASSERT_TRUE(run_until([&] { return seen.cr != nullptr; })) << "the window was never drawn";
    EXPECT_EQ(seen.instance, shown.window.get());

    GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shown.window.get())));
    key->key.keyval = GDK_KEY_Escape;
    key->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gboolean handled = FALSE;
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
    auto count = [](int* counter) { ++*counter; };
    auto view = std::make_unique<SignalConnections>();
    view->connect(shown.button, signals::clicked, count, &clicks);
    {
        const SignalConnection single = SignalConnection::connect(shown.button, signals::clicked, count, &clicks);
        gtk_button_clicked(GTK_BUTTON(shown.button));
        EXPECT_EQ(clicks, 2);
    }
    gtk_button_clicked(GTK_BUTTON(shown.button));
    EXPECT_EQ(clicks, 3) << "the dropped connection was still called";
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
    shown.reset();  // destroys the window and the button in it
    EXPECT_EQ(destroyed, 1);
    view.disconnect_all();  // a critical here would fail the test
}

// ---- the descriptors against GLib ----

template <class T>
GType type_of();
template <>
GType type_of<void>() {
    return G_TYPE_NONE;
}
template <>
GType type_of<int>() {
    return G_TYPE_INT;
}  // gboolean too: see below
template <>
GType type_of<gchar*>() {
    return G_TYPE_STRING;
}
template <>
GType type_of<GParamSpec*>() {
    return G_TYPE_PARAM;
}
template <>
GType type_of<cairo_t*>() {
    return CAIRO_GOBJECT_TYPE_CONTEXT;
}
template <>
GType type_of<GdkMonitor*>() {
    return GDK_TYPE_MONITOR;
}
template <>
GType type_of<GApplicationCommandLine*>() {
    return G_TYPE_APPLICATION_COMMAND_LINE;
}
template <>
GType type_of<GdkEvent*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventButton*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventKey*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventFocus*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventCrossing*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventMotion*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventConfigure*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventProperty*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GdkEventWindowState*>() {
    return GDK_TYPE_EVENT;
}
template <>
GType type_of<GObject>() {
    return G_TYPE_OBJECT;
}
template <>
GType type_of<GApplication>() {
    return G_TYPE_APPLICATION;
}
template <>
GType type_of<GdkDisplay>() {
    return GDK_TYPE_DISPLAY;
}
template <>
GType type_of<GdkScreen>() {
    return GDK_TYPE_SCREEN;
}
template <>
GType type_of<GtkWidget>() {
    return GTK_TYPE_WIDGET;
}
template <>
GType type_of<GtkButton>() {
    return GTK_TYPE_BUTTON;
}
template <>
GType type_of<GtkToggleButton>() {
    return GTK_TYPE_TOGGLE_BUTTON;
}
template <>
GType type_of<GtkMenuItem>() {
    return GTK_TYPE_MENU_ITEM;
}
template <>
GType type_of<GtkMenuShell>() {
    return GTK_TYPE_MENU_SHELL;
}
template <>
GType type_of<GtkEditable>() {
    return GTK_TYPE_EDITABLE;
}
template <>
GType type_of<GtkEntry>() {
    return GTK_TYPE_ENTRY;
}
template <>
GType type_of<GtkAdjustment>() {
    return GTK_TYPE_ADJUSTMENT;
}

// GLib's record of the signal, with what it has for each of the descriptor's types, or a failure.
template <class Instance, class Return, class... Args>
testing::AssertionResult matches_glib(Signal<Instance, Return(Args...)> signal) {
    const GType instance = type_of<Instance>();
    // An interface's signals exist once a class that has it does.
    if (G_TYPE_IS_INTERFACE(instance))
        g_type_class_unref(g_type_class_ref(GTK_TYPE_ENTRY));
    else
        g_type_class_unref(g_type_class_ref(instance));
    const guint id = g_signal_lookup(signal.name, instance);
    if (id == 0) return testing::AssertionFailure() << g_type_name(instance) << " has no signal " << signal.name;
    GSignalQuery query;
    g_signal_query(id, &query);
    const GType declared[] = {G_TYPE_NONE, type_of<Args>()...};
    if (query.n_params != sizeof...(Args))
        return testing::AssertionFailure() << signal.name << " has " << query.n_params << " arguments";
    for (guint i = 0; i < query.n_params; ++i) {
        const GType actual = query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
        if (!g_type_is_a(actual, declared[i + 1]))
            return testing::AssertionFailure() << signal.name << " argument " << i << " is " << g_type_name(actual);
    }
    const GType result = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    // gboolean is int to C++: an int result is either.
    const bool result_matches = std::is_same_v<Return, int> ? (result == G_TYPE_INT || result == G_TYPE_BOOLEAN)
                                                            : g_type_is_a(result, type_of<Return>());
    if (!result_matches) return testing::AssertionFailure() << signal.name << " returns " << g_type_name(result);
    return testing::AssertionSuccess();
}

TEST(GtkTypedSignal, EachDescriptorIsTheSignalGLibKnows) {
    using namespace signals;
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
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, gboolean(GdkEvent*, cairo_t*)>{"draw"}));
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, void(cairo_t*)>{"draw"}));
    EXPECT_FALSE(matches_glib(Signal<GtkWidget, gboolean(GParamSpec*)>{"draw"}));
    EXPECT_FALSE(matches_glib(Signal<GtkButton, void()>{"pressed-twice"}));
}

}  // namespace
}  // namespace mireva::gtk
