#pragma once
// One 32-bit property of an X window (the window manager's hints: CARDINAL or WINDOW values), read through
// GDK's connection with errors trapped, for a window that may go away meanwhile.

#include <gdk/gdk.h>

#include <vector>

namespace mireva::native {

// Up to `count` values of the property `name` of type `type` ("CARDINAL", "WINDOW"); empty when the window has
// no such property.
std::vector<unsigned long> x11_property_values(GdkDisplay* display, unsigned long window, const char* name,
                                               const char* type, long count);

}  // namespace mireva::native
