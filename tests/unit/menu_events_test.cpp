// Clicks on the application menu: each id is parsed and routed, and only a click on an item of the stored,
// enabled snapshot of the current session acts. Runs on the fake host against the local test service's
// account service (the account items need its session epoch).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

#include "account_fixture.hpp"
#include "deployment_changes/menu_deployment_change.hpp"
#include "kernel/text.hpp"
#include "menu/app_menu.hpp"
#include "menu/app_menu_model.hpp"
#include "menu/menu_clicks.hpp"
#include "menu/menu_events.hpp"
#include "opener_on_path.hpp"
#include "updater/updater_state.hpp"

namespace mireva::test {
namespace {

using namespace std::chrono_literals;

// The saved list holds the built-in deployment, which is the session's API base URL, plus a second
// "Team" deployment with the cached workspaces t1 and t2. A "main" window exists because account
// events are addressed to it. The stored snapshot has revision 7, current workspace w1, and the
// workspaces w1 and w2.
class MenuEventsTest : public AccountFixture {
protected:
    MenuEventsTest() {
        app.deployments = load_deployments(built_in(), std::nullopt);
        {
            std::lock_guard lock(app.deployments->mutex);
            app.deployments->list.push_back(DeploymentEntry{second(), "Team", {{"t1", "Ops"}, {"t2", "Design"}}});
        }
        WindowSpec main;
        main.label = "main";
        main.url = "mireva-app://localhost/";
        EXPECT_TRUE(host.create_window(main));
        store_snapshot(true);
    }

    // Holds every updater a row installs, so each one stays alive until the fixture is torn down,
    // even after app.updater points at the next row's updater.
    std::vector<std::shared_ptr<UpdaterState>> kept_updaters;

    Url built_in() const { return current_api_base_url(*auth); }
    static Url second() { return *Url::parse("https://team.example/"); }
    std::string epoch() const { return std::to_string(auth->session_epoch()); }
    // Deployment keys are the short SHA-256 hex of the URL's href, which is the same value the
    // deployment menu ids carry.
    std::string k1() const { return short_sha256_hex(built_in().href()); }
    static std::string k2() { return short_sha256_hex(second().href()); }

    // Revision 7 matches the ids the tests build. Storing the snapshot again re-enables the
    // account section after a click that acted has disabled it.
    void store_snapshot(bool enabled) {
        std::lock_guard lock(app.account_menu.mutex);
        app.account_menu.snapshot =
            AccountMenuSnapshot{auth->session_epoch(), 7, "w1", {{"w1", "Studio"}, {"w2", "Home"}}, enabled};
    }
    // Reports false both when there is no snapshot and when the stored one is disabled.
    bool snapshot_enabled() {
        std::lock_guard lock(app.account_menu.mutex);
        return app.account_menu.snapshot && app.account_menu.snapshot->enabled;
    }
    std::vector<EmittedEvent> menu_events() {
        std::vector<EmittedEvent> out;
        for (auto& event : host.events()) {
            if (event.event == "mireva-account-menu") out.push_back(event);
        }
        return out;
    }
};

// An account id acts only when its epoch and revision equal the stored snapshot's exactly, it has
// no extra part, and, for a workspace click, the workspace is in the snapshot and is not the
// current one. With epoch 3, "mireva-workspace:3:7:w2" sends
// {"action":"switch-workspace","sessionEpoch":3,"workspaceId":"w2"} to "main" and disables the
// section.
TEST_F(MenuEventsTest, AccountItemsActOnlyForTheStoredSnapshot) {
    struct Row {
        std::string id;
        std::optional<std::string> action;  // none: the click is ignored
        std::optional<std::string> workspace;
    };
    const std::string e = epoch();
    const std::string older = std::to_string(auth->session_epoch() - 1);
    const std::vector<Row> rows = {
        {"mireva-logout:" + e + ":7", "logout", std::nullopt},
        {"mireva-logout:" + e + ":6", std::nullopt, std::nullopt},  // a menu built before the last push
        {"mireva-logout:" + e + ":8", std::nullopt, std::nullopt},
        {"mireva-logout:" + older + ":7", std::nullopt, std::nullopt},  // another session
        {"mireva-logout:" + e + ":7:x", std::nullopt, std::nullopt},    // an extra parameter
        {"mireva-logout:", std::nullopt, std::nullopt},
        {"mireva-logout:" + e, std::nullopt, std::nullopt},
        {"mireva-workspace:" + e + ":7:w2", "switch-workspace", "w2"},
        {"mireva-workspace:" + e + ":7:w1", std::nullopt, std::nullopt},  // the current workspace
        {"mireva-workspace:" + e + ":7:w3", std::nullopt, std::nullopt},  // not in the snapshot
        {"mireva-workspace:" + e + ":7:w2:x", std::nullopt, std::nullopt},
        {"mireva-workspace:" + e + ":6:w2", std::nullopt, std::nullopt},
        {"mireva-workspace:" + e + ":7:", std::nullopt, std::nullopt},
        {"mireva-logout-x", std::nullopt, std::nullopt},
        {"mireva-nothing", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        // The snapshot is stored again before every row, because an earlier row that acted left
        // the section disabled.
        store_snapshot(true);
        const auto before = menu_events().size();
        on_menu_event(app, row.id);
        // Runs the work the handler posted to the fake main thread, so any emitted event is
        // visible before counting.
        host.run_posted();
        auto events = menu_events();
        if (!row.action) {
            EXPECT_EQ(events.size(), before) << row.id;
            EXPECT_TRUE(snapshot_enabled()) << row.id;
            continue;
        }
        ASSERT_EQ(events.size(), before + 1) << row.id;
        nlohmann::ordered_json expected = {{"action", *row.action}, {"sessionEpoch", auth->session_epoch()}};
        if (row.workspace) expected["workspaceId"] = *row.workspace;
        // The payloads are compared as dumps of ordered JSON, so the key order is checked as well
        // as the values.
        EXPECT_EQ(events.back().payload.dump(), expected.dump()) << row.id;
        EXPECT_EQ(events.back().label, "main");
        EXPECT_FALSE(snapshot_enabled()) << row.id;
    }
}

// The first click disables the snapshot before the handler returns, so a second click with the
// same id fails the enabled check and sends nothing. The rebuilt logout item is looked up under
// the bare prefix and must be disabled.
TEST_F(MenuEventsTest, LogOutClickedTwiceSendsOneEventAndDisablesTheSectionAtOnce) {
    const std::string id = "mireva-logout:" + epoch() + ":7";
    on_menu_event(app, id);
    // The menu was rebuilt without a snapshot before the handler returned.
    ASSERT_TRUE(host.menu_bar.has_value());
    const MenuItem* logout = find_menu_item(host.menu_bar->entries, "mireva-logout:");
    ASSERT_NE(logout, nullptr);
    EXPECT_FALSE(logout->enabled);
    on_menu_event(app, id);
    EXPECT_EQ(menu_events().size(), 1u);

    // Without the native launcher the page is told to show the account first.
    auto events = host.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].event, "desktop-account-open");
    EXPECT_EQ(events.back().event, "mireva-account-menu");
}

// With no "main" window to address, the click still disables the section, but the host records no
// event of any kind.
TEST_F(MenuEventsTest, WithoutTheMainWindowTheSectionIsDisabledButNothingIsSent) {
    host.close_window("main");
    on_menu_event(app, "mireva-workspace:" + epoch() + ":7:w2");
    EXPECT_FALSE(snapshot_enabled());
    EXPECT_TRUE(host.events().empty());
}

// A select id names another saved deployment by key. The account's own deployment, an unknown key,
// an extra part, or a stale revision yields nothing. A workspace id needs the workspace to be in
// that deployment's cache, so t2 is accepted and t9 is not. A remove is refused for the built-in
// deployment. The add id carries no parameters at all.
TEST_F(MenuEventsTest, DeploymentItemsAreParsedAgainstTheSavedList) {
    struct Row {
        std::string id;
        std::optional<MenuDeploymentChange> change;
    };
    using Kind = MenuDeploymentChange::Kind;
    const std::string p = epoch() + ":7:";
    const std::vector<Row> rows = {
        {"mireva-deployment-add", MenuDeploymentChange{Kind::add, "", std::nullopt}},
        {"mireva-deployment:" + p + k2(), MenuDeploymentChange{Kind::select, k2(), std::nullopt}},
        {"mireva-deployment:" + p + k1(), std::nullopt},  // the deployment the account is on
        {"mireva-deployment:" + p + k2() + ":x", std::nullopt},
        {"mireva-deployment:" + p + "0000000000000000", std::nullopt},
        {"mireva-deployment:" + epoch() + ":6:" + k2(), std::nullopt},
        {"mireva-deployment-workspace:" + p + k2() + ":t2", MenuDeploymentChange{Kind::select, k2(), "t2"}},
        {"mireva-deployment-workspace:" + p + k2() + ":t9", std::nullopt},
        {"mireva-deployment-workspace:" + p + k2(), std::nullopt},
        {"mireva-deployment-workspace:" + p + k1() + ":w1", std::nullopt},
        {"mireva-deployment-remove:" + p + k2(), MenuDeploymentChange{Kind::remove, k2(), std::nullopt}},
        {"mireva-deployment-remove:" + p + k1(), std::nullopt},  // the built-in one, even when forged
        {"mireva-deployment-remove:" + p + k2() + ":x", std::nullopt},
        {"mireva-deployment-menu:" + k2(), std::nullopt},
        {"mireva-deployments", std::nullopt},
    };
    for (const auto& row : rows) {
        store_snapshot(true);
        EXPECT_EQ(take_deployment_click(app, row.id), row.change) << row.id;
        // Only a select disables the section; a remove asks for confirmation first.
        const bool select = row.change && row.change->kind == Kind::select;
        EXPECT_EQ(snapshot_enabled(), !select) << row.id;
    }
}

// Only the add item bypasses the enabled check. With the section disabled, a select or a logout
// click yields no change and sends no event.
TEST_F(MenuEventsTest, AddDeploymentWorksWhileTheSectionIsDisabledAndOtherItemsDoNot) {
    store_snapshot(false);
    EXPECT_TRUE(take_deployment_click(app, "mireva-deployment-add").has_value());
    EXPECT_FALSE(take_deployment_click(app, "mireva-deployment:" + epoch() + ":7:" + k2()).has_value());
    on_menu_event(app, "mireva-logout:" + epoch() + ":7");
    EXPECT_TRUE(menu_events().empty());
}

// The test holds the deployment-change gate's permit for the whole test, so the spawned flow
// cannot take it.
TEST_F(MenuEventsTest, AFailedMenuDeploymentChangeEnablesTheSectionAgainAndAlerts) {
    // The gate is taken, so the flow fails at once with the gate's text.
    auto permit = app.deployment_changes.try_acquire();
    ASSERT_TRUE(permit);
    auto change = take_deployment_click(app, "mireva-deployment:" + epoch() + ":7:" + k2());
    ASSERT_TRUE(change);
    EXPECT_FALSE(snapshot_enabled());
    runtime.spawn(run_menu_deployment_change(app, *change));
    // The prompt is polled for, because the flow runs on the runtime's thread. Once the prompt has
    // appeared, the section must be enabled again.
    EXPECT_TRUE(eventually([&] { return native_prompts().size() == 1; }));
    EXPECT_TRUE(snapshot_enabled());
    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, "message");
    EXPECT_EQ(prompts[0].message, "Could Not Change Deployment");
    EXPECT_FALSE(prompts[0].informative.empty());
}

// The window is expected at 300 by 340 and not resizable. It may navigate only to its own about
// view, so an outside link is refused.
TEST_F(MenuEventsTest, AboutOpensTheAboutWindowOnceAndThenShowsIt) {
    on_menu_event(app, "mireva-about");
    ASSERT_EQ(host.windows.count("about"), 1u);
    const WindowSpec& spec = host.windows["about"].spec;
    EXPECT_EQ(spec.url, "mireva-app://localhost/index.html?view=about");
    EXPECT_EQ(spec.title, "About Mireva");
    EXPECT_EQ(spec.width, 300);
    EXPECT_EQ(spec.height, 340);
    EXPECT_FALSE(spec.resizable);
    EXPECT_TRUE(spec.visible && spec.focused && spec.app_menu);
    ASSERT_TRUE(spec.allow_navigation);
    EXPECT_TRUE(spec.allow_navigation("mireva-app://localhost/index.html?view=about"));
    EXPECT_FALSE(spec.allow_navigation("https://example.com/"));

    // After the window is hidden, a second click only shows the existing window. The journal
    // records exactly one window creation.
    host.hide_window("about");
    on_menu_event(app, "mireva-about");
    EXPECT_TRUE(host.is_window_visible("about"));
    EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "create_window about"), 1);
}

// The menu is installed first, so that the item can be refreshed in place. When the status allows
// switching, one click makes one set call and the item becomes checked. When the status is
// unsupported, the click makes no further call, and both the switch and the settings item are
// disabled.
TEST_F(MenuEventsTest, OpenAtLoginSwitchesOnlyWhenTheRowAllowsIt) {
    apply_account_menu(app);
    set_native_login_item_status(0x100);  // not registered, can be enabled
    on_menu_event(app, "mireva-open-at-login");
    EXPECT_EQ(native_login_item_set_calls(), 1);
    const MenuItem* item = find_menu_item(host.menu_bar->entries, "mireva-open-at-login");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->checked);  // refreshed in place from the new status

    set_native_login_item_status(4);  // unsupported: nothing to switch
    on_menu_event(app, "mireva-open-at-login");
    EXPECT_EQ(native_login_item_set_calls(), 1);
    item = find_menu_item(host.menu_bar->entries, "mireva-open-at-login");
    EXPECT_FALSE(item->enabled);
    EXPECT_FALSE(find_menu_item(host.menu_bar->entries, "mireva-login-item-settings")->enabled);
}

// While updates are disabled, the menu has no update item, and a click leaves the ready status
// untouched. Once updates are enabled, the second item of the first menu offers the restart,
// naming the ready version.
TEST_F(MenuEventsTest, TheUpdateItemDoesNothingWhileUpdatesAreDisabled) {
    app.updater = std::make_shared<UpdaterState>();
    {
        std::lock_guard lock(app.updater->mutex);
        app.updater->status = UpdateStatus{UpdateStatus::State::ready, "9.9.9"};
    }
    apply_account_menu(app);
    EXPECT_EQ(find_menu_item(host.menu_bar->entries, "mireva-update"), nullptr);
    on_menu_event(app, "mireva-update");
    EXPECT_EQ(read_update_status(*app.updater).state, UpdateStatus::State::ready);

    app.updater->updates_enabled = true;
    apply_account_menu(app);
    const auto& items = host.menu_bar->entries.at(0).items;
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[1].id, "mireva-update");
    EXPECT_EQ(items[1].label, "Restart to Update to Mireva 9.9.9");
}

// Idle, up-to-date and failed statuses start a manual check. Ready starts an install. Checking,
// downloading and installing ignore the click.
TEST_F(MenuEventsTest, TheUpdateItemChecksInstallsOrWaitsByTheUpdateStatus) {
    using State = UpdateStatus::State;
    const std::string manifest = "/apps/desktop/linux-x86_64/latest.json";
    service.route("GET", manifest, [](const testservice::ServiceRequest&) {
        return testservice::Reply::json(
            200, R"({"version":"0.1.2","platforms":{"linux-x86_64":{"url":)"
                 R"("https://api.test/apps/desktop/linux-x86_64/0.1.2/mireva-desktop.app.tar.gz"}}})");
    });
    // The feed is the test service under a name its certificate carries; the feed's URLs name no port, so
    // that name's port 443 reaches the service's own.
    net::TestNetwork network = test_network_for(service);
    network.hosts.push_back({"api.test", 443, "127.0.0.1", service.port()});
    app.test_network = network;

    enum class Effect { check, install, nothing };
    struct Row {
        State state;
        Effect effect;
    };
    const std::vector<Row> rows = {
        {State::idle, Effect::check},         {State::up_to_date, Effect::check}, {State::failed, Effect::check},
        {State::ready, Effect::install},      {State::checking, Effect::nothing}, {State::downloading, Effect::nothing},
        {State::installing, Effect::nothing},
    };
    // A check may still be publishing its status when the row after it sets another updater: every row's state
    // lives until the fixture's run time has stopped.
    for (const auto& row : rows) {
        // Failures are tagged with the state's numeric value, to tell the rows apart.
        SCOPED_TRACE(static_cast<int>(row.state));
        auto updater = std::make_shared<UpdaterState>();
        kept_updaters.push_back(updater);
        updater->settings.host = "api.test";
        // The installed version 0.1.2 equals the feed's version, so a check must end in
        // up_to_date.
        updater->context = InstallContext{root / "opt" / "mireva-desktop", root / "cache" / "updates", "0.1.2"};
        updater->status = UpdateStatus{row.state, row.state == State::ready ? "9.9.9" : ""};
        updater->updates_enabled = true;
        app.updater = updater;
        // Only the manifest requests made after this point count towards the current row.
        const std::size_t requests_before = service.requests_to(manifest).size();

        on_menu_event(app, "mireva-update");
        switch (row.effect) {
            case Effect::check:
                // One manual check of the feed, which offers nothing newer.
                ASSERT_TRUE(eventually(
                    [&] {
                        return service.requests_to(manifest).size() == requests_before + 1 &&
                               read_update_status(*updater).state == State::up_to_date;
                    },
                    30s))
                    << (native_log_lines().empty() ? "" : native_log_lines().back().text);
                break;
            case Effect::install:
                // The install starts; with no update staged behind the ready status it falls back to idle.
                EXPECT_EQ(read_update_status(*updater).state, State::idle);
                EXPECT_EQ(service.requests_to(manifest).size(), requests_before);
                break;
            case Effect::nothing:
                EXPECT_EQ(read_update_status(*updater).state, row.state);
                EXPECT_EQ(service.requests_to(manifest).size(), requests_before);
                break;
        }
    }
}

// The admin item, with the test's own xdg-open first on PATH (set before the fixture's threads start).
class MenuAdminTest : protected OpenerOnPath, public MenuEventsTest {};

// OpenerOnPath is a base listed before MenuEventsTest, so it is constructed first and puts the
// test opener on PATH before the fixture starts its threads. In the second row the opener is
// renamed out of bin_dir, so no opener can start, and the page receives an "admin-error" event
// instead.
TEST_F(MenuAdminTest, TheAdminItemOpensTheDeploymentsAdminPageOrTellsThePageItCouldNot) {
    struct Row {
        const char* name;
        bool opener;
    };
    const std::vector<Row> rows = {{"a browser opens it", true}, {"no opener can start", false}};
    const auto opener = bin_dir / "xdg-open";
    const auto away = opener_root / "xdg-open";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.opener) std::filesystem::rename(opener, away);
        const auto events_before = menu_events().size();
        on_menu_event(app, "mireva-admin");
        host.run_posted();
        if (row.opener) {
            // runs() records the test opener's invocations. The expected single argument is the
            // service's base URL for api.test followed by "fennelwick".
            ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
            // The deployment's origin with the admin path, whatever path the API base URL had.
            EXPECT_EQ(runs()[0], std::vector<std::string>{service.base_url("api.test") + "fennelwick"});
            EXPECT_EQ(menu_events().size(), events_before);
        } else {
            // The count stays at the first row's single run, which shows the second click started
            // no opener.
            EXPECT_EQ(runs().size(), 1u) << "nothing else was started";
            auto events = menu_events();
            ASSERT_EQ(events.size(), events_before + 1);
            EXPECT_EQ(events.back().label, "main");
            EXPECT_EQ(
                events.back().payload.dump(),
                nlohmann::ordered_json({{"action", "admin-error"}, {"sessionEpoch", auth->session_epoch()}}).dump());
        }
    }
    // Neither outcome of the admin item disables the account snapshot.
    EXPECT_TRUE(snapshot_enabled()) << "the admin item leaves the account section alone";
}

}  // namespace
}  // namespace mireva::test
