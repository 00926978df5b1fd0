#pragma once
// What the test build's watchers print (--watch-page, --watch-menu, --watch-accessories; account_app_main.cpp),
// read back, and a person's clicks on what they report: the page's text, the application menu as the model
// holds it and as it is on screen, the launcher panel and its settings button, the accessories of hosted windows.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mireva::e2e {

// Where the watchers' lines are read from: the process's standard output, or the file a relaunched copy
// appends to as well.
using OutputSource = std::function<std::string()>;

// Whether the page of that kind ("page", "about-page") last showed the text.
bool page_shows(const std::string& output, const std::string& kind, const std::string& text);
// The item of a menu on screen whose id is that one (or starts so, with `prefix`); null when none shows.
nlohmann::json menu_item_on_screen(const std::string& output, const std::string& id, bool prefix = false);
// Every item of the installed application submenu, submenus' items included, by id.
std::map<std::string, nlohmann::json> menu_items(const std::string& output);

// A box in window pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
// Where the last "accessory <label> <name> ..." line put the named accessory of a hosted window ("agent", the
// toast's "restart"); nothing while none shows.
std::optional<Box> accessory(const std::string& output, const std::string& name);
// A person's click on that accessory of the hosted window `window` once it shows; false when it did not show or
// xdotool failed.
bool click_accessory(const OutputSource& output, unsigned long window, const std::string& name);

// The middle of a reported box ({"x","y","width","height"}, root coordinates).
int middle_x(const nlohmann::json& rect);
int middle_y(const nlohmann::json& rect);
// A click in the middle of a reported box; false when xdotool failed.
bool click_middle(const nlohmann::json& rect);

// A person's way to the application menu once signed in: the collapsed launcher panel opened by a click, then
// its settings button, clicked where it rests once the panel has stopped moving. True once the menu shows.
bool open_menu_from_panel(const OutputSource& output);
// A person's choice of a menu item on screen: the pointer onto it, and the click once the menu shows it
// selected. False when it does not show, or not selected within the time.
bool choose_menu_item(const OutputSource& output, const std::string& id);

// A picture of the window (0: the whole screen) in the artifacts, named name.png; a failure of the test when
// none could be taken.
void screenshot(unsigned long window, const std::string& name);

}  // namespace mireva::e2e
