#pragma once
// The collapsed panel: the mark, and beside it the room a camera housing takes. A click on it begins a search.

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

class NotchCollapsedView {
public:
    NotchCollapsedView() = default;
    NotchCollapsedView(const NotchCollapsedView&) = delete;
    NotchCollapsedView& operator=(const NotchCollapsedView&) = delete;

    // Builds the form once; the returned widget is placed by the panel.
    GtkWidget* build();
    void attach(NotchViewModel& model) { model_ = &model; }
    GtkWidget* widget() const { return box_; }
    // Sizes the form to the collapsed outline's frame, in the window's coordinates.
    void fit(const NotchGeometry& geometry, const Rect& frame);

private:
    NotchViewModel* model_ = nullptr;
    GtkWidget* box_ = nullptr;
    GtkWidget* mark_area_ = nullptr;
    GtkWidget* notch_spacer_ = nullptr;
    gtk::SignalConnections connections_;
};

}  // namespace mireva::native::notch
