/*
 * Turns a LoginItemService into the open-at-login behavior. The controller reads status and
 * installability before and after a registration change and judges the outcome from the status
 * read afterwards. set_login_item_enabled wraps that change with the matching alert and answers a
 * masked status word. LoginItemObservers holds the change callback. The service's status is read
 * several times per change and must reflect system state on each read.
 */
#include "services/login_item.hpp"

#include <utility>

namespace mireva::native {

std::uint32_t pack_status_code(const LoginItemSnapshot& snapshot, std::optional<LoginItemProblem> problem) {
    // For example, enabled with can_enable and no problem packs to 1 | 0x100 | 3 << 16, which is
    // 0x30101.
    const std::uint32_t problem_bits = problem ? static_cast<std::uint32_t>(*problem) : 3u;
    return static_cast<std::uint32_t>(snapshot.status) | (snapshot.can_enable ? 0x100u : 0u) | (problem_bits << 16);
}

LoginItemController::LoginItemController(LoginItemService* service, std::function<bool()> installed)
    : service_(service), installed_(std::move(installed)) {}

LoginItemSnapshot LoginItemController::snapshot() const {
    // No service means the desktop has no login items, and nothing can be enabled.
    if (service_ == nullptr) return {LoginItemStatus::unsupported, false};
    return {service_->status(), installed_()};
}

LoginItemChange LoginItemController::change_registration(bool enable) {
    if (service_ == nullptr) return {{LoginItemStatus::unsupported, false}, LoginItemProblem::unsupported, false};
    const LoginItemSnapshot before{service_->status(), installed_()};
    if (enable) {
        // An item already registered or awaiting approval needs no change and is no problem, and
        // registration_called stays false.
        if (before.status == LoginItemStatus::enabled || before.status == LoginItemStatus::requires_approval) {
            return {before, std::nullopt, false};
        }
        // An uninstalled copy is refused before the service is touched.
        if (!before.can_enable) return {before, LoginItemProblem::installation_required, false};
        service_->register_item();
    } else {
        // Only not_registered skips unregistering; an entry that is not_found or in error is still
        // removed.
        if (before.status == LoginItemStatus::not_registered) return {before, std::nullopt, false};
        service_->unregister_item();
    }
    const LoginItemSnapshot after{service_->status(), installed_()};
    // Success is judged only from the status read after the call.
    const bool succeeded =
        enable ? (after.status == LoginItemStatus::enabled || after.status == LoginItemStatus::requires_approval)
               : after.status == LoginItemStatus::not_registered;
    return {after, succeeded ? std::nullopt : std::optional(LoginItemProblem::change_failed), true};
}

AlertSpec login_problem_alert(LoginItemProblem problem) {
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.message = "Could Not Change Login Setting";
    spec.buttons = {"OK"};
    switch (problem) {
        case LoginItemProblem::unsupported:
            spec.informative = "Open Mireva at Login requires a desktop session that supports autostart.";
            break;
        case LoginItemProblem::installation_required:
            spec.informative =
                "Move Mireva to a permanent location such as ~/.local/opt and open that copy before enabling "
                "Open Mireva at Login.";
            break;
        case LoginItemProblem::change_failed:
            spec.informative =
                "Your desktop could not change this login item. Make sure Mireva is installed in a permanent "
                "location and ~/.config/autostart is writable, then try again. You can also check your "
                "desktop's Startup Applications settings.";
            break;
    }
    return spec;
}

AlertSpec login_approval_alert() {
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.message = "Allow Mireva to Open at Login";
    spec.informative =
        "Mireva is registered, but your desktop requires your approval in its Startup Applications settings "
        "before it can open automatically.";
    spec.buttons = {"Open Startup Applications", "Not Now"};
    return spec;
}

std::uint32_t set_login_item_enabled(LoginItemController& controller, bool enable, const AlertRunner& run_alert,
                                     const std::function<bool()>& open_settings) {
    const LoginItemChange change = controller.change_registration(enable);
    if (change.problem) {
        run_alert(login_problem_alert(*change.problem));
    } else if (enable && change.registration_called && change.snapshot.status == LoginItemStatus::requires_approval) {
        // Button 0 is "Open Startup Applications"; whether the settings actually opened is not
        // checked.
        if (run_alert(login_approval_alert()).button == 0) open_settings();
    }
    // The alerts ran a nested loop in which anything may have changed the registration: read it again.
    return pack_status_code(controller.snapshot()) & kStatusWordMask;
}

void LoginItemObservers::attach(Callback callback, const std::function<void()>& install_observers) {
    callback_ = callback;
    // Later calls only replace the callback. The observers are installed once, and observing_ is
    // set only after install_observers returns.
    if (observing_) return;
    install_observers();
    observing_ = true;
}

void LoginItemObservers::notify() const {
    if (callback_ != nullptr) callback_();
}

}  // namespace mireva::native
