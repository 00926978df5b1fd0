/*
 * Checks the embedded asset table against the web build output under MIREVA_WEB_DIST, and the
 * request handling built on it: exact lookup by name, path fallback to the shell page, content
 * types and the Content-Security-Policy header given to HTML pages. The helpers walk the build
 * folder, parse policy headers and recompute script hashes on their own, so the table is compared
 * with a separate reading of the same files. FixtureTable builds a small table from records
 * compressed here, so tests can serve damaged records, fixed script hashes, a page's inline hashes
 * and nonce placeholders. Each resolve_embedded_asset and asset_by_name test uses either the
 * built-in table or one passed in.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asset_pack.hpp"
#include "kernel/crypto.hpp"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"

namespace mireva {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    // Binary mode returns the file's bytes unchanged, as PNG images need.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The web build output the table was made from, walked independently of the pack tool.
std::map<std::string, std::string> dist_files() {
    // Keys are "/" plus the path relative to the build folder with forward slashes, so
    // "images/mark-glow.png" becomes "/images/mark-glow.png", the same form resolve_embedded_asset
    // reports.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(MIREVA_WEB_DIST))
        if (entry.is_regular_file()) {
            std::string key = "/";
            key += entry.path().lexically_relative(MIREVA_WEB_DIST).generic_string();
            files.emplace(std::move(key), read_bytes(entry.path()));
        }
    return files;
}

// Directive name -> its sources, in order.
std::map<std::string, std::vector<std::string>> parse_header(const std::string& header) {
    // Splits on ';' and then on whitespace, the first word naming the directive: "default-src
    // 'self'; script-src 'self' 'sha256-X'" gives {"default-src": ["'self'"], "script-src":
    // ["'self'", "'sha256-X'"]}. A repeated directive appends to the same list, and an empty part
    // adds an entry under the empty name.
    std::map<std::string, std::vector<std::string>> directives;
    std::stringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ';')) {
        std::stringstream words(part);
        std::string name, word;
        words >> name;
        auto& sources = directives[name];
        while (words >> word) sources.push_back(word);
    }
    return directives;
}

std::string hash_source(std::string_view bytes) {
    // SHA-256 of the bytes, base64 encoded and wrapped in single quotes as 'sha256-...', the form
    // a policy header lists.
    const auto digest = sha256(bytes);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
           "'";
}

TEST(EmbeddedAssetTable, ServesEveryFileOfTheWebBuildByteForByte) {
    const auto files = dist_files();
    ASSERT_TRUE(files.count("/index.html"));
    // Equal counts mean the table holds no record beyond the build output.
    EXPECT_EQ(embedded_asset_table().records.size(), files.size());
    for (const auto& [path, bytes] : files) {
        // The exact lookup takes the name without its leading '/'.
        const auto exact = asset_by_name(path.substr(1));
        ASSERT_TRUE(exact.has_value()) << path;
        EXPECT_EQ(*exact, bytes) << path;
        const auto served = resolve_embedded_asset(path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(served->path, path);
        EXPECT_EQ(served->body, bytes) << path;
        EXPECT_EQ(served->content_type, asset_content_type(path));
        // Of the build files, only HTML pages get a policy.
        EXPECT_EQ(served->content_security_policy.has_value(), path.ends_with(".html")) << path;
    }
}

TEST(EmbeddedAssetTable, PolicyHeaderAdmitsExactlyTheEmbeddedScripts) {
    // Hashes recomputed here from the decompressed records, in table order, independently of the tool.
    std::vector<std::string> expected_hashes;
    // Only .js records count, taken in table order, which is the order script-src must list them.
    for (const auto& record : embedded_asset_table().records) {
        if (!record.path.ends_with(".js")) continue;
        const auto bytes = asset_by_name(record.path.substr(1));
        ASSERT_TRUE(bytes.has_value()) << record.path;
        expected_hashes.push_back(hash_source(*bytes));
    }
    ASSERT_FALSE(expected_hashes.empty());

    const auto served = resolve_embedded_asset("/index.html");
    ASSERT_TRUE(served && served->content_security_policy);
    const auto header = parse_header(*served->content_security_policy);
    const auto written = parse_header(app_config().content_security_policy);

    std::vector<std::string> script_src = {"'self'"};
    script_src.insert(script_src.end(), expected_hashes.begin(), expected_hashes.end());
    EXPECT_EQ(header.at("script-src"), script_src);
    EXPECT_EQ(header.at("style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    EXPECT_EQ(header.at("connect-src"), (std::vector<std::string>{"https:"}));
    // Every other directive exactly as written, and no directive added or lost.
    ASSERT_EQ(header.size(), written.size());
    for (const auto& [name, sources] : written)
        if (name != "script-src") {
            EXPECT_EQ(header.at(name), sources) << name;
        }
}

TEST(EmbeddedAssetTable, ConfiguredPolicyIsTheMainPolicyWordForWord) {
    EXPECT_EQ(app_config().content_security_policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: "
              "https:; font-src 'self' data:; connect-src https:; media-src 'self' blob:; "
              "object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'");
    // The policy runs to exactly 247 characters.
    EXPECT_EQ(app_config().content_security_policy.size(), 247u);
    EXPECT_EQ(embedded_asset_table().content_security_policy, app_config().content_security_policy);
}

TEST(EmbeddedAssetTable, RequestPathsFallBackToTheShellPage) {
    const auto files = dist_files();
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    // Queries and fragments are dropped, unknown paths, folder paths and bad escapes fall back to
    // the shell page, "/.." cannot climb out of it, and "%2E" decodes to '.'.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html?view=agent", "/index.html"},
        {"/index.html#top", "/index.html"},
        {"/?view=about", "/index.html"},
        {"/settings", "/index.html"},
        {"/settings/", "/index.html"},
        {"/images/", "/index.html"},
        {"/%FF", "/index.html"},
        {"/%ZZ", "/index.html"},
        {"/../index.html", "/index.html"},
        {"/main%2Ejs", "/main.js"},
        {"/main.js?v=2", "/main.js"},
        {"/main.css/", "/main.css"},  // one trailing '/' is dropped
        {"/images/mark-glow.png", "/images/mark-glow.png"},
    };
    for (const auto& c : cases) {
        // Cases whose expected file the build lacks are skipped rather than failed.
        if (!files.count(std::string(c.served))) continue;  // a development build output may lack a file
        const auto served = resolve_embedded_asset(c.request);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->body, files.at(std::string(c.served))) << c.request;
        EXPECT_EQ(served->content_security_policy.has_value(), c.served == "/index.html") << c.request;
    }
}

TEST(EmbeddedAssetTable, ContentTypesFollowTheFileFound) {
    // Chosen by extension; text types carry a UTF-8 charset and a name with no known extension
    // gets application/octet-stream.
    EXPECT_EQ(asset_content_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(asset_content_type("/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(asset_content_type("/main.css"), "text/css; charset=utf-8");
    EXPECT_EQ(asset_content_type("/images/mark-glow.png"), "image/png");
    EXPECT_EQ(asset_content_type("/data.json"), "application/json");
    EXPECT_EQ(asset_content_type("/blob"), "application/octet-stream");
}

TEST(EmbeddedAssetTable, TheGuestScriptLookUpIsExact) {
    const auto files = dist_files();
    const auto guest = asset_by_name("guest.js");
    if (files.count("/guest.js")) {
        EXPECT_EQ(guest, files.at("/guest.js"));
    } else {
        EXPECT_EQ(guest, std::nullopt);
    }
    // No fallback here: a name without its extension, with a leading '/', or empty finds nothing.
    EXPECT_EQ(asset_by_name("guest"), std::nullopt);
    EXPECT_EQ(asset_by_name("no-such-script.js"), std::nullopt);
    EXPECT_EQ(asset_by_name(""), std::nullopt);
    EXPECT_EQ(asset_by_name("/guest.js"), std::nullopt);
}

TEST(EmbeddedAssetTable, DefaultWindowIconIsTheConfiguredPng) {
    // The icon must match config/icons/32x32.png in the source tree byte for byte.
    EXPECT_EQ(default_window_icon_png(), read_bytes(fs::path(MIREVA_SOURCE_DIR) / "config/icons/32x32.png"));
}

// A small table built here, so damaged records and pages with nonces can be served.
class FixtureTable : public testing::Test {
protected:
    // add stores bytes as given, so a test can plant damaged data; add_file compresses real
    // content.
    void add(std::string path, std::string compressed) { records.push_back({std::move(path), std::move(compressed)}); }
    void add_file(std::string path, std::string_view bytes) {
        add(std::move(path), asset_pack::brotli_compress(bytes, true));
    }

    const EmbeddedAssetTable& table() {
        // Each call sorts the records into path order and rebuilds the table, so records added
        // after an earlier call are included.
        std::sort(records.begin(), records.end());
        views.clear();
        for (const auto& [path, data] : records) views.push_back({path, data});
        built_table = EmbeddedAssetTable{views, script_hashes, pages, kPolicy};
        return built_table;
    }

    // Every page's script-src gets kScriptHashes; only /inline.html also gets kPageHashes.
    static constexpr std::string_view kPolicy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
    static constexpr std::string_view kScriptHashes[] = {"'sha256-AAAA'", "'sha256-BBBB'"};
    static constexpr std::string_view kPageHashes[] = {"'sha256-PAGE'"};
    static constexpr PageScriptHashes kPages[] = {{"/inline.html", kPageHashes}};

    std::vector<std::pair<std::string, std::string>> records;
    std::vector<EmbeddedAssetRecord> views;
    // Spans over the static arrays; a test may empty them before calling table().
    std::span<const std::string_view> script_hashes = kScriptHashes;
    std::span<const PageScriptHashes> pages = kPages;
    EmbeddedAssetTable built_table;
};

TEST_F(FixtureTable, ARecordThatDoesNotDecompressCountsAsMissing) {
    const std::string good = asset_pack::brotli_compress("<p>shell</p>", true);
    // The shell page is good, so every damaged lookup below ends there.
    add_file("/index.html", "<p>shell</p>");
    add("/garbage.html", "this is not brotli");
    // One byte short of a complete stream, and below one stray byte after it: both are refused.
    add("/truncated.html", good.substr(0, good.size() - 1));
    add("/trailing.html", good + "x");
    add("/empty.html", "");
    add("/garbage/index.html", "still not brotli");
    add_file("/truncated/index.html", "<p>nested</p>");

    // A damaged record counts as missing, so "/garbage" passes its damaged .html and damaged
    // folder index and reaches the shell.
    for (std::string_view request : {"/garbage.html", "/garbage", "/trailing", "/empty.html", "/trailing.html"}) {
        const auto served = resolve_embedded_asset(table(), request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->path, "/index.html") << request;
        EXPECT_EQ(served->body, "<p>shell</p>") << request;
    }
    // "/truncated.html" is damaged, so the next candidate answers.
    const auto nested = resolve_embedded_asset(table(), "/truncated");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->path, "/truncated/index.html");
    EXPECT_EQ(nested->body, "<p>nested</p>");

    // Exact lookup also reports a damaged record as absent.
    EXPECT_EQ(asset_by_name(table(), "garbage.html"), std::nullopt);
    EXPECT_EQ(asset_by_name(table(), "trailing.html"), std::nullopt);
}

TEST_F(FixtureTable, NothingAnswersWhenTheShellPageItselfIsDamaged) {
    add("/index.html", "not brotli");
    // The shell page is the last fallback, so nothing answers if it is damaged.
    EXPECT_EQ(resolve_embedded_asset(table(), "/"), std::nullopt);
}

TEST_F(FixtureTable, FallbackOrderIsNameThenHtmlThenFolderIndex) {
    add_file("/index.html", "shell");
    add_file("/a", "a");
    add_file("/a.html", "a.html");
    add_file("/a/index.html", "a/index");
    add_file("/b.html", "b.html");
    add_file("/b/index.html", "b/index");
    add_file("/c/index.html", "c/index");
    // Order traced: "/a" has an exact file; "/a/" loses its slash and does too; "/b" finds b.html;
    // "/c" finds c/index.html; "/d" has none of these and gets the shell.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a", "a"}, {"/a/", "a"}, {"/b", "b.html"}, {"/c", "c/index"}, {"/c/", "c/index"}, {"/d", "shell"},
    };
    for (const auto& [request, body] : cases) {
        const auto served = resolve_embedded_asset(table(), request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->body, body) << request;
    }
}

TEST_F(FixtureTable, PathsArePercentDecodedAsUtf8WithReplacement) {
    add_file("/index.html", "shell");
    add_file("/caf\xC3\xA9.txt", "accented");
    add_file("/\xEF\xBF\xBD.txt", "replaced");
    add_file("/a b.txt", "blank");
    // Hex digits may be either case; invalid or truncated UTF-8 decodes to U+FFFD, stored here as
    // EF BF BD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/caf%C3%A9.txt", "accented"}, {"/caf%c3%a9.txt", "accented"},
        {"/%FF.txt", "replaced"},     // an invalid byte becomes U+FFFD
        {"/%C3.txt", "replaced"},     // so does a truncated sequence
        {"/%ED%A0%80.txt", "shell"},  // a surrogate: three replacement characters, no such file
        {"/a%20b.txt", "blank"},
    };
    for (const auto& [request, body] : cases) {
        const auto served = resolve_embedded_asset(table(), request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->body, body) << request;
    }
}

TEST_F(FixtureTable, PagePolicyAddsTheScriptHashesAndThatPagesInlineHashes) {
    add_file("/index.html", "shell");
    add_file("/inline.html", "<script>x()</script>");
    add_file("/app.js", "js");

    const auto index = resolve_embedded_asset(table(), "/");
    ASSERT_TRUE(index && index->content_security_policy);
    // Script hashes are appended to script-src after 'self'; other directives keep their text.
    EXPECT_EQ(*index->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self' 'unsafe-inline'");
    const auto inline_page = resolve_embedded_asset(table(), "/inline");
    ASSERT_TRUE(inline_page && inline_page->content_security_policy);
    EXPECT_EQ(*inline_page->content_security_policy,
              "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-PAGE'; "
              "style-src 'self' 'unsafe-inline'");
    const auto script = resolve_embedded_asset(table(), "/app.js");
    ASSERT_TRUE(script.has_value());
    // Only HTML pages get a policy, so the script has none.
    EXPECT_EQ(script->content_security_policy, std::nullopt);
}

TEST_F(FixtureTable, NoncePlaceholdersGetFreshNumbersThatThePolicyAdmits) {
    const std::string script_nonce(kScriptNoncePlaceholder), style_nonce(kStyleNoncePlaceholder);
    const std::string page = "<script nonce=\"" + script_nonce + "\">a()</script><script nonce=\"" + script_nonce +
                             "\">b()</script><style nonce=\"" + style_nonce + "\"></style>";
    add_file("/index.html", page);
    // With no hashes, script-src holds only 'self' and the nonces.
    script_hashes = {};
    pages = {};

    const auto first = resolve_embedded_asset(table(), "/");
    // Two responses of one page, to show the numbers change each time.
    const auto second = resolve_embedded_asset(table(), "/");
    ASSERT_TRUE(first && first->content_security_policy && second);
    // No placeholder text is left in the body.
    EXPECT_EQ(first->body.find("__MIREVA_"), std::string::npos);
    EXPECT_NE(first->body, second->body);  // fresh per response

    std::vector<std::string> numbers;
    // The 7 skipped characters are the length of nonce=", so each number runs from there to the
    // next quote.
    for (std::size_t at = 0; (at = first->body.find("nonce=\"", at)) != std::string::npos;) {
        at += 7;
        numbers.push_back(first->body.substr(at, first->body.find('"', at) - at));
    }
    ASSERT_EQ(numbers.size(), 3u);
    for (const auto& number : numbers)
        EXPECT_TRUE(!number.empty() && std::all_of(number.begin(), number.end(), ::isdigit)) << number;
    // Two scripts in one response get different numbers.
    EXPECT_NE(numbers[0], numbers[1]);
    const auto header = parse_header(*first->content_security_policy);
    // Script nonces go to script-src and the style nonce to style-src, each after the sources
    // already there.
    EXPECT_EQ(header.at("script-src"),
              (std::vector<std::string>{"'self'", "'nonce-" + numbers[0] + "'", "'nonce-" + numbers[1] + "'"}));
    EXPECT_EQ(header.at("style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + numbers[2] + "'"}));
}

TEST_F(FixtureTable, SelfIsAddedWhenThePolicyLacksIt) {
    add_file("/index.html", "shell");
    // Builds built_table first so its policy can be swapped directly.
    table();
    built_table.content_security_policy = "default-src 'none'; script-src https://cdn.example";
    auto served = resolve_embedded_asset(built_table, "/");
    ASSERT_TRUE(served && served->content_security_policy);
    // 'self' and the hashes are appended after the sources already written when 'self' is missing.
    EXPECT_EQ(*served->content_security_policy,
              "default-src 'none'; script-src https://cdn.example 'self' 'sha256-AAAA' 'sha256-BBBB'");
    built_table.content_security_policy = "  default-src 'none' ;;  ";
    served = resolve_embedded_asset(built_table, "/");
    ASSERT_TRUE(served && served->content_security_policy);
    // With no script-src at all, one is added; empty parts and surrounding blanks are dropped.
    EXPECT_EQ(*served->content_security_policy, "default-src 'none'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'");
}

}  // namespace
}  // namespace mireva
