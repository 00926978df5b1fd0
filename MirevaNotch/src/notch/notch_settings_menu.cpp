#include "notch/notch_settings_menu.hpp"

#include <memory>
#include <utility>

#include "gtk/signal.hpp"
#include "gtk/signals.hpp"
#include "gtk/source.hpp"

namespace mireva::native::notch {
namespace {

std::function<GtkWidget*()>& settings_menu_factory() {
    static std::function<GtkWidget*()> factory;
    return factory;
}

}  // namespace

void set_notch_settings_menu_factory(std::function<GtkWidget*()> factory) {
    settings_menu_factory() = std::move(factory);
}

// The application menu's first submenu (the account menu); none when there is no menu, no item or no submenu,
// and the gear's click does nothing then.
GtkWidget* build_settings_menu() {
    if (settings_menu_factory()) return settings_menu_factory()();
    GApplication* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app)) {
        if (GMenuModel* bar = gtk_application_get_menubar(GTK_APPLICATION(app));
            bar && g_menu_model_get_n_items(bar) > 0) {
            const auto first =
                gtk::ObjectRef<GMenuModel>::adopt(g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU));
            if (first) return gtk_menu_new_from_model(first.get());
        }
    }
    return nullptr;
}

GtkSettingsMenu::~GtkSettingsMenu() {
    auto owned = std::make_shared<gtk::ObjectRef<GtkWidget>>(std::move(menu_));
    gtk::run_soon(G_PRIORITY_DEFAULT, [owned] { gtk_widget_destroy(owned->get()); });
}

void pop_up_settings_menu(const GtkSettingsMenu& menu, GtkWidget* gear, std::function<void()> closed) {
    struct Closed {
        GtkWidget* gear;
        std::function<void()> closed;
    };
    gtk::connect_owning(
        menu.widget(), gtk::signals::deactivate,
        [](GtkWidget*, Closed* state) {
            gtk_widget_set_has_tooltip(state->gear, TRUE);
            state->closed();
        },
        std::make_unique<Closed>(Closed{gear, std::move(closed)}));
    // The button's tooltip would stay up over the menu's first item: it is off while the menu is open.
    gtk_widget_set_has_tooltip(gear, FALSE);
    gtk_widget_trigger_tooltip_query(gear);
    g_object_set(menu.widget(), "rect-anchor-dy", 4, nullptr);
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_widget(GTK_MENU(menu.widget()), gear, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger) gdk_event_free(trigger);
}

}  // namespace mireva::native::notch
