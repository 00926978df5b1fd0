/*
 * Tests for the asset-pack builder: version parsing, finding inline scripts in HTML, script
 * hashing, per-command permission pairs, walking a web build output, resolving capabilities from a
 * copy of the real config folder, and the command-line tool run end to end. Free functions are
 * tested directly. Tests that need files use the PackFolder fixture, which builds a fresh
 * temporary folder holding a copy of config/ and a tiny dist tree. Cases that edit config call
 * reset() before each edit, so each edit starts from an unedited copy. The tool test runs the
 * built executable through a shell and checks its exit code, its merged output and which output
 * files exist.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "asset_pack.hpp"

namespace mireva::asset_pack {
namespace {

// Config folder of the source tree, found through the MIREVA_SOURCE_DIR compile-time definition;
// tests edit only their own copy of it.
const fs::path kSourceConfig = fs::path(MIREVA_SOURCE_DIR) / "config";

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Edits only the first occurrence of from. When from is absent, ASSERT_NE fails the test and
// returns from this helper, leaving the file unchanged.
void replace_in(const fs::path& path, std::string_view from, std::string_view to) {
    std::string text = read(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write(path, text);
}

// A copy of the real config/ and a small web build output in a fresh folder.
class PackFolder : public testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { fs::remove_all(temp_root); }

    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share a folder. remove_all first clears what an earlier run with the same name
    // left. index.html loads /main.js by src and has no inline script, while help/index.html has
    // one inline script; the hash tests rely on this split.
    void reset() {
        temp_root = fs::temp_directory_path() / ("mireva-asset-pack-" + std::to_string(::getpid()) + "-" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(temp_root);
        fs::create_directories(temp_root);
        fs::copy(kSourceConfig, config(), fs::copy_options::recursive);
        write(dist() / "index.html",
              "<!doctype html><title>t</title><script type=\"module\" src=\"/main.js\"></script>");
        write(dist() / "main.js", "console.log(1)\n");
        write(dist() / "main.css", "body{margin:0}");
        write(dist() / "help/index.html", "<script>window.help = 1;</script><p>help</p>");
    }

    fs::path config() const { return temp_root / "config"; }
    fs::path dist() const { return temp_root / "dist"; }
    fs::path out() const { return temp_root / "out"; }

    fs::path temp_root;
};

// A version is exactly three dot-separated decimal fields with no leading zero ("0" passes, "01"
// fails), and no prefix, suffix, sign or whitespace. Each field must fit an unsigned 64-bit value:
// 18446744073709551615 is the largest such value and passes, and the next integer fails.
TEST(Version, OnlyMajorMinorPatch) {
    const std::pair<std::string_view, bool> cases[] = {
        {"0.1.2", true},
        {"10.20.30", true},
        {"0.0.0", true},
        {"18446744073709551615.0.0", true},
        {"0.1", false},
        {"0.1.2.3", false},
        {"01.1.2", false},
        {"0.1.2-beta", false},
        {"0.1.2+b1", false},
        {"v0.1.2", false},
        {"0..2", false},
        {"", false},
        {" 0.1.2", false},
        {"0.1.-2", false},
        {"18446744073709551616.0.0", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(parse_version(text).has_value(), valid) << text;
    const auto version = parse_version("10.20.30");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 10u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 30u);
}

// Tag names match case-insensitively, but only an exact "script" element counts. A src attribute
// skips the element, while data-src does not count as src. A '>' inside a quoted attribute does
// not end the tag. Commented-out scripts are ignored. Empty bodies are dropped, but a
// whitespace-only body is kept. The body ends only at a real closing tag, so "</b" and
// "</scripty>" stay inside it. An unterminated script runs to the end of the text.
TEST(InlineScripts, ScriptElementsWithContentAndNoSource) {
    struct Case {
        std::string_view html;
        std::vector<std::string> scripts;
    };
    const Case cases[] = {
        {"<script type=\"module\" src=\"/main.js\"></script>", {}},
        {"<script>a()</script>", {"a()"}},
        {"<SCRIPT type=module>\nb()\n</SCRIPT >", {"\nb()\n"}},
        {"<script></script><script> </script>", {" "}},
        {"<script src=x>ignored()</script>", {}},
        {"<script data-src=\"x\">kept()</script>", {"kept()"}},
        {"<script title='a > b'>c()</script>", {"c()"}},
        {"<!-- <script>commented()</script> --><script>d()</script>", {"d()"}},
        {"<scripts>no</scripts><noscript>no</noscript>", {}},
        {"<script>if (a </b) x = '</scripty>';</script>", {"if (a </b) x = '</scripty>';"}},
        {"<script>one()</script><p>x</p><script>two()</script>", {"one()", "two()"}},
        {"<script>unterminated()", {"unterminated()"}},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_script_contents(c.html), c.scripts) << c.html;
}

// The result is quoted and prefixed with "sha256-", and the digest is in standard base64 with '='
// padding; empty input still gets a hash.
TEST(ScriptHash, IsSha256InStandardBase64WithPadding) {
    EXPECT_EQ(script_hash_source("console.log(1)\n"), "'sha256-OHml2TCuGZmyeKOkmPfeP9g7qNrlkzD8+i2zHBA6wh0='");
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// Each command gives an allow and a deny entry. The identifier turns underscores into hyphens,
// while key keeps the command name as given. Comparing the set size with the list size catches an
// entry listed twice.
TEST(CommandPermissions, AnAllowAndADenyPerCommand) {
    const std::vector<std::string> commands{"about_info", "check_fennelwick_availability", "x"};
    const auto permissions = command_permissions(commands);
    std::set<std::tuple<std::string, std::string, bool>> got;
    for (const auto& permission : permissions) got.insert({permission.identifier, permission.key, permission.allow});
    EXPECT_EQ(got.size(), permissions.size()) << "a permission is listed twice";
    EXPECT_EQ(got, (std::set<std::tuple<std::string, std::string, bool>>{
                       {"allow-about-info", "about_info", true},
                       {"deny-about-info", "about_info", false},
                       {"allow-check-fennelwick-availability", "check_fennelwick_availability", true},
                       {"deny-check-fennelwick-availability", "check_fennelwick_availability", false},
                       {"allow-x", "x", true},
                       {"deny-x", "x", false},
                   }));
}

// Paths are rooted at '/' and sorted bytewise, so "/help/index.html" comes before "/index.html".
// Here script_hashes holds only main.js's hash, and main.css adds none. inline_script_hashes has
// an entry, empty when needed, for each HTML page and no entry for other files.
TEST_F(PackFolder, WalksTheOutputSortedWithScriptAndInlineHashes) {
    const auto web = pack_web_dist(dist());
    ASSERT_TRUE(web.ok()) << web.error();
    std::vector<std::string> paths;
    for (const auto& asset : web->assets) paths.push_back(asset.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/help/index.html", "/index.html", "/main.css", "/main.js"}));
    EXPECT_EQ(web->script_hashes, std::vector<std::string>{script_hash_source("console.log(1)\n")});
    EXPECT_EQ(web->inline_script_hashes.at("/help/index.html"),
              std::vector<std::string>{script_hash_source("window.help = 1;")});
    EXPECT_TRUE(web->inline_script_hashes.at("/index.html").empty());
    // Inline scripts are looked for in pages only.
    std::set<std::string> pages;
    for (const auto& entry : web->inline_script_hashes) pages.insert(entry.first);
    EXPECT_EQ(pages, (std::set<std::string>{"/help/index.html", "/index.html"}));
}

// Each pack_web_dist call reads the files again, so after the rewrite only the new hashes appear
// and none from the first pack remain.
TEST_F(PackFolder, AChangedScriptLeavesNoStaleHash) {
    const auto before = pack_web_dist(dist());
    ASSERT_TRUE(before.ok());
    write(dist() / "main.js", "console.log(2)\n");
    write(dist() / "help/index.html", "<script>window.help = 2;</script>");
    const auto after = pack_web_dist(dist());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->script_hashes, std::vector<std::string>{script_hash_source("console.log(2)\n")});
    EXPECT_EQ(after->inline_script_hashes.at("/help/index.html"),
              std::vector<std::string>{script_hash_source("window.help = 2;")});
}

// Packing the copied real config must admit every command in commands.json plus the two
// event-plugin keys, deny nothing, take the version text from app.json, and embed the icon bytes
// exactly as they are on disk.
TEST_F(PackFolder, ResolvesTheRealCapabilities) {
    const auto pack = build_pack(config(), dist());
    ASSERT_TRUE(pack.ok()) << pack.error();
    // Every configured command and the two event keys are admitted to some window.
    const auto commands = read_command_list(config() / "commands.json");
    ASSERT_TRUE(commands.ok()) << commands.error();
    std::set<std::string> expected(commands->begin(), commands->end());
    expected.insert({"plugin:event|listen", "plugin:event|unlisten"});
    std::set<std::string> keys;
    for (const auto& entry : pack->access.allowed) keys.insert(entry.first);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(pack->access.denied.empty());
    EXPECT_EQ(pack->settings.version_text, "0.1.2");
    EXPECT_EQ(pack->window_icon_png, read(config() / "icons/32x32.png"));
}

// Each case resets the folder, rewrites one snippet in one file, and expects the error to contain
// the given text. The cases cover an unknown permission, an unknown key, a non-local capability, a
// two-field version, an enabled capability with no file, the 32x32 icon removed from app.json's
// list, and a duplicated command.
TEST_F(PackFolder, StopsWithAClearTextOnBadInput) {
    struct Case {
        std::string_view file, from, to;
        std::string_view expected;
    };
    const Case cases[] = {
        {"capabilities/about-window.json", "\"allow-about-info\"", "\"allow-about-everything\"",
         "the capability \"about-window\" names the permission \"allow-about-everything\", which does not exist"},
        {"capabilities/about-window.json", "\"core:event:allow-listen\"", "\"core:event:allow-emit\"",
         "names the permission \"core:event:allow-emit\", which does not exist"},
        {"capabilities/fennelwick-guest.json", "\"local\": true",
         "\"local\": true, \"remote\": [\"https://fennelwick.localhost/*\"]", "unknown key \"remote\""},
        {"capabilities/agent-window.json", "\"local\": true", "\"local\": false",
         "capabilities admit local pages only"},
        {"app.json", "\"version\": \"0.1.2\"", "\"version\": \"0.1\"",
         "\"version\" must be a semantic version major.minor.patch (such as 0.1.2), not \"0.1\""},
        {"app.json", "\"fennelwick-guest\"]", "\"fennelwick-guest\", \"settings-window\"]",
         "the enabled capability \"settings-window\" has no capability file"},
        {"app.json", "\"icons/32x32.png\", ", "", "the window icon must be a 32 x 32 PNG"},
        {"app.json", "\"productName\"", "\"productname\"", "unknown key \"productname\""},
        {"commands.json", "\"auth_login\",", "\"auth_login\", \"auth_login\",", "\"auth_login\" is listed twice"},
    };
    for (const auto& c : cases) {
        reset();
        replace_in(config() / c.file, c.from, c.to);
        const auto pack = build_pack(config(), dist());
        ASSERT_FALSE(pack.ok()) << c.file << ": " << c.to;
        EXPECT_NE(pack.error().find(c.expected), std::string::npos) << pack.error();
    }
}

// A missing dist folder gives an error that names scripts/build.sh. A dist folder that exists but
// lacks index.html is refused with its own text.
TEST_F(PackFolder, AMissingWebBuildSaysHowToMakeIt) {
    const auto pack = build_pack(config(), temp_root / "no-dist");
    ASSERT_FALSE(pack.ok());
    EXPECT_NE(pack.error().find("does not exist"), std::string::npos) << pack.error();
    EXPECT_NE(pack.error().find("scripts/build.sh"), std::string::npos) << pack.error();

    fs::remove(dist() / "index.html");
    const auto without_shell = build_pack(config(), dist());
    ASSERT_FALSE(without_shell.ok());
    EXPECT_NE(without_shell.error().find("has no index.html"), std::string::npos) << without_shell.error();
}

struct ToolRun {
    int exit_code;
    std::string output;
};

// Paths are wrapped in single quotes, and 2>&1 merges the tool's error output into what popen
// reads. Output is gathered in 512-byte chunks. exit_code stays -1 when popen fails or the process
// did not exit normally.
ToolRun run_tool(const fs::path& config, const fs::path& dist, const fs::path& out) {
    const std::string command = "'" MIREVA_ASSET_PACK_TOOL "' --config '" + config.string() + "' --web-dist '" +
                                dist.string() + "' --out '" + out.string() + "' 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(PackFolder, TheToolWritesItsSourcesAndAFailedRunLeavesNoneBehind) {
    const auto good = run_tool(config(), dist(), out());
    ASSERT_EQ(good.exit_code, 0) << good.output;
    for (std::string_view name : {kBlobFile, kAssetTableFile, kAppConfigFile, kAccessListFile})
        EXPECT_TRUE(fs::is_regular_file(out() / name)) << name;
    const std::string table = read(out() / kAssetTableFile);
    EXPECT_NE(table.find(script_hash_source("console.log(1)\n")), std::string::npos);
    EXPECT_NE(table.find(".incbin"), std::string::npos);

    replace_in(config() / "app.json", "\"version\": \"0.1.2\"", "\"version\": \"1\"");
    const auto bad = run_tool(config(), dist(), out());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.output.find("mireva_asset_pack: "), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("\"version\" must be a semantic version"), std::string::npos) << bad.output;
    for (std::string_view name : {kBlobFile, kAssetTableFile, kAppConfigFile, kAccessListFile})
        EXPECT_FALSE(fs::exists(out() / name)) << name;
}

}  // namespace
}  // namespace mireva::asset_pack
