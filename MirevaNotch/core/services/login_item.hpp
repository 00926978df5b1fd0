#pragma once
// The open-at-login item: its status word, the change of registration with the problem it may end in, and
// the alerts that explain a problem, over whatever service registers the item on this desktop.

#include <cstdint>
#include <functional>
#include <optional>

#include "services/alerts.hpp"

namespace mireva::native {

enum class LoginItemStatus : std::uint8_t {
    not_registered = 0,
    enabled = 1,
    requires_approval = 2,
    not_found = 3,
    unsupported = 4,
    error = 5,
};

enum class LoginItemProblem : std::uint8_t { unsupported = 0, installation_required = 1, change_failed = 2 };

struct LoginItemSnapshot {
    LoginItemStatus status = LoginItemStatus::error;
    bool can_enable = false;
};

struct LoginItemChange {
    LoginItemSnapshot snapshot;
    std::optional<LoginItemProblem> problem;
    bool registration_called = false;  // register or unregister really ran
};

// Bits 0-7 the status, bit 8 can_enable, bits 16-23 the problem (3 for none). The entry points hand out
// only bits 0-8.
std::uint32_t pack_status_code(const LoginItemSnapshot& snapshot, std::optional<LoginItemProblem> problem = {});
inline constexpr std::uint32_t kStatusWordMask = 0x1FF;
inline constexpr std::uint32_t kStatusWordOffMainThread = 5;

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // Their own failure is not reported to the user: the status read afterwards judges the outcome.
    virtual bool register_item() = 0;
    virtual bool unregister_item() = 0;
};

class LoginItemController {
public:
    // service may be null: the desktop offers no login items.
    LoginItemController(LoginItemService* service, std::function<bool()> installed);

    LoginItemSnapshot snapshot() const;
    LoginItemChange change_registration(bool enable);

private:
    LoginItemService* service_;
    std::function<bool()> installed_;
};

AlertSpec login_problem_alert(LoginItemProblem problem);
AlertSpec login_approval_alert();

// Changes the registration, explains a problem or asks for a needed approval (only when registering really
// happened and left the item waiting for it), and answers the status word read anew.
std::uint32_t set_login_item_enabled(LoginItemController& controller, bool enable, const AlertRunner& run_alert,
                                     const std::function<bool()>& open_settings);

// Keeps the one change callback and installs the platform's observers once, however often it is attached.
class LoginItemObservers {
public:
    using Callback = void (*)();
    void attach(Callback callback, const std::function<void()>& install_observers);
    void notify() const;
    bool observing() const { return observing_; }

private:
    Callback callback_ = nullptr;
    bool observing_ = false;
};

}  // namespace mireva::native
