/*
 * Makes the panel's small widgets and draws its rounded shapes. The coloured dot and the loading
 * card are drawing areas that paint themselves from draw handlers tied to the widget's life. The
 * dot reads its colour from object data that is freed with the widget. The card redraws, at each
 * draw, the shapes loading_card_shapes computes for its current size, each traced by rounded_rect.
 */
#include "notch/notch_widgets.hpp"

#include <algorithm>

#include "gtk/signals.hpp"
#include "notch/notch_surface_state.hpp"

namespace mireva::native::notch {

void set_label(GtkWidget* label, const std::string& text) {
    // Comparing first skips the set when the text is unchanged, so repeated refreshes with the
    // same text cost nothing.
    if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

void set_accessible_name(GtkWidget* widget, const std::string& name) {
    atk_object_set_name(gtk_widget_get_accessible(widget), name.c_str());
}

GtkWidget* icon_image(const char* name, int pixels) {
    GtkWidget* image = gtk_image_new_from_icon_name(name, GTK_ICON_SIZE_BUTTON);
    gtk_image_set_pixel_size(GTK_IMAGE(image), pixels);
    return image;
}

GtkWidget* styled_label(const char* text, const char* css_class) {
    GtkWidget* label = gtk_label_new(text);
    if (css_class) gtk_style_context_add_class(gtk_widget_get_style_context(label), css_class);
    return label;
}

GtkWidget* icon_button(const char* icon, int width, const char* name) {
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), icon_image(icon, 13));
    gtk_widget_set_size_request(button, width, 28);
    gtk_widget_set_tooltip_text(button, name);
    set_accessible_name(button, name);
    return button;
}

GtkWidget* colour_dot(int diameter, double red, double green, double blue) {
    GtkWidget* dot = gtk_drawing_area_new();
    gtk_widget_set_size_request(dot, diameter, diameter);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    // The colour lives on the heap so the capture-free draw lambda can reach it through object
    // data; the destroy notify frees it with the widget.
    auto* colour = new double[3]{red, green, blue};
    g_object_set_data_full(G_OBJECT(dot), "colour", colour, [](gpointer data) { delete[] static_cast<double*>(data); });
    gtk::connect_for_life(dot, gtk::signals::draw, [](GtkWidget* w, cairo_t* cr) -> gboolean {
        const auto* c = static_cast<const double*>(g_object_get_data(G_OBJECT(w), "colour"));
        // The radius is half the allocated width, centred in the height: a 10x10 dot is a circle
        // of radius 5 about (5,5).
        const double radius = gtk_widget_get_allocated_width(w) / 2.0;
        cairo_arc(cr, radius, gtk_widget_get_allocated_height(w) / 2.0, radius, 0, 2 * G_PI);
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_fill(cr);
        // FALSE lets any later draw handlers run after the dot.
        return FALSE;
    });
    return dot;
}

void rounded_rect(cairo_t* cr, const Rect& r, double radius) {
    // Clamping keeps the corner arcs from overlapping: a radius of 20 on a 30x16 rect becomes 8,
    // so the short sides turn into half circles.
    radius = std::min({radius, r.width / 2, r.height / 2});
    // A new sub-path keeps the first arc from being joined by a line to the previous current
    // point.
    cairo_new_sub_path(cr);
    // Going clockwise from the top-right corner, each cairo_arc adds the straight edge from the
    // previous arc's end.
    cairo_arc(cr, r.max_x() - radius, r.min_y() + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, r.max_x() - radius, r.max_y() - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, r.min_x() + radius, r.max_y() - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, r.min_x() + radius, r.min_y() + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

GtkWidget* loading_card() {
    GtkWidget* card = gtk_drawing_area_new();
    gtk::connect_for_life(card, gtk::signals::draw, [](GtkWidget* w, cairo_t* cr) -> gboolean {
        // The shapes are recomputed from the allocation at each draw, so a resized card redraws at
        // its new size.
        const auto shapes = loading_card_shapes(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w));
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            rounded_rect(cr, shapes[i].frame, shapes[i].radius);
            // The first shape is the card: everything else stays inside it.
            if (i == 0) cairo_clip_preserve(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, shapes[i].opacity);
            cairo_fill(cr);
        }
        return FALSE;
    });
    return card;
}

}  // namespace mireva::native::notch
