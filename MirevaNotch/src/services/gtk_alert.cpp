#include "services/gtk_alert.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace mireva::native {

namespace {

// The alerts whose nested loop runs, innermost last, and whether the application is quitting. Main thread only.
// A quit comes in through the default main context, which the nested loop of gtk_dialog_run dispatches: the
// application's own loop would only see it once the user has answered, so a quit ends the alerts itself.
std::vector<GtkWidget*>& open_alerts() {
    static std::vector<GtkWidget*> alerts;
    return alerts;
}
bool quitting = false;

}  // namespace

void end_alerts_for_quit() {
    quitting = true;
    // A copy: ending an alert lets its caller go on, and that may not change the list under this loop.
    const std::vector<GtkWidget*> alerts = open_alerts();
    for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
        gtk_dialog_response(GTK_DIALOG(*it), GTK_RESPONSE_CANCEL);
}

AlertAnswer run_gtk_alert(const AlertSpec& spec) {
    // Nothing new is asked once the application is quitting: the answer is the user's Cancel.
    if (quitting) return AlertAnswer{};
    const GtkMessageType type = spec.style == AlertStyle::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // "%s" and plain-text setters throughout: a deployment name or a link is shown as it is, never as markup
    // or as a mnemonic.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    if (!spec.informative.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.informative.c_str());
    }
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

    // The confirming button goes last, where GNOME users look for it; response ids are the button indices.
    GtkWidget* default_button = nullptr;
    for (std::size_t i = spec.buttons.size(); i-- > 0;) {
        GtkWidget* button = gtk_button_new_with_label(spec.buttons[i].c_str());
        gtk_widget_set_can_default(button, TRUE);
        gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<int>(i));
        gtk_widget_show(button);
        if (i == 0) default_button = button;
    }
    if (default_button != nullptr) {
        GtkStyleContext* style = gtk_widget_get_style_context(default_button);
        gtk_style_context_add_class(
            style, spec.first_destructive ? GTK_STYLE_CLASS_DESTRUCTIVE_ACTION : GTK_STYLE_CLASS_SUGGESTED_ACTION);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    }

    GtkWidget* entry = nullptr;
    if (spec.field) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), spec.field->initial.c_str());
        gtk_entry_set_placeholder_text(GTK_ENTRY(entry), spec.field->placeholder.c_str());
        gtk_widget_set_size_request(entry, spec.field->width, spec.field->height);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_halign(entry, GTK_ALIGN_START);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
        gtk_widget_show(entry);
        gtk_widget_grab_focus(entry);
    } else if (default_button != nullptr) {
        gtk_widget_grab_focus(default_button);
    }

    // Bring the application forward with the alert, whatever was active before.
    gtk_widget_realize(dialog);
    GdkWindow* window = gtk_widget_get_window(dialog);
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) {
        gtk_window_present_with_time(GTK_WINDOW(dialog), gdk_x11_get_server_time(window));
    } else {
        gtk_window_present(GTK_WINDOW(dialog));
    }

    open_alerts().push_back(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(open_alerts(), dialog);
    AlertAnswer answer;
    answer.button = response >= 0 && static_cast<std::size_t>(response) < spec.buttons.size() ? response : -1;
    if (entry != nullptr) answer.field_text = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(dialog);
    return answer;
}

}  // namespace mireva::native
