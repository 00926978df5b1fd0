#pragma once
// The application menu as data: what the core builds and the host draws. Items carry an id text, a label, an
// enabled flag and, for check items, a checked flag; a submenu holds its items in order. The host installs a
// menu bar whole (Host::set_app_menu) and changes single items in place (Host::update_app_menu_item); a click
// comes back as the item's id (HostHandlers::menu_event).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva {

struct MenuItem {
    enum class Kind { item, check, submenu, separator, predefined };
    // What a predefined item does; the host carries it out itself, the core never hears of it.
    enum class Role { none, about, quit };

    Kind kind = Kind::item;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    Role role = Role::none;
    std::vector<MenuItem> items;  // a submenu's items

    static MenuItem plain(std::string id, std::string label, bool enabled = true);
    static MenuItem check(std::string id, std::string label, bool enabled, bool checked);
    static MenuItem submenu(std::string id, std::string label, bool enabled, std::vector<MenuItem> items = {});
    static MenuItem separator();
    static MenuItem predefined(Role role, std::string label);

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct MenuBar {
    std::vector<MenuItem> entries;
    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

// The menu bar every application starts from: one application submenu "Mireva" that begins with the
// predefined About item and a separator and ends with the predefined Quit item.
MenuBar default_menu_bar();

// The item with this id among the items, looked up in nested submenus too; null when there is none.
MenuItem* find_menu_item(std::vector<MenuItem>& items, std::string_view id);
const MenuItem* find_menu_item(const std::vector<MenuItem>& items, std::string_view id);

// A change of one item in place: the fields given replace the item's own.
struct MenuItemChange {
    std::optional<std::string> label;
    std::optional<bool> enabled;
    std::optional<bool> checked;
};
// Applies the change to the item with this id when it is of that kind; false otherwise.
bool change_menu_item(MenuBar& bar, std::string_view id, MenuItem::Kind kind, const MenuItemChange& change);

}  // namespace mireva
