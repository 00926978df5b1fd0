#include "notch/x11_pointer_monitor.hpp"

#include <gdk/gdkx.h>

#include <utility>

#include "gtk/source.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace mireva::native::notch {
namespace {

// X reports each step of a scroll wheel (and of a touchpad's scrolling) as a press of button 4 to 7; scrolling
// in another application is no click there.
bool is_press_of_a_button(const XIRawEvent& press) {
    return (press.detail < 4 || press.detail > 7) && (press.flags & XIPointerEmulated) == 0;
}

// Raw events do not say which window was clicked: the one under the pointer tells. A window of this
// application is a local click; anything else is elsewhere.
bool pointer_over_our_window(GdkDisplay* display) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkWindow* under = pointer ? gdk_device_get_window_at_position(pointer, nullptr, nullptr) : nullptr;
    return under != nullptr && gdk_window_get_window_type(gdk_window_get_toplevel(under)) != GDK_WINDOW_ROOT &&
           gdk_window_get_window_type(gdk_window_get_toplevel(under)) != GDK_WINDOW_FOREIGN;
}

}  // namespace

struct X11PointerMonitor::Connection {
    GdkDisplay* gdk_display = nullptr;
    Display* x = nullptr;
    int opcode = 0;
    std::function<void(PointerActivity)> report;
    gtk::Source events;  // declared last: stopped before the connection closes

    ~Connection() {
        events.cancel();
        XCloseDisplay(x);
    }

    bool read_events() {
        PointerActivity activity;
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(x, cookie)) continue;
            if (cookie->evtype == XI_RawMotion) activity.moved = true;
            if (cookie->evtype == XI_RawButtonPress &&
                is_press_of_a_button(*static_cast<const XIRawEvent*>(cookie->data))) {
                if (pointer_over_our_window(gdk_display)) {
                    activity.moved = true;
                } else {
                    activity.clicked_elsewhere = true;
                }
            }
            XFreeEventData(x, cookie);
        }
        if (activity.moved || activity.clicked_elsewhere) report(activity);
        return true;
    }
};

X11PointerMonitor::X11PointerMonitor(GdkDisplay* display, std::function<void(PointerActivity)> report) {
    Display* x = XOpenDisplay(gdk_display_get_name(display));
    if (x == nullptr) return;
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 1;
    if (!XQueryExtension(x, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(x, &major, &minor) != Success) {
        XCloseDisplay(x);
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    XFlush(x);
    connection_ = std::make_unique<Connection>();
    connection_->gdk_display = display;
    connection_->x = x;
    connection_->opcode = opcode;
    connection_->report = std::move(report);
    Connection* watched = connection_.get();
    connection_->events = gtk::Source::fd(ConnectionNumber(x), G_IO_IN, [watched] { return watched->read_events(); });
}

X11PointerMonitor::~X11PointerMonitor() = default;

bool X11PointerMonitor::watching() const { return connection_ != nullptr; }

void return_focus_to_pointer_root(GdkDisplay* display) {
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), PointerRoot, RevertToPointerRoot, CurrentTime);
    gdk_display_flush(display);
}

guint32 x11_server_time(GdkWindow* window) { return gdk_x11_get_server_time(window); }

}  // namespace mireva::native::notch
