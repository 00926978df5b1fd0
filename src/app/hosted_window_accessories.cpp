/*
 * Puts native title-bar buttons and update toasts on hosted windows. The native callbacks get only
 * a label or nothing, so they reach the App through the process-wide cells AGENT_BUTTON_APP and
 * UPDATE_RESTART_APP. install_hosted_window_accessories sets each cell before it registers that
 * callback. A button click re-checks the label, the session epoch and the window's ticket before
 * it builds an agent request. A toast's version comes either from the updater under its mutex or
 * from sync_update_toasts.
 */
#include "app/hosted_window_accessories.hpp"

#include <cstring>
#include <mutex>

#include "account/auth_service.hpp"
#include "agents/agent_window.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/hosted_window_guards.hpp"
#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "mireva_native.h"
#include "updater/update_worker.hpp"
#include "updater/updater_state.hpp"

namespace mireva {
namespace {

// The native callbacks arrive with nothing but the window label.
AppCell AGENT_BUTTON_APP;

void on_agent_button(const char* label) {
    if (App* app = AGENT_BUTTON_APP.get()) ask_agent_from_hosted_window(*app, label);
}

// A refusal (nothing ready any more, an install already running) is dropped: the toast has nowhere to say it.
void on_toast_restart() {
    if (App* app = UPDATE_RESTART_APP.get()) (void)install_update(*app);
}

void show_toast(App& app, const std::string& label, const std::string& version) {
    void* window = app.host.native_window(label);
    // The native call takes a C string, which a NUL would cut short, so a version that contains
    // one shows no toast at all.
    if (window == nullptr || version.find('\0') != std::string::npos) return;
    (void)mireva_update_toast_show(window, version.c_str(), on_toast_restart);
}

}  // namespace

void ask_agent_from_hosted_window(App& app, const char* label) {
    if (label == nullptr) return;
    const std::size_t length = std::strlen(label);
    if (length > 128 || !is_valid_utf8(std::string_view(label, length))) return;
    std::shared_ptr<FennelwickHost> host = app.fennelwick;
    std::shared_ptr<AuthService> auth = app.auth;
    if (!host || !auth) return;
    const std::uint64_t epoch = auth->session_epoch();
    auto window = hosted_window_access(*host, label);
    if (!window || !window->package) return;
    // The auth service, the window and its ticket must all carry the current epoch, so a click
    // from a window opened under an earlier session does nothing.
    if (window->session_epoch != epoch || window->ticket.session_epoch != epoch || !window->ticket.is_current(app)) {
        return;
    }
    auto request = agent_window_request(window->package->fennelwick_id, window->title, epoch);
    if (!request) return;
    ask_agent_for_hosted_window(app, std::move(*request));
}

void install_hosted_window_accessories(App& app, const std::string& label) {
    AGENT_BUTTON_APP.set(&app);
    void* window = app.host.native_window(label);
    if (window != nullptr && label.find('\0') == std::string::npos) {
        (void)mireva_window_add_agent_button(window, label.c_str(), on_agent_button);
    }
    UPDATE_RESTART_APP.set(&app);
    if (!app.updater) return;
    std::optional<std::string> ready;
    {
        // The lock covers only the copy of ready_version; the toast is shown after the lock is
        // released.
        std::lock_guard lock(app.updater->mutex);
        ready = app.updater->ready_version;
    }
    if (ready) show_toast(app, label, *ready);
}

void sync_update_toasts(App& app, const std::optional<std::string>& ready_version) {
    for (const std::string& label : app.host.window_labels()) {
        // Only windows whose label starts with the hosted prefix get or lose toasts; every other
        // window is skipped.
        if (!label.starts_with(kHostedLabelPrefix)) continue;
        if (!ready_version) {
            if (void* window = app.host.native_window(label)) mireva_update_toast_hide(window);
        } else {
            show_toast(app, label, *ready_version);
        }
    }
}

}  // namespace mireva
