/*
 * Builds the collapsed form: a button without relief that holds a drawing area for the mark and a
 * spacer beside it; a click calls begin_editing on the model. fit() sizes the form to the
 * collapsed frame and picks the mark's size and the spacer's width by whether the screen has a
 * notch.
 */
#include "notch/notch_collapsed_view.hpp"

#include "gtk/signals.hpp"
#include "notch/mark_drawing.hpp"
#include "notch/notch_widgets.hpp"

namespace mireva::native::notch {

GtkWidget* NotchCollapsedView::build() {
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button, FALSE);
    set_accessible_name(button, "Mireva Fennelwick launcher");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    mark_area_ = gtk_drawing_area_new();
    gtk_widget_set_halign(mark_area_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(mark_area_, GTK_ALIGN_CENTER);
    // Draws the mark at the area's allocated size and the widget's scale factor.
    gtk::connect_for_life(mark_area_, gtk::signals::draw, [](GtkWidget* area, cairo_t* cr) -> gboolean {
        draw_mireva_mark(cr, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area),
                         gtk_widget_get_scale_factor(area));
        return FALSE;
    });
    notch_spacer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The mark expands over what the spacer leaves and stays centred in that space.
    gtk_box_pack_start(GTK_BOX(row), mark_area_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), notch_spacer_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(button), row);
    gtk_box_pack_start(GTK_BOX(box_), button, TRUE, TRUE, 0);
    on_clicked<NotchCollapsedView>(connections_, button, this,
                                   [](NotchCollapsedView* self) { self->model_->begin_editing(); });
    return box_;
}

void NotchCollapsedView::fit(const NotchGeometry& geometry, const Rect& frame) {
    gtk_widget_set_size_request(box_, static_cast<int>(frame.width), static_cast<int>(frame.height));
    if (geometry.has_notch) {
        // 40 points of mark, the camera housing, 40 empty points.
        gtk_widget_set_size_request(mark_area_, 16, 16);
        // With a 180-point housing, for instance, the spacer takes 220 points, and the mark
        // centres in the rest of the frame.
        gtk_widget_set_size_request(notch_spacer_, static_cast<int>(geometry.camera_width + 40), -1);
    } else {
        gtk_widget_set_size_request(mark_area_, 20, 20);
        // With no spacer, the mark centres across the whole button.
        gtk_widget_set_size_request(notch_spacer_, 0, -1);
    }
}

}  // namespace mireva::native::notch
