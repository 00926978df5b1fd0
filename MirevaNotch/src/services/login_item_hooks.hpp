#pragma once
// The open-at-login item tells the core when its state may have changed: when the application becomes
// active and when any of its menus opens. GtkMenu pop-ups and focus changes of our windows are observed
// automatically once mireva_login_item_initialize has run.

namespace mireva::native {

// For a menu that is not a GtkMenu (a popover, a menu drawn by hand): call it just before the menu shows,
// on the main thread. Does nothing before mireva_login_item_initialize.
void notify_menu_opening();

}  // namespace mireva::native
