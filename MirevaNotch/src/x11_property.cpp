/*
 * Reads one format-32 property of an X window into a vector of unsigned longs through GDK's Xlib
 * connection. X errors are trapped, so a window destroyed meanwhile yields an empty result instead
 * of an error.
 */
#include "x11_property.hpp"

#include <gdk/gdkx.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace mireva::native {

std::vector<unsigned long> x11_property_values(GdkDisplay* display, unsigned long window, const char* name,
                                               const char* type, long count) {
    std::vector<unsigned long> values;
    // Without an X display, as under Wayland, the result is empty.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return values;
    const Atom wanted = gdk_x11_get_xatom_by_name_for_display(display, type);
    Atom actual = 0;
    int format = 0;
    unsigned long got = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    const int status =
        XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), window, gdk_x11_get_xatom_by_name_for_display(display, name),
                           0, count, False, wanted, &actual, &format, &got, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    // A failed read, another type or another format leaves the result empty. On a type mismatch
    // the server returns the actual type but no values.
    if (status == Success && data != nullptr && actual == wanted && format == 32) {
        // Format 32 arrives as an array of longs, whatever their size.
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + got);
    }
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace mireva::native
