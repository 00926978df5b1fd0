// The application menu drawn with GTK: the renderer, and the host's menu button in the title bar of the
// windows that show the menu.

#include "host/app_menu_gtk.hpp"

#include <memory>

#include "host/host_internals.hpp"
#include "mireva_native.h"

namespace mireva::host {
namespace {

// Per-item state for a clickable item, handed to connect_owning with its activate handler and also
// stored as object data, so apply_menu_item_change can reach it from the widget alone.
struct ItemBinding {
    std::string id;
    MenuItem::Role role = MenuItem::Role::none;
    MenuActivate activate;
    bool checked = false;  // the model's state: a click asks the core, it does not toggle by itself
    // Id of the activate handler, blocked whenever code sets a check item's state so that setting
    // does not run on_item_activate again.
    gulong handler = 0;
};

// A check item is put back to the model's state whatever the click did to it; it only changes when
// the core answers through apply_menu_item_change.
void on_item_activate(GtkMenuItem* widget, ItemBinding* binding) {
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
        g_signal_handler_block(widget, binding->handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), binding->checked ? TRUE : FALSE);
        g_signal_handler_unblock(widget, binding->handler);
    }
    // The core may rebuild the menu in answer; it hears the click once the menu has closed.
    gtk::run_soon(G_PRIORITY_DEFAULT, [activate = binding->activate, id = binding->id, role = binding->role] {
        // An empty activate is allowed and makes the click do nothing.
        if (activate) activate(id, role);
    });
}

// Separators get no name, index entry or binding; submenu items are named and indexed but get no
// handler; plain and check items get all three.
GtkWidget* make_item(const MenuItem& item, const MenuActivate& activate, std::map<std::string, GtkWidget*>* index) {
    if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
    const std::string label = menu_label_text(item.label);
    GtkWidget* widget = item.kind == MenuItem::Kind::check ? gtk_check_menu_item_new_with_label(label.c_str())
                                                           : gtk_menu_item_new_with_label(label.c_str());
    if (item.kind == MenuItem::Kind::check) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
    }
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    // Items with an empty id (the predefined ones) stay unnamed and out of the index.
    if (!item.id.empty()) gtk_widget_set_name(widget, item.id.c_str());
    // With duplicate ids the widget drawn last wins the index entry.
    if (index != nullptr && !item.id.empty()) (*index)[item.id] = widget;
    if (item.kind == MenuItem::Kind::submenu) {
        // The nested items go into the same flat index, so one map covers every level.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), render_menu_items(item.items, activate, index));
        return widget;
    }
    // The binding starts from the model's checked state, which on_item_activate restores after a
    // click.
    auto owned = std::make_unique<ItemBinding>(ItemBinding{item.id, item.role, activate, item.checked, 0});
    ItemBinding* binding = owned.get();
    binding->handler =
        gtk::connect_owning(widget, gtk::signals::menu_item_activate, on_item_activate, std::move(owned));
    // Submenu items and separators never get this data, so lookups on them find nullptr.
    g_object_set_data(G_OBJECT(widget), "mireva-menu-binding", binding);
    return widget;
}

}  // namespace

// Each "&&" pair becomes one '&' and a single '&' is kept: "Save && Quit" gives "Save & Quit";
// "&&&" gives "&&", since the third '&' has no partner.
std::string menu_label_text(const std::string& label) {
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        out.push_back(label[i]);
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') ++i;
    }
    return out;
}

GtkWidget* render_menu_items(const std::vector<MenuItem>& items, MenuActivate activate,
                             std::map<std::string, GtkWidget*>* index) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
        GtkWidget* widget = make_item(item, activate, index);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        // Each item is shown on its own; the menu itself is shown by whoever pops it up.
        gtk_widget_show(widget);
    }
    return menu;
}

// Widgets that are not menu items are ignored, and only check items that carry a binding have
// their state changed.
void apply_menu_item_change(GtkWidget* item, const MenuItem& now) {
    if (!GTK_IS_MENU_ITEM(item)) return;
    const std::string label = menu_label_text(now.label);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    gtk_widget_set_sensitive(item, now.enabled ? TRUE : FALSE);
    auto* binding = static_cast<ItemBinding*>(g_object_get_data(G_OBJECT(item), "mireva-menu-binding"));
    if (GTK_IS_CHECK_MENU_ITEM(item) && binding != nullptr) {
        // The binding is updated before the widget, so a later click restores the new state and
        // not the old one.
        binding->checked = now.checked;
        g_signal_handler_block(item, binding->handler);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), now.checked ? TRUE : FALSE);
        g_signal_handler_unblock(item, binding->handler);
    }
}

// ---- The host's menu button

gboolean GtkHostCallbacks::menu_key_press(GtkWidget*, GdkEventKey* event, GtkHost::Window* window) {
    // The default mask leaves out lock modifiers, so F10 still opens the menu with Caps Lock or
    // Num Lock on.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Returning FALSE lets every other key, or F10 with a modifier, reach the window's widgets.
    if (event->keyval != GDK_KEY_F10 || modifiers != 0 || window->menu_button == nullptr) return FALSE;
    window->host->open_app_menu(window);
    return TRUE;
}

void GtkHostCallbacks::menu_button_toggled(GtkToggleButton* button, GtkHost::Window* window) {
    // The hook runs only when the button turns on, not when the popup closes and it turns off.
    if (gtk_toggle_button_get_active(button) && window->host->handlers_.menu_opening) {
        window->host->handlers_.menu_opening();
    }
}

void GtkHost::open_app_menu(Window* window) {
    // An insensitive button means no menu is drawn (see draw_app_menu), so F10 does nothing.
    if (window->menu_button == nullptr || !gtk_widget_is_sensitive(window->menu_button)) return;
    // Turning the toggle on pops the menu and emits toggled, so menu_opening runs here too.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(window->menu_button), TRUE);
    if (GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(window->menu_button))) {
        // Selecting the first item lets keyboard navigation start inside the menu at once.
        gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
    }
}

void GtkHost::add_menu_button(Window* window, const std::string& title) {
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), title.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    GtkWidget* button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(button, "Main Menu");
    gtk_widget_set_name(button, "mireva-app-menu-button");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), button);
    gtk_widget_show_all(header);
    gtk_window_set_titlebar(GTK_WINDOW(window->window), header);
    window->menu_button = button;
    // The key handler sits on the window, so F10 works wherever the focus is inside it.
    window->connections.connect(window->window, gtk::signals::key_press_event, GtkHostCallbacks::menu_key_press,
                                window);
    window->connections.connect(button, gtk::signals::toggled, GtkHostCallbacks::menu_button_toggled, window);
    // The button is filled at once from the current model and stays insensitive until there is
    // one.
    draw_app_menu(window);
}

void GtkHost::draw_app_menu(Window* window) {
    if (window->menu_button == nullptr) return;
    // The index is cleared first because the old widgets are replaced; stale entries would point
    // at a discarded menu.
    window->menu_items.clear();
    if (!menu_bar_ || menu_bar_->entries.empty()) {
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(window->menu_button), nullptr);
        gtk_widget_set_sensitive(window->menu_button, FALSE);
        return;
    }
    // A header bar has room for one menu: the application submenu's items, then any further submenus.
    std::vector<MenuItem> items;
    const auto& entries = menu_bar_->entries;
    // For entries [App submenu {About, Quit}, Edit submenu] the popup holds About, Quit, then the
    // Edit submenu; a first entry that is not a submenu is shown as an item itself.
    if (entries.front().kind == MenuItem::Kind::submenu) {
        items = entries.front().items;
    } else {
        items.push_back(entries.front());
    }
    for (std::size_t i = 1; i < entries.size(); ++i) items.push_back(entries[i]);
    MenuActivate activate = [this](const std::string& id, MenuItem::Role role) { on_app_menu_item(id, role); };
    GtkWidget* menu = render_menu_items(items, activate, &window->menu_items);
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(window->menu_button), menu);
    gtk_widget_set_sensitive(window->menu_button, TRUE);
}

// Quit is handled by the host and About is dropped; only items without a role reach menu_event,
// with their id.
void GtkHost::on_app_menu_item(const std::string& id, MenuItem::Role role) {
    switch (role) {
        case MenuItem::Role::quit: quit(); return;
        case MenuItem::Role::about:  // replaced by the core's own About item; nothing else to show
            return;
        case MenuItem::Role::none: break;
    }
    if (handlers_.menu_event) handlers_.menu_event(id);
}

bool GtkHost::set_app_menu(MenuBar menu) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    // Off the main thread nothing changes and false comes back.
    if (!is_main_thread()) return false;
    menu_bar_ = std::move(menu);
    // Every window is redrawn from the new model, rebuilding its index.
    for (const auto& [label, window] : windows_) draw_app_menu(window.get());
    return true;
}

std::optional<MenuBar> GtkHost::app_menu() const {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    if (!is_main_thread()) return std::nullopt;
    return menu_bar_;
}

// The model is changed first and the drawn widgets are then patched in place, without rebuilding
// any menu, in every window and in the panel menu that hold the id.
bool GtkHost::change_app_menu_item(const std::string& id, MenuItem::Kind kind, const MenuItemChange& change) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    if (!is_main_thread() || !menu_bar_) return false;
    if (!change_menu_item(*menu_bar_, id, kind, change)) return false;
    const MenuItem* now = find_menu_item(menu_bar_->entries, id);
    for (const auto& [label, window] : windows_) {
        auto it = window->menu_items.find(id);
        // Windows without a menu button, or that never drew this id, are skipped.
        if (it != window->menu_items.end()) apply_menu_item_change(it->second, *now);
    }
    if (auto it = panel_menu_items_.find(id); it != panel_menu_items_.end()) apply_menu_item_change(it->second, *now);
    return true;
}

// An index past the end, or an entry that is not a submenu, gives nullptr.
GtkWidget* GtkHost::render_app_submenu(std::size_t index, std::map<std::string, GtkWidget*>* items) {
    MIREVA_ASSERT_MAIN_THREAD(*this);
    if (!is_main_thread() || !menu_bar_ || index >= menu_bar_->entries.size()) return nullptr;
    const MenuItem& entry = menu_bar_->entries[index];
    if (entry.kind != MenuItem::Kind::submenu) return nullptr;
    return render_menu_items(
        entry.items, [this](const std::string& id, MenuItem::Role role) { on_app_menu_item(id, role); }, items);
}

// ---- The launcher panel's settings button

namespace {
// The host whose menu the panel shows: the one that runs the application (one per process outside tests).
GtkHost* panel_menu_host = nullptr;
}  // namespace

// The native layer calls this without any context, so it goes through the file-level host; with
// none set it answers nullptr.
void* GtkHostCallbacks::panel_settings_menu() {
    return panel_menu_host != nullptr ? panel_menu_host->render_panel_settings_menu() : nullptr;
}

// Only the menu still being tracked clears the tracking; an older menu destroyed after a newer one
// was drawn leaves the newer one's items in place.
void GtkHostCallbacks::panel_settings_menu_destroyed(GtkWidget* menu, GtkHost* host) {
    if (host->panel_menu_ == menu) {
        host->panel_menu_ = nullptr;
        host->panel_menu_items_.clear();
    }
}

// The last host to call this becomes the one the panel asks.
void GtkHostCallbacks::provide_panel_settings_menu(GtkHost* host) {
    panel_menu_host = host;
    mireva_notch_set_settings_menu_provider(&GtkHostCallbacks::panel_settings_menu);
}

// The host always forgets its own panel menu, but clears the provider only when it is the one
// registered, so another host's registration survives.
void GtkHostCallbacks::withdraw_panel_settings_menu(GtkHost* host) {
    host->forget_panel_settings_menu();
    if (panel_menu_host != host) return;
    panel_menu_host = nullptr;
    mireva_notch_set_settings_menu_provider(nullptr);
}

// The application submenu, as the header bar's button shows it first; drawn anew for each click, after the
// in-place items were brought up to date.
GtkWidget* GtkHost::render_panel_settings_menu() {
    // The hook runs before drawing, so model changes it makes show in the new menu.
    if (handlers_.menu_opening) handlers_.menu_opening();
    std::map<std::string, GtkWidget*> items;
    GtkWidget* menu = render_app_submenu(0, &items);
    // When there is no first submenu the previous panel menu stays tracked.
    if (menu == nullptr) return nullptr;
    // The previous menu's destroy connection is dropped before the new one is taken, so its later
    // destruction cannot clear the new tracking.
    forget_panel_settings_menu();
    panel_menu_ = menu;
    panel_menu_items_ = std::move(items);
    panel_menu_destroyed_ = gtk::SignalConnection::connect(menu, gtk::signals::destroy,
                                                           GtkHostCallbacks::panel_settings_menu_destroyed, this);
    return menu;
}

void GtkHost::forget_panel_settings_menu() {
    // Disconnecting first keeps the destroy handler from firing into tracking that is about to be
    // replaced.
    panel_menu_destroyed_.disconnect();
    panel_menu_ = nullptr;
    panel_menu_items_.clear();
}

}  // namespace mireva::host
