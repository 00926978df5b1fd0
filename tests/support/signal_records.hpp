#pragma once
// A signal descriptor (gtk/signal.hpp) held against GLib's own record of the signal: the class has a signal of
// that name, with as many arguments, each of the GType the descriptor's C type stands for, and the same result.
// The GType of each C type a descriptor names is listed with GTYPE_OF; a suite adds the types of its toolkit.

#include <type_traits>

#include <cairo-gobject.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk/signal.hpp"

namespace mireva::test {

template <class T>
struct GTypeOf;

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one line per C type
#define GTYPE_OF(Type, gtype)                  \
    template <>                                \
    struct mireva::test::GTypeOf<Type> {       \
        static GType get() { return (gtype); } \
    }

}  // namespace mireva::test

GTYPE_OF(void, G_TYPE_NONE);
GTYPE_OF(int, G_TYPE_INT);  // gboolean too: the check below takes either
GTYPE_OF(gchar*, G_TYPE_STRING);
GTYPE_OF(GParamSpec*, G_TYPE_PARAM);
GTYPE_OF(cairo_t*, CAIRO_GOBJECT_TYPE_CONTEXT);
GTYPE_OF(GdkMonitor*, GDK_TYPE_MONITOR);
GTYPE_OF(GtkWidget*, GTK_TYPE_WIDGET);
GTYPE_OF(GApplicationCommandLine*, G_TYPE_APPLICATION_COMMAND_LINE);
// Every event signal's argument is a GdkEvent; the C type says which member of the union it is.
GTYPE_OF(GdkEvent*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventButton*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventKey*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventFocus*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventCrossing*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventMotion*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventConfigure*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventProperty*, GDK_TYPE_EVENT);
GTYPE_OF(GdkEventWindowState*, GDK_TYPE_EVENT);
// The classes that declare signals.
GTYPE_OF(GObject, G_TYPE_OBJECT);
GTYPE_OF(GApplication, G_TYPE_APPLICATION);
GTYPE_OF(GdkDisplay, GDK_TYPE_DISPLAY);
GTYPE_OF(GdkScreen, GDK_TYPE_SCREEN);
GTYPE_OF(GtkWidget, GTK_TYPE_WIDGET);
GTYPE_OF(GtkButton, GTK_TYPE_BUTTON);
GTYPE_OF(GtkToggleButton, GTK_TYPE_TOGGLE_BUTTON);
GTYPE_OF(GtkMenuItem, GTK_TYPE_MENU_ITEM);
GTYPE_OF(GtkMenuShell, GTK_TYPE_MENU_SHELL);
GTYPE_OF(GtkEditable, GTK_TYPE_EDITABLE);
GTYPE_OF(GtkEntry, GTK_TYPE_ENTRY);
GTYPE_OF(GtkAdjustment, GTK_TYPE_ADJUSTMENT);

namespace mireva::test {

template <class Instance, class Return, class... Args>
testing::AssertionResult matches_glib(gtk::Signal<Instance, Return(Args...)> signal) {
    const GType instance = GTypeOf<Instance>::get();
    // A class's signals exist once the class (or an interface's default vtable) does.
    if (G_TYPE_IS_INTERFACE(instance))
        g_type_default_interface_unref(g_type_default_interface_ref(instance));
    else
        g_type_class_unref(g_type_class_ref(instance));
    const guint id = g_signal_lookup(signal.name, instance);
    if (id == 0) return testing::AssertionFailure() << g_type_name(instance) << " has no signal " << signal.name;
    GSignalQuery query;
    g_signal_query(id, &query);
    if (query.n_params != sizeof...(Args))
        return testing::AssertionFailure() << signal.name << " has " << query.n_params << " arguments";
    const GType declared[] = {G_TYPE_NONE, GTypeOf<Args>::get()...};
    for (guint i = 0; i < query.n_params; ++i) {
        const GType actual = query.param_types[i] & ~G_SIGNAL_TYPE_STATIC_SCOPE;
        if (!g_type_is_a(actual, declared[i + 1]))
            return testing::AssertionFailure() << signal.name << " argument " << i << " is " << g_type_name(actual);
    }
    const GType result = query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE;
    // gboolean is int to C++: an int result is either.
    const bool result_matches = std::is_same_v<Return, int> ? (result == G_TYPE_INT || result == G_TYPE_BOOLEAN)
                                                            : g_type_is_a(result, GTypeOf<Return>::get());
    if (!result_matches) return testing::AssertionFailure() << signal.name << " returns " << g_type_name(result);
    return testing::AssertionSuccess();
}

}  // namespace mireva::test
