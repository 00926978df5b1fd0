// The product mark drawn with Cairo, for the panel's collapsed button and anything else that shows it.
#pragma once

#include <cairo.h>

namespace mireva::native::notch {

// Draws the mark into width x height points at the display scale (device pixels per point). Sizes too small
// to hold a stroke draw nothing.
void draw_mireva_mark(cairo_t* cr, double width, double height, double scale);

}  // namespace mireva::native::notch
