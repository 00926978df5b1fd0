#pragma once
// The panel's settings menu: the menu the gear button pops up, built by a factory the host sets (the application
// submenu) or from the application's own menu bar.

#include <functional>

#include <gtk/gtk.h>

#include "gtk/object_ref.hpp"
#include "notch/notch_view_model.hpp"

namespace mireva::native::notch {

// The settings button's menu: the application's own (its menu bar's first submenu) unless a factory is set
// here. Each call builds a fresh GtkMenu (floating); null means none to show.
void set_notch_settings_menu_factory(std::function<GtkWidget*()> factory);

// A fresh menu from the factory, else the application menu bar's first submenu; null when there is none.
GtkWidget* build_settings_menu();

class GtkSettingsMenu final : public SettingsMenu {
public:
    explicit GtkSettingsMenu(GtkWidget* menu) : menu_(gtk::ObjectRef<GtkWidget>::take(menu)) {}
    // GTK reports the menu's end (deactivate) before it activates the chosen item, and the model drops the
    // menu on that report: the widget goes once the activation has run, or the choice would be lost with it.
    ~GtkSettingsMenu() override;
    GtkSettingsMenu(const GtkSettingsMenu&) = delete;
    GtkSettingsMenu& operator=(const GtkSettingsMenu&) = delete;

    void stop_tracking() override { gtk_menu_popdown(GTK_MENU(menu_.get())); }
    GtkWidget* widget() const { return menu_.get(); }

private:
    gtk::ObjectRef<GtkWidget> menu_;
};

// Pops the menu up below the gear button. Popups return at once: closed runs when the menu deactivates.
void pop_up_settings_menu(const GtkSettingsMenu& menu, GtkWidget* gear, std::function<void()> closed);

}  // namespace mireva::native::notch
