// open_external with the real opener: xdg-open is found on PATH and started detached with an argument
// vector. The xdg-open here is the test's own, which records the arguments it was given.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/cloud_commands.hpp"
#include "proxy_fixture.hpp"

namespace mireva::test {
namespace {

namespace fs = std::filesystem;

class OpenExternalTest : public ShellFixture {
protected:
    OpenExternalTest() {
        WindowSpec main_window;
        main_window.label = "main";
        main_window.url = "mireva-app://localhost/index.html";
        EXPECT_TRUE(host.create_window(main_window).ok());
        fs::create_directories(bin_dir);
        fs::create_directories(records);
        std::ofstream script(bin_dir / "xdg-open");
        // Each run writes its arguments, each followed by a NUL byte, into a file of its own, then moves it
        // into place so the test never reads half a record.
        script << "#!/bin/sh\n"
               << "out=\"" << records.string() << "/$$\"\n"
               << "printf '%s\\0' \"$@\" > \"$out.tmp\" && /bin/mv \"$out.tmp\" \"$out.args\"\n";
        script.close();
        fs::permissions(bin_dir / "xdg-open", fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) saved_path = path;
        ::setenv("PATH", bin_dir.c_str(), 1);
    }

    ~OpenExternalTest() override {
        if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
        else ::unsetenv("PATH");
    }

    CommandAnswerRecord open(const std::string& url) {
        auto future = start_command(app, host, "main", "open_external", {{"url", url}});
        return finish_command(host, future);
    }

    // The argument lists of the opener's runs so far.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> found;
        for (const auto& entry : fs::directory_iterator(records)) {
            if (entry.path().extension() != ".args") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::vector<std::string> arguments;
            std::string argument;
            while (std::getline(text, argument, '\0')) arguments.push_back(argument);
            found.push_back(arguments);
        }
        return found;
    }

    fs::path bin_dir = root / "bin";
    fs::path records = root / "records";
    std::optional<std::string> saved_path;
};

TEST_F(OpenExternalTest, TheNormalisedLinkIsTheOpenersOnlyArgumentAndNoShellReadsIt) {
    const fs::path marker = root / "shell-ran";
    // A shell would run the command substitution and the command after ";" and create the marker.
    const std::string hostile = "https://example.com/?q=$(/usr/bin/touch${IFS}" + marker.string() + ");/usr/bin/touch${IFS}" + marker.string();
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
    // The opener would have had ample time to write a record.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(runs().empty());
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
