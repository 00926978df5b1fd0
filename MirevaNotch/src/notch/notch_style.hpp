#pragma once
// The launcher panel's style sheet (notch_panel.css, compiled in as a resource).

#include <gtk/gtk.h>

namespace mireva::native::notch {

// Adds the panel's style to the screen, above the theme. A missing resource is a build fault and ends the process.
void install_notch_style(GdkScreen* screen);

}  // namespace mireva::native::notch
