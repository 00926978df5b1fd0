#pragma once
// The expanded panel's contents: the search header, the body (an error, a notice, the carousel) and the footer
// with the update offer, the key hints and the agent button. It shows the model's state and reports clicks and
// typing back to it.

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "notch/notch_carousel_view.hpp"
#include "notch/notch_controller.hpp"

namespace mireva::native::notch {

class NotchSurfaceView {
public:
    NotchSurfaceView() = default;
    NotchSurfaceView(const NotchSurfaceView&) = delete;
    NotchSurfaceView& operator=(const NotchSurfaceView&) = delete;

    // Builds the contents once; the returned widget goes into the expanded form's clip.
    GtkWidget* build();
    void attach(NotchController& controller);
    void refresh();

    GtkWidget* search_field() const { return search_; }
    // Whether an input method is composing in the search field: it owns the keys meanwhile.
    bool composing() const { return preedit_; }
    // The widgets GTK draws from a window of their own, which clip to the panel's outline too.
    GtkWidget* scrolled_content() const { return carousel_.scrolled_content(); }

private:
    NotchViewModel& model() { return controller_->model(); }
    GtkWidget* build_header();
    GtkWidget* build_body();
    GtkWidget* build_footer();

    static gboolean on_search_key(GtkWidget*, GdkEventKey* event, NotchSurfaceView* self);
    static gboolean on_search_press(GtkWidget*, GdkEventButton*, NotchSurfaceView* self);
    static void on_search_changed(GtkEditable* editable, NotchSurfaceView* self);
    static gboolean on_press(GtkWidget*, GdkEventButton* event, NotchSurfaceView* self);
    static void on_settings(NotchSurfaceView* self);

    NotchController* controller_ = nullptr;
    NotchCarouselView carousel_;
    GtkWidget* top_spacer_ = nullptr;
    GtkWidget* search_ = nullptr;
    gulong search_changed_handler_ = 0;
    bool preedit_ = false;
    GtkWidget* favorites_ = nullptr;
    GtkWidget* favorites_count_ = nullptr;
    GtkWidget* refresh_ = nullptr;
    GtkWidget* settings_ = nullptr;
    GtkWidget* error_box_ = nullptr;
    GtkWidget* error_text_ = nullptr;
    GtkWidget* try_again_ = nullptr;
    GtkWidget* notice_row_ = nullptr;
    GtkWidget* notice_text_ = nullptr;
    GtkWidget* carousel_widget_ = nullptr;
    GtkWidget* update_offer_ = nullptr;
    GtkWidget* update_text_ = nullptr;
    GtkWidget* restart_ = nullptr;
    GtkWidget* key_hint_ = nullptr;
    GtkWidget* starred_only_ = nullptr;
    GtkWidget* enter_text_ = nullptr;
    GtkWidget* agent_ = nullptr;
    GtkWidget* agent_label_ = nullptr;

    gtk::SignalConnections connections_;
};

}  // namespace mireva::native::notch
