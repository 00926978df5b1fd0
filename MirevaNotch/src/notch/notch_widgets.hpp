#pragma once
// The small widgets the panel is built from: labels, icons, buttons, dots and the placeholder card. Each
// widget's own drawing lives and dies with it.

#include <string>

#include <gtk/gtk.h>

#include "base/geometry.hpp"
#include "gtk/signal.hpp"
#include "gtk/signals.hpp"

namespace mireva::native::notch {

// Sets the label's text unless it already shows it (a new text resets a selection and relayouts).
void set_label(GtkWidget* label, const std::string& text);
void set_accessible_name(GtkWidget* widget, const std::string& name);
GtkWidget* icon_image(const char* name, int pixels);
// A label with a style class (none when css_class is null).
GtkWidget* styled_label(const char* text, const char* css_class);
// A 13-point symbol button, width x 28, whose tooltip and accessible name are name.
GtkWidget* icon_button(const char* icon, int width, const char* name);
// A filled circle of the given diameter in an sRGB colour (status and update dots).
GtkWidget* colour_dot(int diameter, double red, double green, double blue);
// A rounded rectangle as a Cairo sub-path; the radius is clamped to half the shorter side.
void rounded_rect(cairo_t* cr, const Rect& r, double radius);
// A card that stands for an app while results are pending: placeholder shapes of its icon, name and text.
GtkWidget* loading_card();

// Calls handler(owner) on each click of button until connections lets the handler go.
template <typename Owner>
void on_clicked(gtk::SignalConnections& connections, GtkWidget* button, Owner* owner, void (*handler)(Owner*)) {
    connections.connect(button, gtk::signals::clicked, handler, owner);
}

}  // namespace mireva::native::notch
