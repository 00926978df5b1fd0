#include "menu/app_menu.hpp"

namespace mireva {

void apply_account_menu(App&) {}

void init_login_item_menu(App&) {}

}  // namespace mireva
