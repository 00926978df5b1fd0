/*
 * Reads what the test build's watchers print about the screen and acts on it with xdotool. Lines
 * of kind "screen", "menu" and a page kind are read through last_driver_line, so only the latest
 * state counts, while "accessory" lines are read one by one. The click helpers turn the reported
 * rectangles into centre points; open_menu_from_panel brings the menu up so that choose_menu_item
 * can find its items, and screenshot saves a window as a PNG.
 */
#include "e2e/app_screen.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {

using namespace std::chrono_literals;
using nlohmann::json;

bool page_shows(const std::string& output, const std::string& kind, const std::string& text) {
    // Only the latest line of that kind counts; false while none has been printed or it has no
    // text.
    const json page = last_driver_line(output, kind);
    return page.is_object() && page["text"].is_string() &&
           page["text"].get<std::string>().find(text) != std::string::npos;
}

json menu_item_on_screen(const std::string& output, const std::string& id, bool prefix) {
    const json screen = last_driver_line(output, "screen");
    // Null until a screen line with a list of menu items has been printed.
    if (!screen.is_object() || !screen["menuItems"].is_array()) return nullptr;
    for (const auto& item : screen["menuItems"]) {
        const std::string shown = item["id"].get<std::string>();
        // With prefix set, id "mireva-" matches "mireva-about"; otherwise the ids must be equal.
        // The first match in list order is returned.
        if (prefix ? shown.rfind(id, 0) == 0 : shown == id) return item;
    }
    return nullptr;
}

namespace {

void collect_items(const json& items, std::map<std::string, json>& out) {
    if (!items.is_array()) return;
    for (const auto& item : items) {
        // Submenus are flattened into one map by id; a repeated id keeps the item met last.
        out[item["id"].get<std::string>()] = item;
        if (item.contains("items")) collect_items(item["items"], out);
    }
}

}  // namespace

std::map<std::string, json> menu_items(const std::string& output) {
    std::map<std::string, json> out;
    collect_items(last_driver_line(output, "menu"), out);
    return out;
}

std::optional<Box> accessory(const std::string& output, const std::string& name) {
    std::optional<Box> box;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag, label, kind;
        // Lines read "accessory <label> <name> x y width height"; the label is not compared.
        words >> tag >> label >> kind;
        if (tag != "accessory" || kind != name) continue;
        Box read;
        // The last matching line wins: a later one without four numbers clears a box read earlier.
        if (words >> read.x >> read.y >> read.width >> read.height)
            box = read;
        else
            box.reset();
    }
    return box;
}

bool click_accessory(const OutputSource& output, unsigned long window, const std::string& name) {
    std::optional<Box> button;
    if (!eventually([&] { return (button = accessory(output(), name)).has_value(); }, 20s)) return false;
    // --window makes the coordinates relative to that window; the box's centre is clicked, so x 10
    // and width 30 give 25.
    return run_program({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                        std::to_string(button->x + button->width / 2), std::to_string(button->y + button->height / 2),
                        "click", "1"}) == 0;
}

// Integer division: x 0 and width 15 give 7.
int middle_x(const json& rect) { return rect["x"].get<int>() + rect["width"].get<int>() / 2; }
int middle_y(const json& rect) { return rect["y"].get<int>() + rect["height"].get<int>() / 2; }

bool click_middle(const json& rect) {
    if (!rect.is_object()) return false;
    // No window is given, so xdotool takes these as positions on the whole screen.
    return run_program({"xdotool", "mousemove", "--sync", std::to_string(middle_x(rect)),
                        std::to_string(middle_y(rect)), "click", "1"}) == 0;
}

bool open_menu_from_panel(const OutputSource& output) {
    // Ready means the settings button takes input and the panel is not in the middle of an
    // animation.
    const auto settings_ready = [&] {
        const json screen = last_driver_line(output(), "screen");
        return screen.is_object() && screen["settings"].is_object() && screen["settings"]["sensitive"] == true &&
               screen["panel"].is_object() && screen["panel"]["animating"] == false;
    };
    if (!settings_ready()) {
        // Waits up to 120 s for the panel to be reported at all.
        if (!eventually([&] { return last_driver_line(output(), "screen")["panel"].is_object(); }, 120s)) return false;
        // The collapsed panel takes a click on its pill, near its top edge.
        const json panel = last_driver_line(output(), "screen")["panel"];
        if (run_program({"xdotool", "mousemove", "--sync", std::to_string(middle_x(panel)),
                         std::to_string(panel["y"].get<int>() + 12), "click", "1"}) != 0)
            return false;
        if (!eventually(settings_ready, 30s)) return false;
    }
    if (!click_middle(last_driver_line(output(), "screen")["settings"])) return false;
    // The about item showing up in a screen line is taken as the sign that the menu is open.
    return eventually([&] { return menu_item_on_screen(output(), "mireva-about").is_object(); }, 30s);
}

bool choose_menu_item(const OutputSource& output, const std::string& id) {
    const json item = menu_item_on_screen(output(), id);
    if (!item.is_object()) return false;
    // Hovering first and waiting for the item to be reported selected makes sure the pointer is
    // over it before the click.
    if (run_program(
            {"xdotool", "mousemove", "--sync", std::to_string(middle_x(item)), std::to_string(middle_y(item))}) != 0)
        return false;
    if (!eventually([&] { return menu_item_on_screen(output(), id)["selected"] == true; }, 10s)) return false;
    // Clicks where the pointer already is, on the hovered item.
    return run_program({"xdotool", "click", "1"}) == 0;
}

void screenshot(unsigned long window, const std::string& name) {
    const auto file = artifacts_dir(MIREVA_SOURCE_DIR) / (name + ".png");
    // Window 0 means the whole screen, which ImageMagick's import captures as "root".
    const std::string target = window == 0 ? std::string("root") : std::to_string(window);
    // A failed capture marks the test failed without stopping it, naming the file.
    EXPECT_EQ(run_program({"import", "-window", target, file.string()}), 0) << file;
}

}  // namespace mireva::e2e
