// Version ordering and the strict update manifest with its archive URL rules.

#include <gtest/gtest.h>

#include "updater/update_manifest.hpp"

namespace {

// The update host the manifest is checked against. The archive URL must name exactly this host, so
// suffixed hosts, other hosts and other ports are refused.
constexpr const char* kHost = "updates.example.test";

// The cases show what parse_version accepts: exactly three dot-separated parts of ASCII digits.
// Leading zeros are allowed ("01.02.3" reads as 1.2.3), and 999999999 is the largest part accepted
// while 1000000000 is refused. Signs, spaces, suffixes, empty parts, a trailing dot, the empty
// string and a full-width digit all give nullopt.
TEST(UpdateVersion, ParsesOnlyThreeShortDigitParts) {
    struct Case {
        const char* text;
        std::optional<mireva::Version> expected;
    } cases[] = {
        {"0.1.3", mireva::Version{0, 1, 3}},
        {"01.02.3", mireva::Version{1, 2, 3}},
        {"999999999.0.0", mireva::Version{999999999, 0, 0}},
        {"1000000000.0.0", std::nullopt},
        {"2.0", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"+1.2.3", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.", std::nullopt},
        {"", std::nullopt},
        {"1.2.３", std::nullopt},
    };
    // There is no SCOPED_TRACE here, so the streamed text is what names the failing case.
    for (const Case& c : cases) EXPECT_EQ(mireva::parse_version(c.text), c.expected) << c.text;
}

// Parts compare as numbers, left to right. "1.10.0" is newer than "1.9.9" because 10 > 9, although
// the strings would sort the other way. "01.2.3" parses equal to "1.2.3", so it is not newer. If
// either side fails to parse, the answer is false.
TEST(UpdateVersion, NewerComparesPartsFromTheLeftAndNeverAcceptsUnparsable) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.9", true}, {"0.1.3", "0.1.2", true},       {"2.0.0", "1.99.99", true},
        {"1.2.3", "1.2.3", false}, {"01.2.3", "1.2.3", false},     {"1.2.2", "1.2.3", false},
        {"2.0", "1.2.3", false},   {"1.2.4-beta", "1.2.3", false}, {"9.9.9", "not a version", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mireva::is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}

// Only the URL varies. Version 0.1.3 and platform linux-x86_64 are fixed, so an accepted URL must
// carry exactly those two path segments.
std::string manifest_with_url(const std::string& url) {
    return R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":")" + url + R"("}}})";
}

// Two shapes parse: an object, and a two-element array of version and a platform map whose entry
// is a one-element URL array. Unknown keys and well-formed entries for other platforms are
// ignored, even an ftp one. An explicit :443 is accepted, and href() comes back without it, which
// is why every case compares against the same portless url.
TEST(UpdateManifest, AcceptsObjectAndArrayFormsAndReturnsTheParsedUrl) {
    const std::string url = "https://updates.example.test/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"object", manifest_with_url(url)},
        {"arrays", R"(["0.1.3",{"linux-x86_64":[")" + url + R"("]}])"},
        {"unknown keys and other platforms",
         R"({"notes":"x","version":"0.1.3","platforms":{"other-arch":{"url":"ftp://x"},"linux-x86_64":{"url":")" + url +
             R"(","sig":1}}} )"},
        {"explicit default port",
         manifest_with_url(
             "https://updates.example.test:443/apps/desktop/linux-x86_64/0.1.3/mireva-desktop.app.tar.gz")},
    };
    for (const Case& c : cases) {
        auto m = mireva::parse_update_manifest(c.body, kHost);
        ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
        EXPECT_EQ(m->version, "0.1.3");
        EXPECT_EQ(m->archive_url.href(), url) << c.name;
    }
    // The manifest address is built from the host alone: https, then the fixed platform path
    // ending in latest.json.
    EXPECT_EQ(mireva::update_manifest_url(kHost), "https://updates.example.test/apps/desktop/linux-x86_64/latest.json");
}

// Every case yields the same kManifestInvalid, so a caller cannot tell which rule failed. A
// malformed entry for another platform ("a":{}) still sinks the whole manifest. The URL path must
// be exactly the platform folder, then the manifest's version, then one non-empty name ending
// ".app.tar.gz". Parent components, raw or percent-encoded, fail, and so does any query, even an
// empty "?".
TEST(UpdateManifest, RefusesEveryBrokenRuleWithOneText) {
    const std::string base = "https://updates.example.test/apps/desktop/linux-x86_64/0.1.3/";
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"duplicate key", R"({"version":"0.1.3","version":"0.1.4","platforms":{}})"},
        {"duplicate platform",
         R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":"a"},"linux-x86_64":{"url":"b"}}})"},
        {"missing version", R"({"platforms":{"linux-x86_64":{"url":")" + base + R"(m.app.tar.gz"}}})"},
        {"missing platform", R"({"version":"0.1.3","platforms":{"other":{"url":")" + base + R"(m.app.tar.gz"}}})"},
        {"version not a string", R"({"version":3,"platforms":{}})"},
        {"bad version", R"({"version":"0.1.3-rc","platforms":{"linux-x86_64":{"url":")" + base + R"(m.app.tar.gz"}}})"},
        {"array of three", R"(["0.1.3",{},1])"},
        {"trailing data", manifest_with_url(base + "m.app.tar.gz") + " x"},
        {"other platform malformed",
         R"({"version":"0.1.3","platforms":{"a":{},"linux-x86_64":{"url":")" + base + R"(m.app.tar.gz"}}})"},
        {"not json", "version=0.1.3"},
        {"other host", manifest_with_url("https://evil.example.test/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz")},
        {"host suffix",
         manifest_with_url("https://updates.example.test.evil/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz")},
        {"http", manifest_with_url("http://updates.example.test/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz")},
        {"port", manifest_with_url("https://updates.example.test:8443/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz")},
        {"user", manifest_with_url("https://u:p@updates.example.test/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz")},
        {"query", manifest_with_url(base + "m.app.tar.gz?x=1")},
        {"empty query", manifest_with_url(base + "m.app.tar.gz?")},
        {"fragment", manifest_with_url(base + "m.app.tar.gz#f")},
        {"parent component", manifest_with_url(base + "../0.1.3/m.app.tar.gz")},
        {"encoded parent", manifest_with_url(base + "%2e%2e/m.app.tar.gz")},
        {"dots in the name", manifest_with_url(base + "m..app.tar.gz")},
        {"other version segment",
         manifest_with_url("https://updates.example.test/apps/desktop/linux-x86_64/0.1.4/m.app.tar.gz")},
        {"other platform segment",
         manifest_with_url("https://updates.example.test/apps/desktop/linux-arm64/0.1.3/m.app.tar.gz")},
        {"wrong suffix", manifest_with_url(base + "m.tar.gz")},
        {"suffix only", manifest_with_url(base + ".app.tar.gz")},
        {"sub folder", manifest_with_url(base + "x/m.app.tar.gz")},
        {"not a url", manifest_with_url("not a url")},
    };
    for (const Case& c : cases) {
        auto m = mireva::parse_update_manifest(c.body, kHost);
        ASSERT_FALSE(m.ok()) << c.name;
        EXPECT_EQ(m.error(), mireva::kManifestInvalid) << c.name;
    }
}

// The cap is inclusive. A body padded with spaces to exactly kManifestBodyCap bytes parses, since
// trailing whitespace is allowed where " x" is not. One more byte is refused as an invalid
// manifest, not as a separate size error.
TEST(UpdateManifest, BodyCapIsExact) {
    std::string body = manifest_with_url("https://updates.example.test/apps/desktop/linux-x86_64/0.1.3/m.app.tar.gz");
    // This relies on the manifest being shorter than the cap; otherwise the size_t subtraction
    // would wrap around.
    body.append(mireva::kManifestBodyCap - body.size(), ' ');
    EXPECT_TRUE(mireva::parse_update_manifest(body, kHost).ok());
    body += ' ';
    auto over = mireva::parse_update_manifest(body, kHost);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), mireva::kManifestInvalid);
}

}  // namespace
