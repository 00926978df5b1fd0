// The open-at-login item's logic over a scripted service: the status word, the change of registration and
// which alert each outcome shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/login_item.hpp"

namespace mireva::native {
namespace {

using S = LoginItemStatus;

// status() reports current. Each register or unregister call is counted and moves current to
// after_change.
class ScriptedService : public LoginItemService {
public:
    S current = S::not_registered;
    // Setting this to error in a row marks a call that should not happen, because the word would
    // then show status 5.
    S after_change = S::enabled;  // what register or unregister leaves behind
    int registers = 0;
    int unregisters = 0;
    S status() override { return current; }
    bool register_item() override {
        ++registers;
        current = after_change;
        // Success only when the item ends enabled, so landing in requires_approval reports
        // failure.
        return after_change == S::enabled;
    }
    bool unregister_item() override {
        ++unregisters;
        current = after_change;
        // Success only when the item ends not registered.
        return after_change == S::not_registered;
    }
};

// The rows show the packing: the low byte is the status (not_registered 0, enabled 1,
// requires_approval 2, not_found 3, unsupported 4, error 5). Bit 0x100 is the snapshot's flag.
// Bits from 16 up hold the problem: 3 when there is none, 1 for installation_required, 2 for
// change_failed and 0 for unsupported.
TEST(LoginItem, StatusWord) {
    struct Row {
        LoginItemSnapshot snapshot;
        std::optional<LoginItemProblem> problem;
        std::uint32_t word;
    };
    const std::vector<Row> rows = {
        {{S::not_registered, true}, std::nullopt, 0x30100},
        {{S::enabled, true}, std::nullopt, 0x30101},
        {{S::not_registered, false}, std::nullopt, 0x30000},
        {{S::not_found, false}, std::nullopt, 0x30003},
        {{S::requires_approval, true}, std::nullopt, 0x30102},
        {{S::unsupported, false}, LoginItemProblem::unsupported, 0x00004},
        {{S::not_registered, false}, LoginItemProblem::installation_required, 0x10000},
        {{S::error, true}, LoginItemProblem::change_failed, 0x20105},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pack_status_code(row.snapshot, row.problem), row.word);
        // The mask removes the problem bits: 0x20105 & 0x1FF = 0x105.
        EXPECT_EQ(pack_status_code(row.snapshot, row.problem) & kStatusWordMask, row.word & 0x1FF);
    }
    LoginItemController none(nullptr, [] { return true; });
    // With no service, the snapshot packs to status 4 (unsupported).
    EXPECT_EQ(pack_status_code(none.snapshot()) & kStatusWordMask, 4u);
}

// Every path of the change: whether the service was asked, the status word returned, and the alert shown.
TEST(LoginItem, ChangeMatrix) {
    struct Row {
        const char* name;
        bool enable;
        S before;
        bool installed;
        S after;
        int registers;
        int unregisters;
        std::uint32_t word;
        std::optional<std::string> alert;  // the message of the alert shown, if any
        std::string informative_start;
    };
    const std::string problem = "Could Not Change Login Setting";
    const std::string approval = "Allow Mireva to Open at Login";
    // All returned words stay within the mask, so the problem bits never appear: "enable fails"
    // answers 0x100, not 0x20100. When the item is not installed, enabling asks nothing of the
    // service, but disabling still unregisters.
    const std::vector<Row> rows = {
        {"enable when enabled", true, S::enabled, true, S::error, 0, 0, 0x101, std::nullopt, ""},
        {"enable when already waiting for approval", true, S::requires_approval, true, S::error, 0, 0, 0x102,
         std::nullopt, ""},
        {"enable when not installed", true, S::not_registered, false, S::enabled, 0, 0, 0x000, problem,
         "Move Mireva to a permanent location"},
        {"enable a missing item when not installed", true, S::not_found, false, S::enabled, 0, 0, 0x003, problem,
         "Move Mireva"},
        {"enable", true, S::not_registered, true, S::enabled, 1, 0, 0x101, std::nullopt, ""},
        {"enable a missing item", true, S::not_found, true, S::enabled, 1, 0, 0x101, std::nullopt, ""},
        {"enable ends waiting for approval", true, S::not_registered, true, S::requires_approval, 1, 0, 0x102, approval,
         "Mireva is registered"},
        {"enable fails", true, S::not_registered, true, S::not_registered, 1, 0, 0x100, problem,
         "Your desktop could not change"},
        {"enable from an error fails", true, S::error, true, S::error, 1, 0, 0x105, problem, "Your desktop"},
        {"disable when not registered", false, S::not_registered, true, S::error, 0, 0, 0x100, std::nullopt, ""},
        {"disable", false, S::enabled, true, S::not_registered, 0, 1, 0x100, std::nullopt, ""},
        {"disable when not installed", false, S::enabled, false, S::not_registered, 0, 1, 0x000, std::nullopt, ""},
        {"disable an item waiting for approval", false, S::requires_approval, true, S::not_registered, 0, 1, 0x100,
         std::nullopt, ""},
        {"disable fails", false, S::enabled, true, S::enabled, 0, 1, 0x101, problem, "Your desktop"},
        {"disable a missing item that stays", false, S::not_found, true, S::not_found, 0, 1, 0x103, problem, "Your"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedService service;
        service.current = row.before;
        service.after_change = row.after;
        // The installed check reads this row's flag, which decides bit 0x100 of the word.
        LoginItemController controller(&service, [&] { return row.installed; });
        std::vector<AlertSpec> shown;
        int settings_opened = 0;
        const std::uint32_t word = set_login_item_enabled(
            controller, row.enable,
            [&](const AlertSpec& spec) {
                shown.push_back(spec);
                // Answers with the second button, which is never the one that opens settings, so
                // no row opens them.
                return AlertAnswer{1, ""};
            },
            [&] { return ++settings_opened > 0; });
        EXPECT_EQ(word, row.word);
        EXPECT_EQ(service.registers, row.registers);
        EXPECT_EQ(service.unregisters, row.unregisters);
        EXPECT_EQ(settings_opened, 0);
        if (row.alert) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].message, *row.alert);
            // rfind with position 0 is a starts-with check on the informative text.
            EXPECT_EQ(shown[0].informative.rfind(row.informative_start, 0), 0u) << shown[0].informative;
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

TEST(LoginItem, NoServiceExplainsAndAnswersUnsupported) {
    LoginItemController controller(nullptr, [] { return true; });
    std::vector<AlertSpec> shown;
    const std::uint32_t word = set_login_item_enabled(
        controller, false,
        [&](const AlertSpec& spec) {
            shown.push_back(spec);
            return AlertAnswer{0, ""};
        },
        [] { return true; });
    // Only the status 4 comes back, without bit 0x100, even though the installed check returns
    // true.
    EXPECT_EQ(word, 4u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, AlertStyle::warning);
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(shown[0].informative, "Open Mireva at Login requires a desktop session that supports autostart.");
}

TEST(LoginItem, ApprovalAlertOpensSettingsOnlyFromItsFirstButton) {
    // Button 0, button 1 and an index outside the button list are each tried.
    for (const int button : {0, 1, -1}) {
        ScriptedService service;
        // Registering leaves the item waiting for approval, which brings up the approval alert.
        service.after_change = S::requires_approval;
        LoginItemController controller(&service, [] { return true; });
        int opened = 0;
        std::vector<AlertSpec> shown;
        set_login_item_enabled(
            controller, true,
            [&](const AlertSpec& spec) {
                shown.push_back(spec);
                return AlertAnswer{button, ""};
            },
            [&] { return ++opened > 0; });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].style, AlertStyle::informational);
        EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Open Startup Applications", "Not Now"}));
        // Only the first button opens settings, and only once.
        EXPECT_EQ(opened, button == 0 ? 1 : 0) << "button " << button;
    }
}

TEST(LoginItem, AnswersTheStatusReadAfterTheAlert) {
    // Anything may run while an alert is up; the word returned is the registration as it is afterwards.
    ScriptedService service;
    service.after_change = S::not_registered;
    LoginItemController controller(&service, [] { return true; });
    const std::uint32_t word = set_login_item_enabled(
        controller, true,
        [&](const AlertSpec&) {
            // The status changes while the alert is up, after register left the item not
            // registered.
            service.current = S::enabled;
            return AlertAnswer{0, ""};
        },
        [] { return true; });
    // 0x101 is enabled plus the installed bit, read after the alert returned.
    EXPECT_EQ(word, 0x101u);
}

// Counted by the captureless callbacks of the observer test, which resets them at its start.
int first_calls = 0;
int second_calls = 0;

TEST(LoginItem, ObserversInstalledOnceAndTheLastCallbackWins) {
    first_calls = 0;  // counters outlive one run when the suite repeats
    second_calls = 0;
    LoginItemObservers observers;
    int installs = 0;
    observers.notify();  // nothing attached yet: nothing to call
    // The first attach runs its installer once.
    observers.attach([] { ++first_calls; }, [&] { ++installs; });
    // A second attach replaces the callback without running its installer.
    observers.attach([] { ++second_calls; }, [&] { ++installs; });
    observers.notify();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(first_calls, 0);
    EXPECT_EQ(second_calls, 1);
    // Attaching null clears the callback, so the next notify calls nothing and nothing is
    // installed again.
    observers.attach(nullptr, [&] { ++installs; });
    observers.notify();
    EXPECT_EQ(second_calls, 1);
    EXPECT_EQ(installs, 1);
}

}  // namespace
}  // namespace mireva::native
