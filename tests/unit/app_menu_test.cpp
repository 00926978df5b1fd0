// Disabling the account section for the session being left.

#include <gtest/gtest.h>

#include "menu/app_menu.hpp"
#include "shell_fixture.hpp"
#include "support/block_on.hpp"

namespace mireva::test {
namespace {

// Fixture whose snapshot() reads the app's account-menu snapshot under the same mutex the menu
// code uses.
class AppMenuTest : public ShellFixture {
protected:
    // Returns a copy taken while the lock is held; an empty optional means no snapshot has been
    // stored yet.
    std::optional<AccountMenuSnapshot> snapshot() {
        std::lock_guard lock(app.account_menu.mutex);
        return app.account_menu.snapshot;
    }
};

TEST_F(AppMenuTest, DisablesOnlyTheSnapshotOfTheEpochBeingLeft) {
    disable_account_menu(app, 3);  // no snapshot: nothing to flag
    EXPECT_FALSE(snapshot().has_value());

    {
        std::lock_guard lock(app.account_menu.mutex);
        // Epoch 4, revision 10, enabled. Disabling for epoch 3 must not touch it; disabling for 4
        // clears only enabled and keeps revision 10.
        app.account_menu.snapshot = AccountMenuSnapshot{4, 10, "w", {{"w", "Studio"}}, true};
    }
    disable_account_menu(app, 3);  // the page already pushed a newer session's snapshot
    EXPECT_TRUE(snapshot()->enabled);
    disable_account_menu(app, 4);
    ASSERT_TRUE(snapshot().has_value());
    EXPECT_FALSE(snapshot()->enabled);
    EXPECT_EQ(snapshot()->revision, 10u);
}

TEST_F(AppMenuTest, FromATaskTheStepWaitsForTheMainThread) {
    {
        std::lock_guard lock(app.account_menu.mutex);
        app.account_menu.snapshot = AccountMenuSnapshot{2, 1, "", {}, true};
    }
    // Inside a runtime task the disable is not applied on the spot: right after block_on the
    // snapshot is still enabled, and only polling with eventually sees the flag cleared.
    mireva::test::block_on(runtime, [](App& a) -> rt::Task<void> {
        disable_account_menu(a, 2);
        co_return;
    }(app));
    EXPECT_TRUE(snapshot()->enabled);
    EXPECT_TRUE(eventually([&] { return !snapshot()->enabled; }));
}

}  // namespace
}  // namespace mireva::test
