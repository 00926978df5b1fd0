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

class ScriptedService : public LoginItemService {
public:
    S current = S::NotRegistered;
    S after_change = S::Enabled;  // what register or unregister leaves behind
    int registers = 0;
    int unregisters = 0;
    S status() override { return current; }
    bool register_item() override {
        ++registers;
        current = after_change;
        return after_change == S::Enabled;
    }
    bool unregister_item() override {
        ++unregisters;
        current = after_change;
        return after_change == S::NotRegistered;
    }
};

TEST(LoginItem, StatusWord) {
    struct Row {
        LoginItemSnapshot snapshot;
        std::optional<LoginItemProblem> problem;
        std::uint32_t word;
    };
    const std::vector<Row> rows = {
        {{S::NotRegistered, true}, std::nullopt, 0x30100},
        {{S::Enabled, true}, std::nullopt, 0x30101},
        {{S::NotRegistered, false}, std::nullopt, 0x30000},
        {{S::NotFound, false}, std::nullopt, 0x30003},
        {{S::RequiresApproval, true}, std::nullopt, 0x30102},
        {{S::Unsupported, false}, LoginItemProblem::Unsupported, 0x00004},
        {{S::NotRegistered, false}, LoginItemProblem::InstallationRequired, 0x10000},
        {{S::Error, true}, LoginItemProblem::ChangeFailed, 0x20105},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pack_status_code(row.snapshot, row.problem), row.word);
        EXPECT_EQ(pack_status_code(row.snapshot, row.problem) & kStatusWordMask, row.word & 0x1FF);
    }
    LoginItemController none(nullptr, [] { return true; });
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
    const std::vector<Row> rows = {
        {"enable when enabled", true, S::Enabled, true, S::Error, 0, 0, 0x101, std::nullopt, ""},
        {"enable when already waiting for approval", true, S::RequiresApproval, true, S::Error, 0, 0, 0x102,
         std::nullopt, ""},
        {"enable when not installed", true, S::NotRegistered, false, S::Enabled, 0, 0, 0x000, problem,
         "Move Mireva to a permanent location"},
        {"enable a missing item when not installed", true, S::NotFound, false, S::Enabled, 0, 0, 0x003, problem,
         "Move Mireva"},
        {"enable", true, S::NotRegistered, true, S::Enabled, 1, 0, 0x101, std::nullopt, ""},
        {"enable a missing item", true, S::NotFound, true, S::Enabled, 1, 0, 0x101, std::nullopt, ""},
        {"enable ends waiting for approval", true, S::NotRegistered, true, S::RequiresApproval, 1, 0, 0x102, approval,
         "Mireva is registered"},
        {"enable fails", true, S::NotRegistered, true, S::NotRegistered, 1, 0, 0x100, problem,
         "Your desktop could not change"},
        {"enable from an error fails", true, S::Error, true, S::Error, 1, 0, 0x105, problem, "Your desktop"},
        {"disable when not registered", false, S::NotRegistered, true, S::Error, 0, 0, 0x100, std::nullopt, ""},
        {"disable", false, S::Enabled, true, S::NotRegistered, 0, 1, 0x100, std::nullopt, ""},
        {"disable when not installed", false, S::Enabled, false, S::NotRegistered, 0, 1, 0x000, std::nullopt, ""},
        {"disable an item waiting for approval", false, S::RequiresApproval, true, S::NotRegistered, 0, 1, 0x100,
         std::nullopt, ""},
        {"disable fails", false, S::Enabled, true, S::Enabled, 0, 1, 0x101, problem, "Your desktop"},
        {"disable a missing item that stays", false, S::NotFound, true, S::NotFound, 0, 1, 0x103, problem, "Your"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedService service;
        service.current = row.before;
        service.after_change = row.after;
        LoginItemController controller(&service, [&] { return row.installed; });
        std::vector<AlertSpec> shown;
        int settings_opened = 0;
        const std::uint32_t word = set_login_item_enabled(
            controller, row.enable,
            [&](const AlertSpec& spec) {
                shown.push_back(spec);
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
    EXPECT_EQ(word, 4u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, AlertStyle::Warning);
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(shown[0].informative, "Open Mireva at Login requires a desktop session that supports autostart.");
}

TEST(LoginItem, ApprovalAlertOpensSettingsOnlyFromItsFirstButton) {
    for (const int button : {0, 1, -1}) {
        ScriptedService service;
        service.after_change = S::RequiresApproval;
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
        EXPECT_EQ(shown[0].style, AlertStyle::Informational);
        EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Open Startup Applications", "Not Now"}));
        EXPECT_EQ(opened, button == 0 ? 1 : 0) << "button " << button;
    }
}

TEST(LoginItem, AnswersTheStatusReadAfterTheAlert) {
    // Anything may run while an alert is up; the word returned is the registration as it is afterwards.
    ScriptedService service;
    service.after_change = S::NotRegistered;
    LoginItemController controller(&service, [] { return true; });
    const std::uint32_t word = set_login_item_enabled(
        controller, true,
        [&](const AlertSpec&) {
            service.current = S::Enabled;
            return AlertAnswer{0, ""};
        },
        [] { return true; });
    EXPECT_EQ(word, 0x101u);
}

int first_calls = 0;
int second_calls = 0;

TEST(LoginItem, ObserversInstalledOnceAndTheLastCallbackWins) {
    first_calls = 0;  // counters outlive one run when the suite repeats
    second_calls = 0;
    LoginItemObservers observers;
    int installs = 0;
    observers.notify();  // nothing attached yet: nothing to call
    observers.attach([] { ++first_calls; }, [&] { ++installs; });
    observers.attach([] { ++second_calls; }, [&] { ++installs; });
    observers.notify();
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(first_calls, 0);
    EXPECT_EQ(second_calls, 1);
    observers.attach(nullptr, [&] { ++installs; });
    observers.notify();
    EXPECT_EQ(second_calls, 1);
    EXPECT_EQ(installs, 1);
}

}  // namespace
}  // namespace mireva::native
