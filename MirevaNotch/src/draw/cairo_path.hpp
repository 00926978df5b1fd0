#pragma once
// A core Path as Cairo's current path, appended to whatever path is current.

#include <cairo.h>

#include "base/path.hpp"

namespace mireva::native {

// The path's coordinates as they are (y down, as Cairo draws).
void append_path(cairo_t* cr, const Path& path);
// A path whose y grows upward from the bottom of a surface flip_height points tall.
void append_path(cairo_t* cr, const Path& path, double flip_height);

}  // namespace mireva::native
