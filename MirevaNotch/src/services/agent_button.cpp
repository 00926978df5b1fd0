// The "Ask agent" button at the trailing end of a hosted window's title bar. A window manager's title bar
// cannot hold widgets, so the window gets a client-side header bar for it.

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"
#include "services/alerts.hpp"

namespace {

// The widget name that marks the accessory's box; find_accessory looks children up by it, so
// asking twice for the same window never adds a second button.
constexpr const char* kContainerName = "mireva.window-agent";

// One per button, handed to the clicked connection with connect_owning; label is a copy of the
// caller's string, so the caller's buffer need not outlive this call.
struct AgentAccessory {
    std::string label;
    AgentButtonCallback callback;
};

// Clicked handler: passes the label the button was added with back to the core's callback.
void on_ask(GtkButton*, AgentAccessory* accessory) {
    // A copy: the callback may close the window, and the accessory with it, while it runs.
    const std::string label = accessory->label;
    accessory->callback(label.c_str());
}

// Looks only at the header bar's direct children and stops at the first match; null when none is
// named kContainerName. Only the list is freed, not the widgets, which the bar still owns.
GtkWidget* find_accessory(GtkWidget* header_bar) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(header_bar));
    GtkWidget* found = nullptr;
    for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(item->data)), kContainerName) == 0) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(children);
    return found;
}

// The window's header bar, made now when it has none; null when its title bar is something else of its own.
GtkWidget* header_bar_of(GtkWindow* window) {
    GtkWidget* titlebar = gtk_window_get_titlebar(window);
    // A title bar of the window's own that is not a header bar is left alone; the caller then
    // reports failure.
    if (titlebar != nullptr) return GTK_IS_HEADER_BAR(titlebar) ? titlebar : nullptr;
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_widget_show(bar);
    // A title bar is set before the window exists on the display: a window already there is taken down and
    // put back as it was.
    GtkWidget* widget = GTK_WIDGET(window);
    // Both are read before anything changes, so the steps below restore exactly what was found: a
    // realized but hidden window is realized again without being shown.
    const bool realized = gtk_widget_get_realized(widget);
    const bool visible = gtk_widget_get_visible(widget);
    if (realized) {
        if (visible) gtk_widget_hide(widget);
        gtk_widget_unrealize(widget);
    }
    gtk_window_set_titlebar(window, bar);
    if (realized) {
        gtk_widget_realize(widget);
        if (visible) gtk_widget_show(widget);
    }
    return bar;
}

GtkWidget* make_accessory(const char* label, AgentButtonCallback callback) {
    // Built on the first call and kept for the process; every button shares it, added per widget
    // at application priority so the theme's button style does not win over it.
    static GtkCssProvider* css = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
                                        "button.mireva-agent { border-radius: 6px; border: none; box-shadow: none;"
                                        " background-image: none; background-color: alpha(@theme_fg_color, 0.08);"
                                        " color: @theme_fg_color; font-size: 12px; font-weight: 500;"
                                        " padding: 0; min-height: 0; outline-style: none; }"
                                        " button.mireva-agent image { -gtk-icon-style: symbolic; }",
                                        -1, nullptr);
        return provider;
    }();

    GtkWidget* button = gtk_button_new_with_label("Ask agent");
    GtkWidget* image = gtk_image_new_from_icon_name("user-available-symbolic", GTK_ICON_SIZE_MENU);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 11);
    gtk_button_set_image(GTK_BUTTON(button), image);
    gtk_button_set_image_position(GTK_BUTTON(button), GTK_POS_LEFT);
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_tooltip_text(button, "Chat with this Fennelwick's agent");
    atk_object_set_name(gtk_widget_get_accessible(button), "Ask agent");
    GtkStyleContext* style = gtk_widget_get_style_context(button);
    gtk_style_context_add_class(style, "mireva-agent");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_show_all(button);

    // Measured after show_all so the image and label both count. The button is 18 px wider than
    // that and the box 10 px wider again, the button's end margin: natural 80 gives a 98×22 button
    // in a 108×28 box.
    int natural = 0;
    gtk_widget_get_preferred_width(button, nullptr, &natural);
    gtk_widget_set_size_request(button, natural + 18, 22);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_margin_end(button, 10);

    GtkWidget* container = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(container, kContainerName);
    gtk_widget_set_size_request(container, natural + 28, 28);
    gtk_widget_set_valign(container, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(container), button, FALSE, FALSE, 0);
    gtk_widget_show(container);

    // The AgentAccessory is owned by the connection, so it goes away with the button and on_ask
    // never sees a freed one.
    mireva::gtk::connect_owning(button, mireva::gtk::signals::clicked, on_ask,
                                std::make_unique<AgentAccessory>(AgentAccessory{label, callback}));
    return container;
}

}  // namespace

// False off the main thread, for a null window or callback, a label is_agent_label rejects, a
// non-window, a popup or undecorated window, or a title bar that is not a header bar.
extern "C" bool mireva_window_add_agent_button(void* window, const char* label, AgentButtonCallback callback) {
    if (!mireva::native::on_main_thread()) return false;
    if (window == nullptr || callback == nullptr || !mireva::native::is_agent_label(label)) return false;
    if (!GTK_IS_WINDOW(window)) return false;
    GtkWindow* gtk_window = GTK_WINDOW(window);
    if (gtk_window_get_window_type(gtk_window) != GTK_WINDOW_TOPLEVEL || !gtk_window_get_decorated(gtk_window)) {
        return false;
    }
    GtkWidget* bar = header_bar_of(gtk_window);
    if (bar == nullptr) return false;
    // Already there: the call succeeds without change, and the first button keeps its label and
    // callback.
    if (find_accessory(bar) != nullptr) return true;
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), make_accessory(label, callback));
    return true;
}
