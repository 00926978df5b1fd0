#pragma once
// An X error handler for connections that look at other programs' windows, which come and go meanwhile.

#include <X11/Xlib.h>

namespace mireva::e2e {

// A request about a window that is already gone is not an error of ours.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace mireva::e2e
