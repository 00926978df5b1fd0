/*
 * Each descriptor is a constexpr value whose template arguments fix the handler types the connect
 * calls accept, so a descriptor's signature is the only place a handler's arguments are checked.
 * Descriptors carry no state and are copied into each connect call. A detail is added per use
 * through operator[], not by declaring another descriptor.
 */
#pragma once
// The GLib, GDK and GTK signals the application handles, each with its C signature as the class documents it
// (the instance and the handler's data left out). A name two classes share carries the class in front.
// tests/gtk_support holds each against GLib's own record of the signal.

#include <gtk/gtk.h>

#include "gtk/signal.hpp"

namespace mireva::gtk::signals {

// The GParamSpec names the property that changed; `notify["name"]` narrows the handler to one
// property, as motion.cpp does with "gtk-enable-animations".
inline constexpr Signal<GObject, void(GParamSpec*)> notify{"notify"};

// Both take no arguments besides the instance and data, so a handler has the form `void
// (*)(GApplication*, Data*)` or the swapped `void (*)(Data*)`.
inline constexpr Signal<GApplication, void()> startup{"startup"};
inline constexpr Signal<GApplication, void()> shutdown{"shutdown"};
inline constexpr Signal<GApplication, void()> application_activate{"activate"};
// The handler must return an int, which GApplication uses as the command line's exit status.
inline constexpr Signal<GApplication, int(GApplicationCommandLine*)> command_line{"command-line"};

inline constexpr Signal<GdkDisplay, void(GdkMonitor*)> monitor_added{"monitor-added"};
inline constexpr Signal<GdkDisplay, void(GdkMonitor*)> monitor_removed{"monitor-removed"};
// These three GdkScreen signals carry no arguments; motion.cpp reconnects nothing and just
// re-queries on composited-changed.
inline constexpr Signal<GdkScreen, void()> composited_changed{"composited-changed"};
inline constexpr Signal<GdkScreen, void()> monitors_changed{"monitors-changed"};
inline constexpr Signal<GdkScreen, void()> size_changed{"size-changed"};

inline constexpr Signal<GtkWidget, void()> destroy{"destroy"};
inline constexpr Signal<GtkWidget, void()> realize{"realize"};
inline constexpr Signal<GtkWidget, void()> unrealize{"unrealize"};
inline constexpr Signal<GtkWidget, void()> unmap{"unmap"};
// Event-style signals return gboolean: a handler returning TRUE stops GTK from running the
// remaining handlers for that event.
inline constexpr Signal<GtkWidget, gboolean(cairo_t*)> draw{"draw"};
inline constexpr Signal<GtkWidget, gboolean(GdkEvent*)> delete_event{"delete-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEvent*)> map_event{"map-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEvent*)> unmap_event{"unmap-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventButton*)> button_press_event{"button-press-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventKey*)> key_press_event{"key-press-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventKey*)> key_release_event{"key-release-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventFocus*)> focus_out_event{"focus-out-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventCrossing*)> enter_notify_event{"enter-notify-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventCrossing*)> leave_notify_event{"leave-notify-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventMotion*)> motion_notify_event{"motion-notify-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventConfigure*)> configure_event{"configure-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventProperty*)> property_notify_event{"property-notify-event"};
inline constexpr Signal<GtkWidget, gboolean(GdkEventWindowState*)> window_state_event{"window-state-event"};

inline constexpr Signal<GtkButton, void()> clicked{"clicked"};
inline constexpr Signal<GtkToggleButton, void()> toggled{"toggled"};
// Shares the name "activate" with application_activate; the two differ only in the instance class,
// and so in which handlers they accept.
inline constexpr Signal<GtkMenuItem, void()> menu_item_activate{"activate"};
inline constexpr Signal<GtkMenuShell, void()> deactivate{"deactivate"};
// GtkEditable and GtkAdjustment both declare "changed", hence the two prefixed names.
inline constexpr Signal<GtkEditable, void()> editable_changed{"changed"};
// Carries the current pre-edit string as a gchar*, which the handler receives between the entry
// and its data.
inline constexpr Signal<GtkEntry, void(gchar*)> preedit_changed{"preedit-changed"};
inline constexpr Signal<GtkAdjustment, void()> adjustment_changed{"changed"};
inline constexpr Signal<GtkAdjustment, void()> value_changed{"value-changed"};

}  // namespace mireva::gtk::signals
