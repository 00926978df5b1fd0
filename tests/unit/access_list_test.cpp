/*
 * Tests the command access checks. A parameterised table runs check_command_access over window
 * labels, committed URLs and command keys, and expects either success or a refusal text that names
 * the key. Further tests compare the resolved access list with the commands configuration and the
 * capabilities behind each key. They also pin down window label pattern matching and which page
 * URLs count as local. A hand-built list shows that a denied entry outweighs an allowed one.
 */
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "asset_pack.hpp"
#include "commands/access_list.hpp"

namespace mireva {
namespace {

// The main, about and agent views share one page and differ only in the view query.
constexpr std::string_view kAppPage = "mireva-app://localhost/index.html";
constexpr std::string_view kAboutPage = "mireva-app://localhost/index.html?view=about";
constexpr std::string_view kAgentPage = "mireva-app://localhost/index.html?view=agent";
// The guest page's host is the guest window label itself, so the guest cases run a window at its
// own page.
constexpr std::string_view kGuestPage = "fennelwick://fennelwick-0123456789abcdef0123456789abcdef/index.html";
constexpr std::string_view kGuestLabel = "fennelwick-0123456789abcdef0123456789abcdef";

struct AccessCase {
    std::string_view label;
    // nullopt stands for a window with no committed URL yet, which must be refused.
    std::optional<std::string_view> url;
    std::string_view key;
    bool admitted;
};

// Gives each parameter a readable name in failure output. A missing URL prints as "(no URL)".
std::ostream& operator<<(std::ostream& out, const AccessCase& c) {
    return out << c.key << " from " << c.label << " at " << c.url.value_or("(no URL)");
}

class CommandAccess : public testing::TestWithParam<AccessCase> {};

TEST_P(CommandAccess, AdmitsOrRefusesWithTheKeyInTheText) {
    const AccessCase& c = GetParam();
    const auto result = check_command_access(c.key, c.label, c.url);
    if (c.admitted) {
        EXPECT_TRUE(result.ok()) << result.error();
    } else {
        ASSERT_FALSE(result.ok());
        // The refusal text is checked to the character. An empty key gives "Command  not allowed
        // by ACL", with two spaces.
        EXPECT_EQ(result.error(), std::string("Command ").append(c.key).append(" not allowed by ACL"));
    }
}

// Groups follow the capabilities: desktop-shell for "main", about-window, agent-window for labels
// beginning "agent-", and fennelwick-guest. Then come the origin, label, URL and key edge cases.
// Each group pairs granted keys with keys held by another capability.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, CommandAccess,
    testing::Values(
        // desktop-shell: the main window's 19 commands and event listening.
        AccessCase{"main", kAppPage, "desktop_config", true}, AccessCase{"main", kAppPage, "open_fennelwick", true},
        AccessCase{"main", kAppPage, "cloud_request", true}, AccessCase{"main", kAppPage, "remove_deployment", true},
        AccessCase{"main", kAppPage, "plugin:event|listen", true},
        AccessCase{"main", kAppPage, "plugin:event|unlisten", true},
        AccessCase{"main", kAppPage, "agent_window_session", false}, AccessCase{"main", kAppPage, "about_info", false},
        AccessCase{"main", kAppPage, "agent_window_ready", false},
        AccessCase{"main", kAppPage, "fennelwick_bootstrap", false},
        // about-window
        AccessCase{"about", kAboutPage, "about_info", true}, AccessCase{"about", kAboutPage, "install_update", true},
        AccessCase{"about", kAboutPage, "plugin:event|listen", true},
        AccessCase{"about", kAboutPage, "plugin:event|unlisten", true},
        AccessCase{"about", kAboutPage, "desktop_config", false},
        AccessCase{"about", kAboutPage, "cloud_request", false},
        // agent-window
        AccessCase{"agent-3f2b1c9e-1111-4a2b-9c3d-1234567890ab", kAgentPage, "agent_window_session", true},
        AccessCase{"agent-x", kAgentPage, "agent_window_ready", true},
        AccessCase{"agent-x", kAgentPage, "cloud_request", true},
        AccessCase{"agent-x", kAgentPage, "open_external", true},
        AccessCase{"agent-x", kAgentPage, "open_fennelwick", false},
        AccessCase{"agent-x", kAgentPage, "desktop_config", false},
        AccessCase{"agent-x", kAgentPage, "plugin:event|listen", false},
        AccessCase{"agent-x", kAgentPage, "plugin:event|unlisten", false},
        // An agent-labelled window showing a foreign page gets nothing.
        AccessCase{"agent-x", "https://example.com/index.html", "cloud_request", false},
        // fennelwick-guest: only the guest commands, only in fennelwick- windows.
        AccessCase{kGuestLabel, kGuestPage, "fennelwick_bootstrap", true},
        AccessCase{kGuestLabel, kGuestPage, "fennelwick_request", true},
        AccessCase{kGuestLabel, kGuestPage, "fennelwick_ready", true},
        AccessCase{kGuestLabel, kGuestPage, "cloud_request", false},
        AccessCase{kGuestLabel, kGuestPage, "plugin:event|listen", false},
        AccessCase{"main", kGuestPage, "fennelwick_request", false},
        // Only our own origins count: the framework-style remote origin admits nothing, even a guest command.
        AccessCase{kGuestLabel, "https://fennelwick.localhost/index.html", "fennelwick_bootstrap", false},
        AccessCase{kGuestLabel, "http://fennelwick.localhost/index.html", "fennelwick_ready", false},
        // A fennelwick:// page in main counts as local here; the main-shell guard refuses it afterwards.
        AccessCase{"main", "fennelwick://main/index.html", "desktop_config", true},
        // The main window at a remote page, or a look-alike of the application origin.
        AccessCase{"main", "https://example.com/", "desktop_config", false},
        AccessCase{"main", "http://mireva-app.localhost/index.html", "desktop_config", false},
        AccessCase{"main", "mireva-app://localhost.evil/index.html", "desktop_config", false},
        AccessCase{"main", "mireva-app://evil/index.html", "desktop_config", false},
        // Labels that only begin like a known one, and labels nobody knows.
        AccessCase{"mainx", kAppPage, "desktop_config", false}, AccessCase{"about2", kAboutPage, "about_info", false},
        AccessCase{"xmain", kAppPage, "desktop_config", false}, AccessCase{"Main", kAppPage, "desktop_config", false},
        AccessCase{"settings", kAppPage, "desktop_config", false}, AccessCase{"", kAppPage, "desktop_config", false},
        // No committed URL, or one that does not parse.
        AccessCase{"main", std::nullopt, "desktop_config", false},
        AccessCase{"main", "not a url", "desktop_config", false}, AccessCase{"main", "", "plugin:event|listen", false},
        // Host commands pages may not call, and command names that differ only in case.
        AccessCase{"main", kAppPage, "plugin:window|close", false},
        AccessCase{"main", kAppPage, "plugin:event|emit", false},
        AccessCase{"main", kAppPage, "plugin:opener|open_url", false},
        AccessCase{"main", kAppPage, "plugin:deep-link|get_current", false},
        AccessCase{"main", kAppPage, "Desktop_config", false}, AccessCase{"main", kAppPage, "", false}));

TEST(ResolvedAccessList, HoldsTheCommandsOfTheConfigurationAndTheTwoEventKeys) {
    // The configuration file is read from the source tree when the test runs, so adding a command
    // there without granting it fails here.
    const auto commands = asset_pack::read_command_list(std::string(MIREVA_SOURCE_DIR) + "/config/commands.json");
    ASSERT_TRUE(commands.ok()) << commands.error();
    std::set<std::string> expected(commands->begin(), commands->end());
    // The event listen and unlisten keys are granted on top of the configured commands.
    expected.insert(std::string(kEventListenKey));
    expected.insert(std::string(kEventUnlistenKey));

    const AccessList& list = resolved_access_list();
    std::set<std::string> keys;
    for (const auto& key : list.allowed) keys.insert(std::string(key.key));
    // Building a set drops duplicates, so a size mismatch means a key appears twice in the allowed
    // list.
    EXPECT_EQ(keys.size(), list.allowed.size()) << "a key is listed twice";
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(list.denied.empty());
}

// Each key is checked against its list of capability names, in order, so a shared key must list
// its capabilities in ascending name order.
TEST(ResolvedAccessList, EntriesPerKeyFollowTheCapabilities) {
    // Two entries where two capabilities grant the key (in ascending order of capability); one otherwise.
    // The guest commands have their local entry only: no remote pattern is admitted.
    const std::map<std::string_view, std::vector<std::string_view>> shared = {
        {"cloud_request", {"agent-window", "desktop-shell"}},
        {"cloud_asset", {"agent-window", "desktop-shell"}},
        {"list_fennelwick_windows", {"agent-window", "desktop-shell"}},
        {"open_external", {"agent-window", "desktop-shell"}},
        {"plugin:event|listen", {"about-window", "desktop-shell"}},
        {"plugin:event|unlisten", {"about-window", "desktop-shell"}},
        {"fennelwick_bootstrap", {"fennelwick-guest"}},
        {"fennelwick_request", {"fennelwick-guest"}},
        {"fennelwick_ready", {"fennelwick-guest"}},
        {"agent_window_session", {"agent-window"}},
        {"agent_window_ready", {"agent-window"}},
        {"about_info", {"about-window"}},
        {"check_for_updates", {"about-window"}},
        {"install_update", {"about-window"}},
    };
    for (const auto& key : resolved_access_list().allowed) {
        std::vector<std::string_view> capabilities;
        for (const auto& entry : key.entries) capabilities.push_back(entry.capability);
        const auto it = shared.find(key.key);
        if (it != shared.end()) {
            EXPECT_EQ(capabilities, it->second) << key.key;
        } else {
            // Any key not named in the table must come from desktop-shell alone.
            EXPECT_EQ(capabilities, std::vector<std::string_view>{"desktop-shell"}) << key.key;
        }
    }
}

TEST(WindowLabelPattern, StarIsAnyRunEverythingElseIsLiteral) {
    struct Case {
        std::string_view pattern, label;
        bool matches;
    };
    // "*" matches any run of characters, including none, and may appear more than once. "?" and
    // "." are literal. An empty pattern matches only the empty label.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mainx", false},
        {"main", "mai", false},
        {"agent-*", "agent-", true},
        {"agent-*", "agent-abc", true},
        {"agent-*", "agent", false},
        {"agent-*", "xagent-abc", false},
        {"*", "", true},
        {"*", "anything", true},
        {"a*c", "abbbc", true},
        {"a*c", "abbbcd", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "acb", false},
        {"*-x", "agent--x", true},
        {"a?c", "abc", false},
        {"a.c", "abc", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_label_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
}

TEST(LocalPage, OnlyTheApplicationOriginAndTheGuestSchemeAreLocal) {
    // Scheme comparison ignores case, but the application origin's host must be exactly
    // "localhost". The guest scheme is local with any host or none. Localhost http and https
    // origins, files, about:blank, an empty string and text without a scheme are not local.
    const std::pair<std::string_view, bool> cases[] = {
        {"mireva-app://localhost/index.html", true},
        {"mireva-app://localhost/", true},
        {"MIREVA-APP://localhost/index.html", true},   // schemes are case-insensitive
        {"mireva-app://LOCALHOST/index.html", false},  // the host of a private scheme is kept as written
        {"mireva-app://localhost.example/index.html", false},
        {"fennelwick://fennelwick-0123/index.html", true},
        {"fennelwick:guest", true},
        {"https://fennelwick.localhost/index.html", false},
        {"http://localhost:1420/", false},
        {"http://ipc.localhost/", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"", false},
        {"localhost/index.html", false},
    };
    for (const auto& [url, local] : cases) EXPECT_EQ(is_local_page_url(url), local) << url;
}

// The wide entry grants both keys to every label, and the narrow denied entry takes auth_login
// from "main" only.
TEST(CommandAccessLists, ADeniedEntryOutweighsAnAllowedOne) {
    static constexpr std::string_view kAny[] = {"*"};
    static constexpr std::string_view kMain[] = {"main"};
    static constexpr AccessEntry kAllowAll[] = {{"wide", kAny}};
    static constexpr AccessEntry kDenyMain[] = {{"narrow", kMain}};
    static constexpr AccessListKey kAllowed[] = {{"auth_login", kAllowAll}, {"auth_logout", kAllowAll}};
    static constexpr AccessListKey kDenied[] = {{"auth_login", kDenyMain}};
    const AccessList list{kAllowed, kDenied};

    EXPECT_FALSE(check_command_access(list, "auth_login", "main", kAppPage).ok());
    EXPECT_TRUE(check_command_access(list, "auth_login", "about", kAppPage).ok());
    EXPECT_TRUE(check_command_access(list, "auth_logout", "main", kAppPage).ok());
    // auth_status is in neither list, so it is refused.
    EXPECT_FALSE(check_command_access(list, "auth_status", "main", kAppPage).ok());
}

}  // namespace
}  // namespace mireva
