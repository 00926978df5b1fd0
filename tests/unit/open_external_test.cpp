// open_external with the real opener: xdg-open is found on PATH and started detached with an argument
// vector. The xdg-open here is the test's own, which records the arguments it was given.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/cloud_commands.hpp"
#include "opener_on_path.hpp"
#include "proxy_fixture.hpp"

namespace mireva::test {
namespace {

namespace fs = std::filesystem;

// OpenerOnPath comes first, so it is built before the fixture's threads start and destroyed after they end.
class OpenExternalTest : protected OpenerOnPath, public ShellFixture {
protected:
    OpenExternalTest() {
        WindowSpec main_window;
        main_window.label = "main";
        main_window.url = "mireva-app://localhost/index.html";
        EXPECT_TRUE(host.create_window(main_window).ok());
    }

    CommandAnswerRecord open(const std::string& url) {
        auto future = start_command(app, host, "main", "open_external", {{"url", url}});
        return finish_command(host, future);
    }
};

TEST_F(OpenExternalTest, TheNormalisedLinkIsTheOpenersOnlyArgumentAndNoShellReadsIt) {
    const fs::path marker = root / "shell-ran";
    // A shell would run the command substitution and the command after ";" and create the marker.
    const std::string hostile =
        "https://example.com/?q=$(/usr/bin/touch${IFS}" + marker.string() + ");/usr/bin/touch${IFS}" + marker.string();
    struct Case {
        std::string url;
        std::string opened;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"http://example.com/a b?c=d e", "http://example.com/a%20b?c=d%20e"},
        {hostile, hostile},
        {"https://example.com/-x", "https://example.com/-x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        fs::remove_all(records);
        fs::create_directories(records);
        auto answer = open(c.url);
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_TRUE(answer.value.is_null());
        ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
        const auto seen = runs();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::vector<std::string>{c.opened});
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpenExternalTest, LinksThatAreNotPlainWebAddressesAreRefusedAndNothingStarts) {
    struct Case {
        const char* url;
        const char* refusal;
    };
    const Case cases[] = {
        {"mailto:someone@example.com", "Only HTTP and HTTPS links may be opened externally."},
        {"javascript:alert(1)", "Only HTTP and HTTPS links may be opened externally."},
        {"file:///etc/passwd", "Only HTTP and HTTPS links may be opened externally."},
        {"https://user:secret@example.com/", "Only HTTP and HTTPS links may be opened externally."},
        {"https://user@example.com/", "Only HTTP and HTTPS links may be opened externally."},
        {"/relative/link", "Invalid external URL"},
        {"-e https://example.com/", "Invalid external URL"},
        {"", "Invalid external URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(open(c.url).error, c.refusal);
    }
    // A link that is opened: once its run is recorded, an opener started for any refused link before it
    // has had the same time to record its own, so the sentinel must be the only run.
    const std::string sentinel = "https://example.com/after-the-refusals";
    ASSERT_TRUE(open(sentinel).ok);
    ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
    EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{sentinel}}));
}

TEST_F(OpenExternalTest, WithoutAnOpenerTheLinkCannotBeOpened) {
    fs::remove(bin_dir / "xdg-open");
    EXPECT_EQ(open("https://example.com/").error, kOpenLinkFailedText);
    // Present but not executable.
    std::ofstream(bin_dir / "xdg-open") << "#!/bin/sh\n";
    fs::permissions(bin_dir / "xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(open("https://example.com/").error, kOpenLinkFailedText);
}

}  // namespace
}  // namespace mireva::test
