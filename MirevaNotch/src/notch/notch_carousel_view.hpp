#pragma once
// The panel's row of app cards: paging buttons, the faded edges, the scroll to the selection, and cards built
// only once they come into view (a long list costs one empty slot per app until then).

#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "gtk/source.hpp"
#include "notch/notch_surface_state.hpp"

namespace mireva::native::notch {

class NotchCarouselView {
public:
    NotchCarouselView() = default;
    NotchCarouselView(const NotchCarouselView&) = delete;
    NotchCarouselView& operator=(const NotchCarouselView&) = delete;

    // Builds the row once; the returned widget goes into the panel's body.
    GtkWidget* build();
    void attach(NotchViewModel& model) { model_ = &model; }
    // The widget GTK draws the scrolled cards from: it clips to the panel's outline like the rest of the content.
    GtkWidget* scrolled_content() const { return gtk_bin_get_child(GTK_BIN(scroll_)); }
    // Follows the model: the row is rebuilt only when what it shows changed, then scrolled to the selection.
    void refresh();

private:
    GtkWidget* build_card(const CardViewState& card);
    void build_cards_in_view();
    void schedule_card_build();
    void scroll_to_card(int index, bool animated);
    GtkAdjustment* adjustment() const { return gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroll_)); }

    NotchViewModel* model_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* scroll_ = nullptr;
    GtkWidget* row_ = nullptr;
    GtkWidget* previous_ = nullptr;
    GtkWidget* next_ = nullptr;

    std::string signature_;
    // The row's cards as last derived, and one slot per card that holds it once it has come into view.
    CarouselViewState cards_;
    std::vector<GtkWidget*> slots_;
    std::vector<std::string> shown_ids_;
    int shown_selected_ = -1;
    double card_stride_ = 0;
    // The fade of the cards at the row's ends, as last derived.
    double edge_clear_ = 0;
    double edge_fade_ = 0;
    int scroll_target_ = -1;
    double scroll_from_ = 0;
    gint64 scroll_start_ = 0;

    gtk::SignalConnections connections_;
    // The cards' clicks, dropped with the row they belong to.
    gtk::SignalConnections card_connections_;
    gtk::Source card_build_;
    gtk::TickCallback scroll_tick_;
};

}  // namespace mireva::native::notch
