/*
 * Builds menu items through factory functions, searches a menu tree by id and edits a found item
 * in place. The check and submenu factories start from plain, so they set id, label and enabled
 * the same way. Separators and predefined items get no id, so lookups never return them.
 */
#include "platform/menu_bar.hpp"

#include <utility>

namespace mireva {

MenuItem MenuItem::plain(std::string id, std::string label, bool enabled) {
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    return item;
}

MenuItem MenuItem::check(std::string id, std::string label, bool enabled, bool checked) {
    MenuItem item = plain(std::move(id), std::move(label), enabled);
    item.kind = Kind::check;
    item.checked = checked;
    return item;
}

MenuItem MenuItem::submenu(std::string id, std::string label, bool enabled, std::vector<MenuItem> items) {
    MenuItem item = plain(std::move(id), std::move(label), enabled);
    item.kind = Kind::submenu;
    item.items = std::move(items);
    return item;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = Kind::separator;
    return item;
}

MenuItem MenuItem::predefined(Role role, std::string label) {
    MenuItem item;
    item.kind = Kind::predefined;
    item.role = role;
    item.label = std::move(label);
    return item;
}

MenuBar default_menu_bar() {
    MenuBar bar;
    bar.entries.push_back(
        MenuItem::submenu("", "Mireva", true,
                          {MenuItem::predefined(MenuItem::Role::about, "About Mireva"), MenuItem::separator(),
                           MenuItem::predefined(MenuItem::Role::quit, "Quit Mireva")}));
    return bar;
}

const MenuItem* find_menu_item(const std::vector<MenuItem>& items, std::string_view id) {
    for (const auto& item : items) {
        // Empty ids and separators never match, so looking up "" finds nothing, not even the
        // default bar's application submenu.
        if (item.kind != MenuItem::Kind::separator && !item.id.empty() && item.id == id) return &item;
        // An item is tested before its children and a whole subtree before the next sibling, so
        // with duplicate ids the first in that depth-first order wins.
        if (item.kind == MenuItem::Kind::submenu) {
            if (const MenuItem* found = find_menu_item(item.items, id)) return found;
        }
    }
    return nullptr;
}

MenuItem* find_menu_item(std::vector<MenuItem>& items, std::string_view id) {
    // Reuses the const search; the pointer it returns points into the non-const vector passed in.
    return const_cast<MenuItem*>(find_menu_item(static_cast<const std::vector<MenuItem>&>(items), id));
}

bool change_menu_item(MenuBar& bar, std::string_view id, MenuItem::Kind kind, const MenuItemChange& change) {
    MenuItem* item = find_menu_item(bar.entries, id);
    // The kind must match as well, so an id held by a submenu cannot be changed through a request
    // for a check item.
    if (item == nullptr || item->kind != kind) return false;
    if (change.label) item->label = *change.label;
    if (change.enabled) item->enabled = *change.enabled;
    // A checked value is applied only to check items; label and enabled apply to whichever item
    // matched.
    if (change.checked && kind == MenuItem::Kind::check) item->checked = *change.checked;
    return true;
}

}  // namespace mireva
