#pragma once
// Draws the application menu (platform/menu_bar.hpp) with GTK: plain GtkMenu widgets whose items call
// back with their ids. No GAction is involved, so nothing of the menu is exported on the session bus and no
// other process can trigger an item.
//
// The notch panel's settings button shows the application menu's first submenu: render_menu_items with
// that submenu's items gives it a GtkMenu to pop up.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/menu_bar.hpp"

namespace mireva::host {

// Called with the id of the clicked item (predefined items call with an empty id and their role).
using MenuActivate = std::function<void(const std::string& id, MenuItem::Role role)>;

// The label as the menu shows it: the model doubles every '&' (the menu label escape), GTK shows it once.
std::string menu_label_text(const std::string& label);

// A new floating GtkMenu holding the items. When `index` is given, it receives each item widget by id, for
// changes in place (apply_menu_item_change).
GtkWidget* render_menu_items(const std::vector<MenuItem>& items, MenuActivate activate,
                             std::map<std::string, GtkWidget*>* index = nullptr);

// Sets a drawn item's label, sensitivity and, for a check item, its state, without calling back.
void apply_menu_item_change(GtkWidget* item, const MenuItem& now);

}  // namespace mireva::host
