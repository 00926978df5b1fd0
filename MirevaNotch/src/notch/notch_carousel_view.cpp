/*
 * Builds and updates the panel's horizontal row of app cards: a scrolled window with paging
 * buttons laid over it. build() creates the widgets once and watches the horizontal adjustment.
 * refresh() derives the carousel state from the model, rebuilds the row only when a signature
 * string changes, then scrolls toward the selection. Cards are built lazily: refresh creates empty
 * slots of card size, and build_cards_in_view fills the visible ones, re-run from an idle source
 * whenever the adjustment's range or value changes. scroll_to_card either sets the adjustment at
 * once or eases it on a tick callback; scroll_target_ lets a later range change re-apply a jump.
 */
#include "notch/notch_carousel_view.hpp"

#include <algorithm>

#include "gtk/motion.hpp"
#include "gtk/signals.hpp"
#include "notch/notch_widgets.hpp"

namespace mireva::native::notch {

GtkWidget* NotchCarouselView::build() {
    overlay_ = gtk_overlay_new();
    scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    // External policy shows no scrollbars but still lets the adjustment move the content, which is
    // how scroll_to_card scrolls it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll_), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll_), GTK_SHADOW_NONE);
    row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(kCardGap));
    gtk_widget_set_valign(row_, GTK_ALIGN_CENTER);
    g_object_set(row_, "margin-top", 4, "margin-bottom", 4, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll_), row_);
    // A new list is allocated a turn later: the pending scroll target is applied once the range is known.
    connections_.connect(
        adjustment(), gtk::signals::adjustment_changed,
        [](NotchCarouselView* self) {
            // A running animation already reads scroll_target_ every frame; re-applying here would
            // cancel it, since scroll_to_card cancels the tick.
            if (self->scroll_target_ >= 0 && !self->scroll_tick_.active())
                self->scroll_to_card(self->scroll_target_, false);
            // A new range can bring slots into view that had no width before, so their cards are
            // built now.
            self->schedule_card_build();
        },
        this);
    connections_.connect(
        adjustment(), gtk::signals::value_changed, [](NotchCarouselView* self) { self->schedule_card_build(); }, this);
    gtk_container_add(GTK_CONTAINER(overlay_), scroll_);
    for (const int step : {-1, +1}) {
        GtkWidget* button = gtk_button_new();
        gtk_container_add(GTK_CONTAINER(button), icon_image(step < 0 ? "pan-start-symbolic" : "pan-end-symbolic", 14));
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "notch-paging");
        const char* name = step < 0 ? "Previous Fennelwick" : "Next Fennelwick";
        set_accessible_name(button, name);
        gtk_widget_set_tooltip_text(button, name);
        gtk_widget_set_halign(button, step < 0 ? GTK_ALIGN_START : GTK_ALIGN_END);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        g_object_set(button, step < 0 ? "margin-start" : "margin-end", static_cast<int>(kPagingInset), nullptr);
        gtk_widget_set_can_focus(button, FALSE);
        // The step lives on the button so one capture-free handler serves both buttons.
        g_object_set_data(G_OBJECT(button), "step", GINT_TO_POINTER(step));
        connections_.connect(
            button, gtk::signals::clicked,
            [](GtkWidget* b, NotchCarouselView* self) {
                // Moves the selection by the button's step, -1 or +1.
                self->model_->move_selection(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "step")));
                self->model_->begin_editing_if_idle();
            },
            this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), button);
        (step < 0 ? previous_ : next_) = button;
    }
    // The cards fade out at both ends of the row (edge_clear_, edge_fade_); the paging buttons are drawn over
    // that, unfaded.
    connections_.connect(
        scroll_, gtk::signals::draw,
        [](GtkWidget* widget, cairo_t* cr, NotchCarouselView* self) -> gboolean {
            const double w = gtk_widget_get_allocated_width(widget);
            if (w <= 0) return FALSE;
            // The scrolled window's normal drawing goes into a group, which is then painted
            // through the fade mask. Returning TRUE keeps the default handler from drawing it
            // again unmasked. The paging buttons are children of overlay_, not scroll_, so the
            // mask never touches them.
            cairo_push_group(cr);
            GTK_WIDGET_GET_CLASS(widget)->draw(widget, cr);
            cairo_pop_group_to_source(cr);
            // Stops are fractions of the width, capped at 0.5 so the two ramps never cross.
            // Example: w=400, edge_clear_=20, edge_fade_=40 gives clear=0.05 and opaque=0.15:
            // transparent up to 20px, fully opaque from 60px to 340px, transparent again from
            // 380px. With w=100, opaque caps at 0.5, so the fully opaque band shrinks to the
            // centre point.
            const double clear = std::min(self->edge_clear_ / w, 0.5);
            const double opaque = std::min((self->edge_clear_ + self->edge_fade_) / w, 0.5);
            cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, w, 0);
            cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0);
            cairo_pattern_add_color_stop_rgba(fade, clear, 0, 0, 0, 0);
            cairo_pattern_add_color_stop_rgba(fade, opaque, 0, 0, 0, 1);
            cairo_pattern_add_color_stop_rgba(fade, 1 - opaque, 0, 0, 0, 1);
            cairo_pattern_add_color_stop_rgba(fade, 1 - clear, 0, 0, 0, 0);
            cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
            cairo_mask(cr, fade);
            cairo_pattern_destroy(fade);
            return TRUE;
        },
        this);
    return overlay_;
}

// The card's click handler looks the app up by the id stored on the button, not by a captured
// copy. If the id is no longer among visible_apps, the click does nothing.
GtkWidget* NotchCarouselView::build_card(const CardViewState& card) {
    GtkWidget* button = gtk_button_new();
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, "notch-card");
    if (card.selected) gtk_style_context_add_class(style, "selected");
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_size_request(button, static_cast<int>(cards_.card_width), static_cast<int>(cards_.card_height));
    gtk_widget_set_sensitive(button, card.enabled);
    gtk_widget_set_opacity(button, card.opacity);
    set_accessible_name(button, card.accessible_name);
    atk_object_set_description(gtk_widget_get_accessible(button), card.hint.c_str());
    gtk_widget_set_tooltip_text(button, card.tooltip.c_str());
    // The copied id is freed with g_free when the button is destroyed.
    g_object_set_data_full(G_OBJECT(button), "app-id", g_strdup(card.id.c_str()), g_free);
    // Kept in card_connections_ so refresh can drop every card's click before destroying the row.
    card_connections_.connect(
        button, gtk::signals::clicked,
        [](GtkWidget* b, NotchCarouselView* self) {
            const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "app-id"));
            for (const NotchApp& app : self->model_->visible_apps()) {
                if (app.id == id) {
                    self->model_->launch_app(app);
                    return;
                }
            }
        },
        this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, static_cast<int>(cards_.card_spacing));
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 13);
    // While launching, the tile shows no text; the draw handler below paints a 17x17 square over
    // it instead.
    GtkWidget* tile = gtk_label_new(card.launching ? "" : card.tile_text.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(tile), "notch-tile");
    if (card.starred) gtk_style_context_add_class(gtk_widget_get_style_context(tile), "starred");
    gtk_widget_set_size_request(tile, 42, 42);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    if (card.launching) {
        // The tile carries the class "starred" exactly when its app is.
        gtk::connect_for_life(
            tile, gtk::signals::draw,
            [](GtkWidget* w, cairo_t* cr) -> gboolean {
                const bool starred = gtk_style_context_has_class(gtk_widget_get_style_context(w), "starred");
                // Centres the square, e.g. a 42-point tile gives x = (42-17)/2 = 12.5.
                const double x = (gtk_widget_get_allocated_width(w) - 17) / 2.0;
                const double y = (gtk_widget_get_allocated_height(w) - 17) / 2.0;
                cairo_rectangle(cr, x, y, 17, 17);
                if (starred) {
                    cairo_set_source_rgba(cr, 0.89, 0.82, 0.47, 0.4);
                } else {
                    cairo_set_source_rgba(cr, 0, 0.94, 0.62, 0.4);
                }
                cairo_fill(cr);
                return FALSE;
            },
            gtk::Order::after_default);
    }
    gtk_box_pack_start(GTK_BOX(top), tile, FALSE, FALSE, 0);
    GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* name = styled_label(card.name.c_str(), "notch-card-name");
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget* workspace = gtk_label_new(card.workspace.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(workspace), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(workspace), 0);
    gtk_box_pack_start(GTK_BOX(names), name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(names), workspace, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(top), names, TRUE, TRUE, 0);
    if (card.starred) {
        GtkWidget* star = icon_image("starred-symbolic", 11);
        gtk_style_context_add_class(gtk_widget_get_style_context(star), "notch-star");
        gtk_widget_set_valign(star, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(top), star, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
    if (card.description) {
        GtkWidget* description = styled_label(card.description->c_str(), "notch-card-description");
        gtk_label_set_line_wrap(GTK_LABEL(description), TRUE);
        gtk_label_set_lines(GTK_LABEL(description), 2);
        gtk_label_set_ellipsize(GTK_LABEL(description), PANGO_ELLIPSIZE_END);
        // A one-character maximum keeps the wrapping label from asking for the width of its whole
        // text, so the card's size request sets the width. The text wraps to at most two lines and
        // is ellipsized at the end.
        gtk_label_set_max_width_chars(GTK_LABEL(description), 1);
        gtk_label_set_xalign(GTK_LABEL(description), 0);
        gtk_box_pack_start(GTK_BOX(column), description, FALSE, FALSE, 0);
    }
    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    if (card.status_is_open) {
        GtkWidget* dot = colour_dot(5, 0.89, 0.82, 0.47);
        gtk_box_pack_start(GTK_BOX(status), dot, FALSE, FALSE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(status), icon_image("emblem-important-symbolic", 11), FALSE, FALSE, 0);
    }
    GtkWidget* status_text = styled_label(card.status_text.c_str(), "notch-card-status");
    gtk_label_set_ellipsize(GTK_LABEL(status_text), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(status), status_text, FALSE, FALSE, 0);
    // Hidden by opacity rather than visibility, so the status line keeps its space and the card's
    // layout does not shift.
    gtk_widget_set_opacity(status, card.status_shown ? 1 : 0);
    gtk_box_pack_end(GTK_BOX(column), status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(button), column);
    return button;
}

void NotchCarouselView::refresh() {
    NotchViewModel& m = *model_;
    const CarouselViewState c = derive_carousel(m);
    gtk_widget_set_visible(previous_, c.paging_shown);
    gtk_widget_set_visible(next_, c.paging_shown);
    gtk_widget_set_sensitive(previous_, c.paging_enabled);
    gtk_widget_set_sensitive(next_, c.paging_enabled);
    // The padding is applied as equal margins at both ends of the row.
    g_object_set(row_, "margin-start", static_cast<int>(c.padding), "margin-end", static_cast<int>(c.padding), nullptr);
    // Redraws only when the fade values actually changed.
    if (edge_clear_ != c.edge_clear || edge_fade_ != c.edge_fade) {
        edge_clear_ = c.edge_clear;
        edge_fade_ = c.edge_fade;
        gtk_widget_queue_draw(scroll_);
    }
    // Distance between card starts, so card i sits at i * card_stride_ in the row. scroll_to_card
    // uses it as the target.
    card_stride_ = c.card_width + kCardGap;

    // The row is rebuilt only when what it shows changed, so a click never loses its button mid-press.
    std::string signature = std::to_string(static_cast<int>(c.mode)) + "|" + std::to_string(c.card_width) + "x" +
                            std::to_string(c.card_height) + "|" + c.empty_text;
    // The ids are kept for scroll_steps to compare with the previous list.
    std::vector<std::string> ids;
    for (const CardViewState& card : c.cards) {
        ids.push_back(card.id);
        signature += "|" + card.id + "\x1f" + card.name + "\x1f" + card.workspace + "\x1f" +
                     card.description.value_or("") + "\x1f" + card.status_text + "\x1f" + card.tile_text +
                     (card.selected ? "S" : "") + (card.enabled ? "E" : "") + (card.launching ? "L" : "") +
                     (card.starred ? "*" : "");
    }
    if (signature != signature_) {
        signature_ = signature;
        // Slots are cleared before their widgets go, so nothing keeps a pointer to a destroyed
        // slot. cards_ changes only on a rebuild, so the lazy builder always uses the state its
        // slots were made for.
        slots_.clear();
        cards_ = c;
        // Clicks are disconnected before their buttons are destroyed.
        card_connections_.disconnect_all();
        GList* children = gtk_container_get_children(GTK_CONTAINER(row_));
        for (GList* item = children; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
        g_list_free(children);
        if (c.mode == CarouselViewState::Mode::loading) {
            set_accessible_name(row_, "Loading Fennelwicks");
            // The loading state shows three placeholder cards of the real card size.
            for (int i = 0; i < 3; ++i) {
                GtkWidget* card = loading_card();
                gtk_widget_set_size_request(card, static_cast<int>(c.card_width), static_cast<int>(c.card_height));
                gtk_box_pack_start(GTK_BOX(row_), card, FALSE, FALSE, 0);
            }
        } else if (c.mode == CarouselViewState::Mode::empty) {
            set_accessible_name(row_, "");
            GtkWidget* empty = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
            gtk_widget_set_size_request(empty, static_cast<int>(c.card_width), static_cast<int>(c.card_height));
            gtk_widget_set_valign(empty, GTK_ALIGN_CENTER);
            GtkWidget* icon = icon_image("view-app-grid-symbolic", 24);
            gtk_widget_set_opacity(icon, 0.6);
            gtk_box_pack_start(GTK_BOX(empty), icon, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(empty), styled_label(c.empty_text.c_str(), "notch-empty-text"), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(row_), empty, FALSE, FALSE, 0);
        } else {
            set_accessible_name(row_, "");
            // A slot of the card's size per app; the card itself is built once its slot comes into view.
            for (std::size_t i = 0; i < c.cards.size(); ++i) {
                GtkWidget* slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
                gtk_widget_set_size_request(slot, static_cast<int>(c.card_width), static_cast<int>(c.card_height));
                gtk_box_pack_start(GTK_BOX(row_), slot, FALSE, FALSE, 0);
                slots_.push_back(slot);
            }
        }
        // Shows the new slots or placeholders; cards added later are shown by build_cards_in_view.
        gtk_widget_show_all(row_);
    }

    // Outside apps mode there is no selection to scroll to: -1.
    const int selected = c.mode == CarouselViewState::Mode::apps ? m.selected() : -1;
    for (const ScrollStep& step : scroll_steps(shown_selected_, selected, shown_ids_, ids)) {
        // Each returned step is applied in order. It animates only when the step asks for it and
        // animations are enabled.
        scroll_to_card(step.index, step.animated && gtk::animations_enabled());
    }
    // Kept for the next refresh's comparison.
    shown_ids_ = std::move(ids);
    shown_selected_ = selected;
    // Builds the cards already in view directly, since an unchanged adjustment sends no signal to
    // trigger it.
    build_cards_in_view();
}

// The range changes while the row is being allocated, when no widget may be added: build after it, before the
// next frame is drawn.
void NotchCarouselView::schedule_card_build() {
    // At most one build is pending; repeated range or value changes in one turn share it.
    if (card_build_.active()) return;
    card_build_ = gtk::Source::idle(G_PRIORITY_HIGH_IDLE, [this] { build_cards_in_view(); });
}

void NotchCarouselView::build_cards_in_view() {
    // Loading and empty rows have no slots, so there is nothing to build.
    if (slots_.empty()) return;
    double view = gtk_adjustment_get_page_size(adjustment());
    // Before the first allocation the view is as wide as the expanded panel will make it.
    if (view <= 0) view = model_->geometry().expanded_size.width;
    const CardRange range = cards_in_view(gtk_adjustment_get_value(adjustment()), view, cards_.padding,
                                          cards_.card_width, static_cast<int>(slots_.size()), 1);
    // Visits the half-open range from first to end that cards_in_view returned.
    for (int i = range.first; i < range.end; ++i) {
        GtkWidget* slot = slots_[static_cast<std::size_t>(i)];
        GList* children = gtk_container_get_children(GTK_CONTAINER(slot));
        // A slot with a child already holds its card; slots are emptied only by a rebuild of the
        // whole row.
        const bool built = children != nullptr;
        g_list_free(children);
        if (built) continue;
        GtkWidget* card = build_card(cards_.cards[static_cast<std::size_t>(i)]);
        gtk_box_pack_start(GTK_BOX(slot), card, TRUE, TRUE, 0);
        // Needed because the row's show_all ran before this card existed.
        gtk_widget_show_all(card);
    }
}

void NotchCarouselView::scroll_to_card(int index, bool animated) {
    // Recorded first: the adjustment_changed handler re-applies it once the range is known, and
    // the animation reads it every frame.
    scroll_target_ = index;
    scroll_tick_.cancel();
    const double target = index * card_stride_;
    if (!animated) {
        // The adjustment clamps the value to its range, so a jump made before the row is allocated
        // may fall short; that is why the target is re-applied on a range change.
        gtk_adjustment_set_value(adjustment(), target);
        return;
    }
    // Starts from the current value, so interrupting an animation carries on from wherever it
    // stopped.
    scroll_from_ = gtk_adjustment_get_value(adjustment());
    scroll_start_ = g_get_monotonic_time();
    scroll_tick_ = gtk::TickCallback(scroll_, [this](GdkFrameClock*) {
        // Monotonic time is in microseconds, so the motion lasts 220 ms.
        const double t = std::min(1.0, (g_get_monotonic_time() - scroll_start_) / 220000.0);
        // Cubic ease-out: at t=0.5 it has covered 1 - 0.125 = 0.875 of the distance.
        const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
        // Recomputed each frame, so a change of target or stride during the motion still lands on
        // the current card.
        const double to = scroll_target_ * card_stride_;
        gtk_adjustment_set_value(adjustment(), scroll_from_ + (to - scroll_from_) * eased);
        // Keeps ticking until t reaches 1.
        return t < 1;
    });
}

}  // namespace mireva::native::notch
