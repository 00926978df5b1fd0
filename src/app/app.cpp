/*
 * Builds the application object and wires its event handlers. The constructor allocates the
 * per-feature states in one States block and binds reference members to them. It then subscribes
 * to session and menu events: a session change runs its follow-ups, a handled sign-in reopens the
 * main page, and an account menu item goes to the main page. A deployment change chosen from the
 * menu runs as a spawned task. The account menu asks for its update entry through
 * update_menu_entry each time.
 */
#include "handle/app.hpp"

#include "account/callback_error.hpp"
#include "account/session_events.hpp"
#include "agents/agent_windows.hpp"
#include "app/run_events.hpp"
#include "app/session_change.hpp"
#include "deployment_changes/menu_deployment_change.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/native_launcher.hpp"
#include "launcher/native_launcher_state.hpp"
#include "menu/account_menu_state.hpp"
#include "menu/menu_events.hpp"
#include "updater/updater_state.hpp"

namespace mireva {
namespace {

// The menu's update item: shown only while an update waits to be installed or is being installed.
std::optional<UpdateMenuEntry> update_menu_entry(const std::shared_ptr<UpdaterState>& updater) {
    // A missing updater or disabled updates hide the item even while an update is pending.
    if (!updater || !updater->updates_enabled.load(std::memory_order_acquire)) return std::nullopt;
    const std::optional<UpdateMenuItem> item = current_update_menu_item(*updater);
    if (!item) return std::nullopt;
    return UpdateMenuEntry{item->label, item->enabled};
}

// A sign-out or workspace item of the menu is the main page's to carry out; the page is brought forward
// first unless the native launcher stands in for it.
void send_account_item_to_main_page(App& app, const AccountMenuEvent& event) {
    // Without a main window the event is dropped.
    if (!app.host.window_exists(kMainWindowLabel)) return;
    // While the native launcher is active, the main page is not brought forward.
    if (!is_native_launcher_active(app)) on_reopen(app);
    (void)emit_account_menu_event(app, kMainWindowLabel, event);
}

}  // namespace

// One heap block holds every state, so the addresses that the reference members bind to stay
// fixed.
struct App::States {
    CallbackError callback_error;
    LauncherState launcher_state;
    NativeLauncherState native_launcher;
    AccountMenuState account_menu;
    AgentWindows agent_windows;
    SessionEvents session_events;
    MenuEvents menu_events;
};

App::App(Host& host_ref, rt::Runtime& runtime_ref, EnvironmentReader environment_reader)
    : host(host_ref),
      runtime(runtime_ref),
      environment(std::move(environment_reader)),
      states_(std::make_unique<States>()),
      callback_error(states_->callback_error),
      launcher_state(states_->launcher_state),
      native_launcher(states_->native_launcher),
      account_menu(states_->account_menu),
      agent_windows(states_->agent_windows),
      session_events(states_->session_events),
      menu_events(states_->menu_events) {
    // Each handler captures this and runs its follow-up against this same App.
    session_events.changed.subscribe(
        [this](std::uint64_t left_epoch) { run_session_change_followups(*this, left_epoch); });
    session_events.sign_in_handled.subscribe([this] { on_reopen(*this); });
    menu_events.deployment_change_asked.subscribe(
        [this](const MenuDeploymentChange& change) { runtime.spawn(run_menu_deployment_change(*this, change)); });
    menu_events.account_item_chosen.subscribe(
        [this](const AccountMenuEvent& event) { send_account_item_to_main_page(*this, event); });
    // The entry is computed on each call, so it reflects the updater as it is then.
    account_menu.update_entry = [this] { return update_menu_entry(updater); };
}

// Defaulted here, where States is complete, so unique_ptr can destroy it.
App::~App() = default;

}  // namespace mireva
