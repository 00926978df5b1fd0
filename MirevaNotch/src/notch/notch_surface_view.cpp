/*
 * Builds the expanded panel's widget tree and keeps it in step with the model. The tree is a top
 * spacer, a header with the search field and its buttons, a body with the error box, notice row
 * and carousel, and a footer. build must run before attach and refresh, because refresh writes to
 * every widget it created. refresh takes a SurfaceViewState from derive_surface and sets each
 * widget's visibility, text, sensitivity and opacity from it, then refreshes the carousel. Input
 * flows the other way: the signal handlers pass clicks, keys and text changes to the model, and
 * refresh writes the model's search text back without firing the change handler.
 */
#include "notch/notch_surface_view.hpp"

#include <memory>
#include <string>

#include "gtk/signals.hpp"
#include "notch/notch_settings_menu.hpp"
#include "notch/notch_surface_state.hpp"
#include "notch/notch_widgets.hpp"

namespace mireva::native::notch {

GtkWidget* NotchSurfaceView::build() {
    GtkWidget* events = gtk_event_box_new();
    // With no visible window of its own, the box draws nothing yet still receives button presses
    // over the column, which on_press passes on as begin_editing_if_idle.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(events), FALSE);
    connections_.connect(events, gtk::signals::button_press_event, &NotchSurfaceView::on_press, this);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The spacer starts empty, and refresh sets its height from s.top_spacer on every refresh.
    top_spacer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), top_spacer_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), build_header(), FALSE, FALSE, 0);
    // Only the body is packed to expand, so the header and footer keep their natural heights and
    // the body takes the rest of the column.
    gtk_box_pack_start(GTK_BOX(column), build_body(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), build_footer(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(events), column);
    return events;
}

void NotchSurfaceView::attach(NotchController& controller) {
    controller_ = &controller;
    carousel_.attach(controller.model());
}

GtkWidget* NotchSurfaceView::build_header() {
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    g_object_set(header, "margin-start", 28, "margin-end", 28, "margin-bottom", 15, nullptr);
    GtkWidget* icon = icon_image("edit-find-symbolic", 17);
    gtk_widget_set_size_request(icon, 20, 24);
    gtk_box_pack_start(GTK_BOX(header), icon, FALSE, FALSE, 0);

    search_ = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(search_), "Search Fennelwicks");
    gtk_entry_set_has_frame(GTK_ENTRY(search_), FALSE);
    gtk_widget_set_size_request(search_, 40, 30);
    gtk_widget_set_can_focus(search_, FALSE);  // until focus_search
    set_accessible_name(search_, "Search Fennelwicks");
    // The handler id is kept so refresh can block this handler while it writes the model's text
    // into the field.
    search_changed_handler_ =
        connections_.connect(search_, gtk::signals::editable_changed, &NotchSurfaceView::on_search_changed, this);
    connections_.connect(search_, gtk::signals::key_press_event, &NotchSurfaceView::on_search_key, this);
    connections_.connect(search_, gtk::signals::button_press_event, &NotchSurfaceView::on_search_press, this);
    // preedit_ is true while the input method holds non-empty composing text. on_search_key checks
    // it before treating any key as a command.
    connections_.connect(
        search_, gtk::signals::preedit_changed,
        [](GtkEntry*, gchar* text, NotchSurfaceView* self) { self->preedit_ = text != nullptr && text[0] != '\0'; },
        this);
    gtk_box_pack_start(GTK_BOX(header), search_, TRUE, TRUE, 0);

    favorites_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 7);
    GtkWidget* star = icon_image("starred-symbolic", 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(star), "notch-star");
    gtk_box_pack_start(GTK_BOX(favorites_), star, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(favorites_), gtk_label_new("Favorites"), FALSE, FALSE, 0);
    favorites_count_ = styled_label("0/0", "notch-count");
    gtk_box_pack_start(GTK_BOX(favorites_), favorites_count_, FALSE, FALSE, 0);
    // Leaving no-show-all off lets gtk_widget_show_all show the favorites group. refresh then
    // hides it whenever s.favorites_shown is false.
    gtk_widget_set_no_show_all(favorites_, FALSE);
    gtk_box_pack_start(GTK_BOX(header), favorites_, FALSE, FALSE, 0);

    refresh_ = icon_button("view-refresh-symbolic", 24, "Refresh Fennelwicks");
    on_clicked<NotchSurfaceView>(connections_, refresh_, this,
                                 [](NotchSurfaceView* self) { self->model().refresh_from_header(); });
    gtk_box_pack_start(GTK_BOX(header), refresh_, FALSE, FALSE, 0);

    settings_ = icon_button("emblem-system-symbolic", 28, "Settings");
    // The settings button stays insensitive unless the panel is expanded and not busy, and
    // on_settings checks the same conditions again.
    on_clicked<NotchSurfaceView>(connections_, settings_, this, &NotchSurfaceView::on_settings);
    gtk_box_pack_start(GTK_BOX(header), settings_, FALSE, FALSE, 0);
    return header;
}

GtkWidget* NotchSurfaceView::build_body() {
    GtkWidget* body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    error_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    // Shown only when the derived body is Body::error. In that state it replaces the carousel
    // instead of sitting above it.
    g_object_set(error_box_, "margin", 30, nullptr);
    gtk_widget_set_valign(error_box_, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(error_box_), icon_image("emblem-important-symbolic", 24), FALSE, FALSE, 0);
    error_text_ = styled_label("", "notch-error-text");
    gtk_label_set_justify(GTK_LABEL(error_text_), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(error_text_), TRUE);
    // The text wraps to at most five lines and is ellipsized at the end after that. It is
    // selectable so the message can be copied.
    gtk_label_set_lines(GTK_LABEL(error_text_), 5);
    gtk_label_set_ellipsize(GTK_LABEL(error_text_), PANGO_ELLIPSIZE_END);
    gtk_label_set_selectable(GTK_LABEL(error_text_), TRUE);
    gtk_box_pack_start(GTK_BOX(error_box_), error_text_, FALSE, FALSE, 0);
    try_again_ = gtk_button_new_with_label("Try again");
    gtk_style_context_add_class(gtk_widget_get_style_context(try_again_), "notch-filled");
    gtk_style_context_add_class(gtk_widget_get_style_context(try_again_), "notch-try-again");
    gtk_widget_set_halign(try_again_, GTK_ALIGN_CENTER);
    on_clicked<NotchSurfaceView>(connections_, try_again_, this,
                                 [](NotchSurfaceView* self) { self->model().refresh_after_error(); });
    gtk_box_pack_start(GTK_BOX(error_box_), try_again_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), error_box_, TRUE, TRUE, 0);

    // Shown only for Body::notice_and_carousel, above the carousel. The notice text gets a tooltip
    // of the same text so the full notice can still be read once two lines cut it off.
    notice_row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(notice_row_), "notch-notice");
    g_object_set(notice_row_, "margin-start", 28, "margin-end", 28, "margin-bottom", 8, nullptr);
    GtkWidget* notice_icon = icon_image("emblem-important-symbolic", 16);
    gtk_style_context_add_class(gtk_widget_get_style_context(notice_icon), "notch-notice-icon");
    gtk_widget_set_valign(notice_icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(notice_row_), notice_icon, FALSE, FALSE, 0);
    notice_text_ = styled_label("", "notch-notice-text");
    gtk_label_set_line_wrap(GTK_LABEL(notice_text_), TRUE);
    gtk_label_set_lines(GTK_LABEL(notice_text_), 2);
    gtk_label_set_ellipsize(GTK_LABEL(notice_text_), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(notice_text_), 0);
    gtk_box_pack_start(GTK_BOX(notice_row_), notice_text_, TRUE, TRUE, 0);
    GtkWidget* dismiss = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(dismiss), icon_image("window-close-symbolic", 12));
    set_accessible_name(dismiss, "Dismiss notice");
    gtk_widget_set_tooltip_text(dismiss, "Dismiss notice");
    gtk_widget_set_valign(dismiss, GTK_ALIGN_START);
    on_clicked<NotchSurfaceView>(connections_, dismiss, this,
                                 [](NotchSurfaceView* self) { self->model().dismiss_notice(); });
    gtk_box_pack_start(GTK_BOX(notice_row_), dismiss, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(body), notice_row_, FALSE, FALSE, 0);

    // The carousel is built here but gets its model only in attach, which therefore has to run
    // after build.
    carousel_widget_ = carousel_.build();
    gtk_box_pack_start(GTK_BOX(body), carousel_widget_, TRUE, TRUE, 0);
    return body;
}

GtkWidget* NotchSurfaceView::build_footer() {
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    g_object_set(footer, "margin-start", 28, "margin-end", 28, "margin-top", 12, "margin-bottom", 10, nullptr);

    update_offer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* dot = colour_dot(6, 0, 0.94, 0.62);
    g_object_set(dot, "margin-end", 2, nullptr);
    gtk_box_pack_start(GTK_BOX(update_offer_), dot, FALSE, FALSE, 0);
    update_text_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(update_offer_), update_text_, FALSE, FALSE, 0);
    restart_ = gtk_button_new_with_label("Restart to Update");
    gtk_style_context_add_class(gtk_widget_get_style_context(restart_), "notch-restart");
    // A click while busy or launching is ignored. restart_for_update returns a callable that is
    // tested before it runs, so an empty one does nothing.
    on_clicked<NotchSurfaceView>(connections_, restart_, this, [](NotchSurfaceView* self) {
        if (!self->model().busy_or_launching()) {
            if (const auto restart = self->model().restart_for_update()) restart();
        }
    });
    gtk_box_pack_start(GTK_BOX(update_offer_), restart_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(update_offer_), gtk_label_new("\u00b7"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(footer), update_offer_, FALSE, FALSE, 0);
    // refresh shows either this hint or the update offer, never both, because both follow
    // s.update_offer_shown with opposite values.
    key_hint_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), key_hint_, FALSE, FALSE, 0);

    GtkWidget* close = gtk_button_new_with_label("esc close");
    set_accessible_name(close, "Collapse launcher");
    gtk_widget_set_can_focus(close, FALSE);
    on_clicked<NotchSurfaceView>(connections_, close, this, [](NotchSurfaceView* self) { self->model().collapse(); });
    gtk_box_pack_start(GTK_BOX(footer), close, FALSE, FALSE, 0);

    // An empty expanding box takes the spare width, which pushes the starred-only label, the enter
    // text and the agent button to the footer's right end.
    gtk_box_pack_start(GTK_BOX(footer), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    starred_only_ = gtk_label_new("Starred only \u00b7 ");
    gtk_box_pack_start(GTK_BOX(footer), starred_only_, FALSE, FALSE, 0);
    enter_text_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(footer), enter_text_, FALSE, FALSE, 0);

    agent_ = gtk_button_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-filled");
    // Dimmed by the widget's own opacity alone (0.45 when unavailable): the disabled rule above would
    // multiply with it.
    gtk_style_context_add_class(gtk_widget_get_style_context(agent_), "notch-agent");
    gtk_widget_set_can_focus(agent_, FALSE);
    g_object_set(agent_, "margin-start", 12, nullptr);
    GtkWidget* agent_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(agent_row), icon_image("user-available-symbolic", 12), FALSE, FALSE, 0);
    agent_label_ = gtk_label_new("Ask Mireva");
    gtk_box_pack_start(GTK_BOX(agent_row), agent_label_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(agent_), agent_row);
    on_clicked<NotchSurfaceView>(connections_, agent_, this, [](NotchSurfaceView* self) { self->model().ask_agent(); });
    gtk_box_pack_start(GTK_BOX(footer), agent_, FALSE, FALSE, 0);
    return footer;
}

void NotchSurfaceView::refresh() {
    // Does nothing until attach has supplied a controller, since model() goes through it.
    if (!controller_) return;
    NotchViewModel& m = model();
    const SurfaceViewState s = derive_surface(m);

    gtk_widget_set_size_request(top_spacer_, -1, static_cast<int>(s.top_spacer));
    // The model's text goes into the field without counting as typing.
    const std::string shown = gtk_entry_get_text(GTK_ENTRY(search_));
    if (shown != m.search()) {
        g_signal_handler_block(search_, search_changed_handler_);
        gtk_entry_set_text(GTK_ENTRY(search_), m.search().c_str());
        g_signal_handler_unblock(search_, search_changed_handler_);
    }
    // The field is insensitive while the model is busy or launching, the same condition that gates
    // the settings button and the restart button's click.
    gtk_widget_set_sensitive(search_, !m.busy_or_launching());
    gtk_widget_set_visible(favorites_, s.favorites_shown);
    set_label(favorites_count_, s.favorites_count);
    gtk_widget_set_sensitive(refresh_, s.refresh_enabled);
    gtk_widget_set_sensitive(settings_, m.expanded() && !m.busy_or_launching());

    gtk_widget_set_visible(error_box_, s.body == SurfaceViewState::Body::error);
    set_label(error_text_, s.error_text);
    gtk_widget_set_sensitive(try_again_, s.try_again_enabled);
    gtk_widget_set_visible(notice_row_, s.body == SurfaceViewState::Body::notice_and_carousel);
    set_label(notice_text_, s.notice_text);
    gtk_widget_set_tooltip_text(notice_text_, s.notice_text.c_str());
    // The carousel shows for every body except the error body, so it appears both with and without
    // the notice row.
    gtk_widget_set_visible(carousel_widget_, s.body != SurfaceViewState::Body::error);

    gtk_widget_set_visible(update_offer_, s.update_offer_shown);
    gtk_widget_set_visible(key_hint_, !s.update_offer_shown);
    set_label(update_text_, s.update_text);
    set_accessible_name(restart_, s.restart_accessible_name);
    gtk_widget_set_tooltip_text(restart_, s.restart_tooltip.c_str());
    gtk_widget_set_sensitive(restart_, s.restart_enabled);
    set_label(key_hint_, s.key_hint);
    gtk_widget_set_visible(starred_only_, s.starred_only);
    set_label(enter_text_, s.enter_text);
    set_label(agent_label_, s.agent_label);
    set_accessible_name(agent_, s.agent_accessible_name);
    gtk_widget_set_tooltip_text(agent_, s.agent_tooltip.c_str());
    gtk_widget_set_sensitive(agent_, s.agent_enabled);
    gtk_widget_set_opacity(agent_, s.agent_opacity);

    carousel_.refresh();
}

// Maps arrow keys (main and keypad) and the Enter keys to SearchCommands. Control with Left or
// Right selects the word-wise moves. Any other key returns FALSE at once and goes to the entry.
// For a mapped key, TRUE is returned only when the model handles the command, so an unhandled
// arrow still moves the caret in the field.
gboolean NotchSurfaceView::on_search_key(GtkWidget*, GdkEventKey* event, NotchSurfaceView* self) {
    if (self->preedit_) return FALSE;  // the input method owns the keys while it composes
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    SearchCommand command = SearchCommand::other;
    switch (event->keyval) {
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down: command = SearchCommand::move_down; break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up: command = SearchCommand::move_up; break;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: command = control ? SearchCommand::move_word_left : SearchCommand::move_left; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: command = control ? SearchCommand::move_word_right : SearchCommand::move_right; break;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: command = SearchCommand::insert_newline; break;
        default: return FALSE;
    }
    return self->model().handle_search_command(command) ? TRUE : FALSE;
}

gboolean NotchSurfaceView::on_search_press(GtkWidget*, GdkEventButton*, NotchSurfaceView* self) {
    // A press on the field while expanded starts editing if it has not begun yet. A press while
    // collapsed does not start editing from here.
    if (self->model().expanded() && !self->model().editing()) self->model().begin_editing();
    return FALSE;  // the field places the caret
}

void NotchSurfaceView::on_search_changed(GtkEditable* editable, NotchSurfaceView* self) {
    // gtk_editable_get_chars returns a newly allocated copy that is freed right after the call.
    // The model cannot keep this pointer beyond search_changed.
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    self->model().search_changed(text);
    g_free(text);
}

gboolean NotchSurfaceView::on_press(GtkWidget*, GdkEventButton* event, NotchSurfaceView* self) {
    // Only a single press of the primary button counts. Double and triple click events and other
    // buttons are ignored.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) self->model().begin_editing_if_idle();
    return FALSE;
}

void NotchSurfaceView::on_settings(NotchSurfaceView* self) {
    // The menu is refused under the same conditions that make the gear insensitive in refresh, in
    // case a click arrives before a refresh.
    if (!self->model().expanded() || self->model().busy_or_launching()) return;
    GtkWidget* built = build_settings_menu();
    // A null menu means neither the factory nor the application's menu bar supplies one, and the
    // click does nothing.
    if (built == nullptr) return;
    // The menu is held in a shared_ptr so the model can keep it. The GtkSettingsMenu destructor
    // defers destroying the widget until the chosen item has activated.
    auto menu = std::make_shared<GtkSettingsMenu>(built);
    // If the model declines to take the menu, the menu is never popped up, and dropping the last
    // reference here releases it.
    if (!self->model().open_settings_menu(menu)) return;
    // A newer menu replaced this one when the model no longer holds it, and the model ignores the report then.
    pop_up_settings_menu(*menu, self->settings_, [self, raw = menu.get()] {
        self->controller_->update_pointer();
        self->model().settings_menu_closed(raw);
    });
}

}  // namespace mireva::native::notch
