// The application menu as data: each row gives the inputs and the whole application submenu that results,
// written one item per line ("kind id 'label' flags", nested items indented).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/text.hpp"
#include "menu/app_menu_model.hpp"

namespace mireva::test {
namespace {

// Flattens a menu tree into one line per item. Separators and predefined items print a short fixed
// form. Every other kind prints its kind, id and quoted label, then " disabled" if it is not
// enabled and " checked" if it is checked. Submenus recurse with two more spaces of indent, so
// nesting shows as indentation. For example, a disabled, checked check item with id x and label L
// inside one submenu prints "  check x 'L' disabled checked".
void describe_menu_items(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
    for (const auto& item : items) {
        std::string line = indent;
        switch (item.kind) {
            // The continue skips the shared id, label and flags line, so these two kinds never
            // show an id or flags.
            case MenuItem::Kind::separator: out.push_back(indent + "---"); continue;
            case MenuItem::Kind::predefined: out.push_back(indent + "predefined '" + item.label + "'"); continue;
            case MenuItem::Kind::item: line += "item "; break;
            case MenuItem::Kind::check: line += "check "; break;
            case MenuItem::Kind::submenu: line += "submenu "; break;
        }
        line +=
            item.id + " '" + item.label + "'" + (item.enabled ? "" : " disabled") + (item.checked ? " checked" : "");
        out.push_back(line);
        if (item.kind == MenuItem::Kind::submenu) describe_menu_items(item.items, indent + "  ", out);
    }
}

std::vector<std::string> application_submenu(const AppMenuInputs& inputs) {
    MenuBar bar = build_app_menu_bar(inputs);
    std::vector<std::string> out;
    // Only the bar's first entry, the application submenu, is described; at(0) throws if the built
    // bar is empty.
    describe_menu_items(bar.entries.at(0).items, "", out);
    return out;
}

const std::string kBuiltIn = "https://api.mireva.test/";
const std::string kTeam = "https://team.example:8443/";
const std::string kLab = "https://lab.example/";
// Deployment ids in the expected lines are short_sha256_hex of the URL text, trailing slash
// included, so the table follows that function rather than hard-coding digests.
const std::string kBuiltInKey = short_sha256_hex(kBuiltIn);
const std::string kTeamKey = short_sha256_hex(kTeam);
const std::string kLabKey = short_sha256_hex(kLab);

DeploymentEntry deployment(const std::string& url, std::string name, std::vector<CachedWorkspace> cached = {}) {
    return DeploymentEntry{*Url::parse(url), std::move(name), std::move(cached)};
}

AccountMenuSnapshot snapshot(bool enabled, std::vector<std::pair<std::string, std::string>> workspaces,
                             std::string current = "w1") {
    // The numbers 3 and 7 show up in every account item id as ":3:7". current defaults to w1,
    // which is the workspace drawn disabled and checked.
    return AccountMenuSnapshot{3, 7, std::move(current), std::move(workspaces), enabled};
}

AppMenuInputs inputs(std::optional<AccountMenuSnapshot> s, std::vector<DeploymentEntry> list = {},
                     std::uint32_t login = 0x100) {
    // Both the built-in URL and the current API URL are kBuiltIn, so the built-in deployment is
    // the current one. Login status 0x100 leaves Open at Login enabled and unchecked.
    AppMenuInputs in;
    in.snapshot = std::move(s);
    in.deployments = std::move(list);
    in.built_in_url_text = kBuiltIn;
    in.api_url_text = kBuiltIn;
    in.login_item_status = login;
    return in;
}

// The fixed tail of the account section and the rest of the default submenu.
std::vector<std::string> tail(std::vector<std::string> head) {
    // These lines assume the default login status 0x100; a row with another status would not match
    // them.
    for (std::string line :
         {"---", "check mireva-open-at-login 'Open Mireva at Login'",
          "item mireva-login-item-settings 'Login Item Settings…'", "---", "predefined 'Quit Mireva'"}) {
        head.push_back(line);
    }
    return head;
}

struct Row {
    const char* name;
    AppMenuInputs in;
    std::vector<std::string> expected;
};

// With no snapshot, the logout id has an empty suffix after "mireva-logout:" and Workspace has no
// children. With a snapshot, Workspace is disabled when the snapshot is disabled or the list is
// empty, while its children follow only the snapshot's flag. The current workspace is always
// disabled and checked, and "&" is doubled in labels. With deployments, the current one holds the
// live workspaces. The others list cached workspaces or Sign In, then a separator and Remove. The
// built-in deployment gets no Remove, and labels add host and port unless the name is the host.
TEST(AppMenuModel, BuildsTheWholeApplicationSubmenu) {
    const std::vector<Row> rows = {
        {"no snapshot", inputs(std::nullopt),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace' disabled", "item mireva-logout: 'Log Out' disabled"})},
        {"signed out: a disabled snapshot with no workspaces", inputs(snapshot(false, {}, "")),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace' disabled", "  ---",
               "  item mireva-deployment-add 'Add Deployment…' disabled",
               "item mireva-logout:3:7 'Log Out' disabled"})},
        {"one workspace", inputs(snapshot(true, {{"w1", "Studio"}})),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace'", "  check mireva-workspace:3:7:w1 'Studio' disabled checked",
               "  ---", "  item mireva-deployment-add 'Add Deployment…'", "item mireva-logout:3:7 'Log Out'"})},
        {"several, the current one checked, '&' doubled",
         inputs(snapshot(true, {{"w0", "R&D"}, {"w1", "Studio"}, {"w2", "Home"}})),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace'", "  check mireva-workspace:3:7:w0 'R&&D'",
               "  check mireva-workspace:3:7:w1 'Studio' disabled checked", "  check mireva-workspace:3:7:w2 'Home'",
               "  ---", "  item mireva-deployment-add 'Add Deployment…'", "item mireva-logout:3:7 'Log Out'"})},
        {"busy: every account item disabled, the current one still checked",
         inputs(snapshot(false, {{"w0", "Lab"}, {"w1", "Studio"}})),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace' disabled", "  check mireva-workspace:3:7:w0 'Lab' disabled",
               "  check mireva-workspace:3:7:w1 'Studio' disabled checked", "  ---",
               "  item mireva-deployment-add 'Add Deployment…' disabled",
               "item mireva-logout:3:7 'Log Out' disabled"})},
        {"enabled with an empty list: the submenu is disabled, its entries are not", inputs(snapshot(true, {})),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace' disabled", "  ---",
               "  item mireva-deployment-add 'Add Deployment…'", "item mireva-logout:3:7 'Log Out'"})},
        {"several deployments: workspaces move under the current one, cached ones and Sign In under the others",
         inputs(
             snapshot(true, {{"w1", "Studio"}}),
             {deployment(kBuiltIn, "Mireva"), deployment(kTeam, "Team & Co", {{"t1", "Ops & Dev"}, {"t2", "Design"}}),
              deployment(kLab, "lab.example")}),
         tail({"item mireva-about 'About Mireva'", "---", "item mireva-admin 'Admin…'",
               "submenu mireva-workspaces 'Workspace'",
               "  submenu mireva-deployment-menu:" + kBuiltInKey + " 'Mireva (api.mireva.test)'",
               "    check mireva-workspace:3:7:w1 'Studio' disabled checked",
               "  submenu mireva-deployment-menu:" + kTeamKey + " 'Team && Co (team.example:8443)'",
               "    item mireva-deployment-workspace:3:7:" + kTeamKey + ":t1 'Ops && Dev'",
               "    item mireva-deployment-workspace:3:7:" + kTeamKey + ":t2 'Design'", "    ---",
               "    item mireva-deployment-remove:3:7:" + kTeamKey + " 'Remove Team && Co…'",
               "  submenu mireva-deployment-menu:" + kLabKey + " 'lab.example'",
               "    item mireva-deployment:3:7:" + kLabKey + " 'Sign In…'", "    ---",
               "    item mireva-deployment-remove:3:7:" + kLabKey + " 'Remove lab.example…'", "  ---",
               "  item mireva-deployment-add 'Add Deployment…'", "item mireva-logout:3:7 'Log Out'"})},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(application_submenu(row.in), row.expected) << row.name;
    }
}

TEST(AppMenuModel, TheCurrentDeploymentNeverOffersSignInEvenWithoutWorkspaces) {
    // Setting api_url_text to kTeam makes Team the current deployment. It then offers no Sign In
    // and, having no workspaces, shows only the separator and Remove. The built-in deployment, no
    // longer current, offers Sign In but still has no Remove.
    auto in = inputs(snapshot(true, {}), {deployment(kBuiltIn, "Mireva"), deployment(kTeam, "Team")});
    in.api_url_text = kTeam;
    auto lines = application_submenu(in);
    const std::vector<std::string> expected = {
        "submenu mireva-workspaces 'Workspace' disabled",
        "  submenu mireva-deployment-menu:" + kBuiltInKey + " 'Mireva (api.mireva.test)'",
        "    item mireva-deployment:3:7:" + kBuiltInKey + " 'Sign In…'",
        "  submenu mireva-deployment-menu:" + kTeamKey + " 'Team (team.example:8443)'",
        "    ---",
        "    item mireva-deployment-remove:3:7:" + kTeamKey + " 'Remove Team…'",
        "  ---",
        "  item mireva-deployment-add 'Add Deployment…'",
    };
    // Indices 3 up to 11 run from the Workspace submenu through Add Deployment.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 11), expected);
}

TEST(AppMenuModel, WithoutTheDeploymentListTheWorkspacesStayDirectlyUnderWorkspace) {
    auto in = inputs(snapshot(true, {{"w1", "Studio"}}));
    // reset leaves the deployment list absent rather than empty. Index 4 is then Workspace's first
    // child: About, separator, Admin and Workspace come before it.
    in.deployments.reset();
    auto lines = application_submenu(in);
    EXPECT_EQ(lines.at(4), "  check mireva-workspace:3:7:w1 'Studio' disabled checked");
}

// Each status is checked against login_item_menu_label and against the rendered menu. With no
// snapshot, indices 6 and 7 hold the check item and the settings item. Codes 1 and 0x101 check the
// item. Codes 0 and 3 share a label, and 5 and 0x1FF share another. Only code 4 also disables the
// settings item.
TEST(AppMenuModel, OpenAtLoginFollowsEachLoginItemStatus) {
    struct StatusRow {
        std::uint32_t code;
        LoginItemRow row;
    };
    const std::vector<StatusRow> rows = {
        {1, {"Open Mireva at Login", true, true, true}},
        {0x101, {"Open Mireva at Login", true, true, true}},
        {2, {"Open Mireva at Login (Approval Required)", true, true, true}},
        {0x100, {"Open Mireva at Login", false, true, true}},
        {0x103, {"Open Mireva at Login", false, true, true}},
        {0, {"Open Mireva at Login (Install to a Permanent Location)", false, false, true}},
        {3, {"Open Mireva at Login (Install to a Permanent Location)", false, false, true}},
        {4, {"Open Mireva at Login (Requires Autostart Support)", false, false, false}},
        {5, {"Open Mireva at Login (Unavailable)", false, false, true}},
        {0x1FF, {"Open Mireva at Login (Unavailable)", false, false, true}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(login_item_menu_label(row.code), row.row) << row.code;
        auto lines = application_submenu(inputs(std::nullopt, {}, row.code));
        const std::string flags_open =
            std::string(row.row.enabled ? "" : " disabled") + (row.row.checked ? " checked" : "");
        EXPECT_EQ(lines.at(6), "check mireva-open-at-login '" + row.row.label + "'" + flags_open) << row.code;
        EXPECT_EQ(lines.at(7), std::string("item mireva-login-item-settings 'Login Item Settings…'") +
                                   (row.row.settings_enabled ? "" : " disabled"))
            << row.code;
    }
}

// Without an update entry, index 1 is the separator. With one, the update item is inserted at
// index 1 and pushes everything below it down by one; its second field decides whether it is
// enabled.
TEST(AppMenuModel, TheUpdateItemSitsDirectlyBelowAbout) {
    auto without = application_submenu(inputs(std::nullopt));
    EXPECT_EQ(without.at(1), "---");

    auto in = inputs(std::nullopt);
    in.update = UpdateMenuEntry{"Restart to Update to Mireva 0.2.0", true};
    auto ready = application_submenu(in);
    EXPECT_EQ(ready.at(0), "item mireva-about 'About Mireva'");
    EXPECT_EQ(ready.at(1), "item mireva-update 'Restart to Update to Mireva 0.2.0'");
    EXPECT_EQ(ready.at(2), "---");
    EXPECT_EQ(ready.at(3), "item mireva-admin 'Admin…'");

    in.update = UpdateMenuEntry{"Installing Update…", false};
    EXPECT_EQ(application_submenu(in).at(1), "item mireva-update 'Installing Update…' disabled");
}

// The base submenu's first two items stay in front. The generated items from Admin down to the
// separator before Quit fill indices 2 to 8, and the base's third item comes last, ten items in
// all.
TEST(AppMenuModel, ABaseSubmenuThatDoesNotBeginWithAPredefinedItemKeepsIt) {
    MenuBar base;
    base.entries.push_back(MenuItem::submenu(
        "", "App", true,
        {MenuItem::plain("first", "First"), MenuItem::plain("second", "Second"), MenuItem::plain("third", "Third")}));
    MenuBar bar = build_app_menu_bar(inputs(std::nullopt), base);
    const auto& items = bar.entries.at(0).items;
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0].id, "first");
    EXPECT_EQ(items[1].id, "second");
    EXPECT_EQ(items[2].id, "mireva-admin");
    EXPECT_EQ(items[9].id, "third");

    MenuBar not_a_submenu;
    not_a_submenu.entries.push_back(MenuItem::plain("x", "X"));
    // When the first entry is not a submenu, or the bar has no entries, the base comes back
    // unchanged and nothing is added.
    EXPECT_EQ(build_app_menu_bar(inputs(std::nullopt), not_a_submenu), not_a_submenu);
    EXPECT_EQ(build_app_menu_bar(inputs(std::nullopt), MenuBar{}), MenuBar{});
}

}  // namespace
}  // namespace mireva::test
