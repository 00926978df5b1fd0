// The "ready to restart" toast at the lower right of a hosted window. It is a native widget in the window's
// GtkOverlay, above the web view and out of the hosted page's reach: only the user's click on it starts the
// install, through the callback the core registered.

#include <gtk/gtk.h>

#include <string>

#include "gtk/signals.hpp"
#include "mireva_native.h"
#include "native_thread.hpp"
#include "notch/notch_records.hpp"

namespace {

// The widget name the CSS selects on; its dot is escaped as "\\." in kToastCss, so the two must
// change together.
constexpr const char* kToastName = "mireva.update-toast";
constexpr const char* kToastCss =
    "#mireva\\.update-toast { background-color: rgba(28, 28, 30, 0.9); border-radius: 10px;"
    " border: 1px solid rgba(255, 255, 255, 0.12); padding: 8px 10px 8px 12px; }"
    "#mireva\\.update-toast label { color: #ffffff; font-size: 12px; }"
    "#mireva\\.update-toast button.mireva-restart { background-image: none; background-color: #00f09e; color: #000000;"
    " border-radius: 6px; min-height: 24px; font-size: 12px; font-weight: 600; padding: 0 10px; border: none;"
    " box-shadow: none; text-shadow: none; }"
    "#mireva\\.update-toast button.mireva-restart label { color: #000000; font-weight: 600; }"
    "#mireva\\.update-toast button.mireva-dismiss { background: none; border: none; box-shadow: none; padding: 2px;"
    " min-height: 0; min-width: 0; color: rgba(255, 255, 255, 0.6); }";

// Per-window toast state: allocated in mireva_update_toast_show, stored on the window under
// kToastKey and deleted only by the box's destroy handler. The widgets belong to GTK's widget
// tree, not to this struct.
struct Toast {
    GtkWidget* box = nullptr;
    GtkWidget* message = nullptr;
    UpdateToastRestartCallback restart = nullptr;
    // The handlers of the toast's own widgets: they go with the toast.
    mireva::gtk::SignalConnections handlers;
};

// Key of the window's object data that holds its Toast pointer. It is set while a toast is shown
// and cleared when the box is destroyed.
constexpr const char* kToastKey = "mireva-update-toast";

// The provider is built on the first call and shared by every toast for the life of the process. A
// parse error in kToastCss is not reported, since no GError is passed.
void add_css(GtkWidget* widget) {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, kToastCss, -1, nullptr);
        return made;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A provider added to a style context styles only that widget, not its children. So it is attached
// to every widget in the tree; gtk_container_forall also reaches internal children such as a
// button's label, which the "button.mireva-restart label" rule needs.
void add_css_tree(GtkWidget* widget, gpointer) {
    add_css(widget);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), add_css_tree, nullptr);
}

// Fills a circle of radius 3.5 at the centre of the 7 by 7 area requested below, in the restart
// button's green (0x00f09e is 0, 0.94, 0.62). Returning FALSE lets any later draw handler run too.
gboolean draw_dot(GtkWidget* widget, cairo_t* cr) {
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.0, 0.94, 0.62);
    cairo_arc(cr, w / 2, h / 2, 3.5, 0, 2 * G_PI);
    cairo_fill(cr);
    return FALSE;
}

// Also called on an already shown toast, so a newer version replaces both the visible label and
// the name screen readers announce.
void set_texts(Toast* toast, const std::string& version) {
    const std::string message = "Mireva " + version + " is ready";
    gtk_label_set_text(GTK_LABEL(toast->message), message.c_str());
    const std::string accessible = "Mireva " + version + " is ready to install";
    atk_object_set_name(gtk_widget_get_accessible(toast->box), accessible.c_str());
}

void hide_toast(GtkWidget* window) {
    auto* toast = static_cast<Toast*>(g_object_get_data(G_OBJECT(window), kToastKey));
    if (toast == nullptr) return;
    // Destroying the box runs its destroy handler, which forgets the toast.
    gtk_widget_destroy(toast->box);
}

// Yields the window's direct child only when it is a GtkOverlay; any other window gets no toast.
GtkWidget* overlay_of(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child != nullptr && GTK_IS_OVERLAY(child) ? child : nullptr;
}

}  // namespace

extern "C" bool mireva_update_toast_show(void* window_handle, const char* version, UpdateToastRestartCallback restart) {
    // Rejects calls off the main thread, null input, handles that are not GtkWindows and versions
    // that is_update_version refuses, without creating any widget.
    if (!mireva::native::on_main_thread() || window_handle == nullptr || version == nullptr) return false;
    if (!GTK_IS_WINDOW(window_handle) || !mireva::native::notch::is_update_version(version)) return false;
    GtkWidget* window = GTK_WIDGET(window_handle);
    GtkWidget* overlay = overlay_of(window);
    if (!gtk_window_get_decorated(GTK_WINDOW(window)) || overlay == nullptr) return false;

    // Returns true without building a second box, so a window shows at most one toast.
    if (auto* shown = static_cast<Toast*>(g_object_get_data(G_OBJECT(window), kToastKey))) {
        set_texts(shown, version);  // the first callback stays
        return true;
    }
    auto* toast = new Toast;
    toast->restart = restart;
    toast->box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_name(toast->box, kToastName);
    gtk_widget_set_halign(toast->box, GTK_ALIGN_END);
    gtk_widget_set_valign(toast->box, GTK_ALIGN_END);
    gtk_widget_set_margin_end(toast->box, 16);
    gtk_widget_set_margin_bottom(toast->box, 16);
    atk_object_set_role(gtk_widget_get_accessible(toast->box), ATK_ROLE_PANEL);

    GtkWidget* dot = gtk_drawing_area_new();
    gtk_widget_set_size_request(dot, 7, 7);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    mireva::gtk::connect_for_life(dot, mireva::gtk::signals::draw, draw_dot);
    toast->message = gtk_label_new(nullptr);

    GtkWidget* restart_button = gtk_button_new_with_label("Restart to Update");
    gtk_style_context_add_class(gtk_widget_get_style_context(restart_button), "mireva-restart");
    gtk_widget_set_valign(restart_button, GTK_ALIGN_CENTER);
    toast->handlers.connect(
        restart_button, mireva::gtk::signals::clicked,
        [](GtkButton*, Toast* shown) {
            // A null restart callback leaves the button inert.
            if (shown->restart != nullptr) shown->restart();
        },
        toast);

    GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
    gtk_style_context_add_class(gtk_widget_get_style_context(dismiss), "mireva-dismiss");
    gtk_widget_set_tooltip_text(dismiss, "Dismiss");
    gtk_widget_set_valign(dismiss, GTK_ALIGN_CENTER);
    // hide_toast looks the toast up again through the window's data, so a click finds nothing once
    // the toast is gone.
    toast->handlers.connect(dismiss, mireva::gtk::signals::clicked, hide_toast, window);

    gtk_box_pack_start(GTK_BOX(toast->box), dot, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toast->box), toast->message, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toast->box), restart_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toast->box), dismiss, FALSE, FALSE, 0);
    // Runs after all four children are packed, so each of them and their inner labels and icon get
    // the provider.
    add_css_tree(toast->box, nullptr);
    set_texts(toast, version);

    // The destroy handler below reads the Toast back from here rather than holding it. It then
    // clears the key, so a later show builds a new toast.
    g_object_set_data(G_OBJECT(window), kToastKey, toast);
    // However the box goes (dismissed, hidden, or with its window), its destruction forgets the toast.
    toast->handlers.connect(
        toast->box, mireva::gtk::signals::destroy,
        [](GtkWidget*, GtkWidget* shown_in) {
            GObject* window_object = G_OBJECT(shown_in);
            delete static_cast<Toast*>(g_object_get_data(window_object, kToastKey));
            g_object_set_data(window_object, kToastKey, nullptr);
        },
        window);
    // The box becomes a layer above the overlay's main child; END alignment with 16px margins pins
    // it to the lower-right corner.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), toast->box);
    gtk_widget_show_all(toast->box);
    return true;
}

extern "C" void mireva_update_toast_hide(void* window_handle) {
    // Applies the same thread and handle checks as show; hide_toast leaves a window without a
    // toast alone.
    if (!mireva::native::on_main_thread() || window_handle == nullptr || !GTK_IS_WINDOW(window_handle)) return;
    hide_toast(GTK_WIDGET(window_handle));
}
