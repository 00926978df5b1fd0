/*
 * Checks how text becomes a deployment address. validate_api_base_url accepts only an https
 * origin, or loopback http when its second argument allows it, and gives kApiUrlNotHttpsOrigin or
 * kApiUrlInvalid otherwise. parse_connect_link takes either a typed address or a connect link and
 * yields a URL, a display name and an optional workspace, or a refusal text. Typed addresses
 * default to https, while links must spell out their scheme. expect_link_cases drives the tables,
 * each row expecting either a URL and name or a refusal.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "deployments/deployment_url.hpp"

namespace mireva {
namespace {

// Each input must parse and come back normalised. The host is lowercased, port 443 is dropped,
// surrounding white space is trimmed, the parser's numeric host rewriting is applied, a non-ASCII
// host takes its xn-- form, and a trailing slash is added.
TEST(ValidateApiBaseUrl, AcceptsHttpsOriginsAsParsed) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"https://api.example/", "https://api.example/"},
        {"https://API.Example", "https://api.example/"},
        {"https://api.example:443/", "https://api.example/"},
        {"https://api.example:8443/", "https://api.example:8443/"},
        {"  https://api.example/\n", "https://api.example/"},
        {"HTTPS://0x7f.1/", "https://127.0.0.1/"},
        {"https://b\xC3\xBC"
         "cher.example/",
         "https://xn--bcher-kva.example/"},
    };
    for (const auto& c : cases) {
        auto url = validate_api_base_url(c.input, false);
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(ValidateApiBaseUrl, RefusesWhatIsNotAnHttpsOrigin) {
    // Anything beyond scheme, host and port yields kApiUrlNotHttpsOrigin: a path, even an empty
    // query or fragment, user information, or a scheme other than https.
    const char* not_origins[] = {
        "https://api.example/v1/",
        "https://api.example/?",
        "https://api.example/?x=1",
        "https://api.example/#",
        "https://user@api.example/",
        "https://:pw@api.example/",
        "http://api.example/",
        "ftp://api.example/",
        "wss://api.example/",
        "mireva://api.example/",
        "file:///",
        "http://localhost/",  // loopback over http needs the development switch
    };
    for (const char* text : not_origins) {
        auto url = validate_api_base_url(text, false);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlNotHttpsOrigin) << text;
    }
    // Text that does not parse at all yields kApiUrlInvalid. It is checked with the development
    // flag on, so allowing http cannot hide the parse error.
    for (const char* text : {"", "api.example", "https://", "https://exa mple/", "https://[::1/", "/relative"}) {
        auto url = validate_api_base_url(text, true);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlInvalid) << text;
    }
}

TEST(ValidateApiBaseUrl, AdmitsHttpOnlyOnTheThreeLoopbackHostsWhenAllowed) {
    for (const char* text : {"http://localhost/", "http://LOCALHOST:1420/", "http://127.0.0.1:8080/", "http://[::1]/",
                             "http://[0:0::1]:9/"}) {
        EXPECT_TRUE(validate_api_base_url(text, true).ok()) << text;
        EXPECT_FALSE(validate_api_base_url(text, false).ok()) << text;
    }
    // Other spellings of loopback are other hosts here; the parser's own rewriting (0x7f.1) is the same host.
    EXPECT_TRUE(validate_api_base_url("http://0x7f.0.0.1/", true).ok());
    // Other loopback addresses, mapped IPv4, names under localhost, or a path or user information
    // each fail with the not-an-origin error even with the flag on.
    for (const char* text :
         {"http://127.0.0.2/", "http://localhost.localhost/", "http://sub.localhost/", "http://[::ffff:127.0.0.1]/",
          "http://0.0.0.0/", "http://localhost/x", "http://u@localhost/"}) {
        auto url = validate_api_base_url(text, true);
        ASSERT_FALSE(url.ok()) << text;
        EXPECT_EQ(url.error(), kApiUrlNotHttpsOrigin) << text;
    }
}

// What a typed or pasted text becomes: the deployment URL and its name, or the refusal the user sees.
struct AddressCase {
    std::string input;
    const char* url;   // nullptr: refused
    const char* name;  // the name, or the refusal text
};

// The refusal branch uses link->url only in the failure message, which is built only when the
// assertion fails, that is when link holds a value.
void expect_link_cases(const std::vector<AddressCase>& cases) {
    for (const auto& c : cases) {
        // false: no development flag, so loopback http is refused as well.
        auto link = parse_connect_link(c.input, false);
        if (c.url == nullptr) {
            ASSERT_FALSE(link.ok()) << c.input << " became " << link->url.href();
            EXPECT_EQ(link.error(), c.name) << c.input;
        } else {
            ASSERT_TRUE(link.ok()) << c.input << ": " << link.error();
            EXPECT_EQ(link->url.href(), c.url) << c.input;
            EXPECT_EQ(link->name, c.name) << c.input;
        }
    }
}

// The text a person reads, held here rather than through the constant so a change of wording shows.
const std::string kHint =
    "Paste the connect link from a Mireva workspace, or an address like https://mireva.example.com.";
// The https refusal is taken from the constant itself, so only the hint's wording is pinned in
// this file.
const std::string kHttps(kHttpsAddressRequired);

TEST(DeploymentAddress, TypedAddressesBecomeHttpsOriginsOrAreRefused) {
    expect_link_cases({
        {"mireva.example.com", "https://mireva.example.com/", "mireva.example.com"},
        {"  example.com/path?q=1#frag \n", "https://example.com/", "example.com"},
        {"www.example.com", "https://www.example.com/", "example.com"},
        {"www.", "https://www./", "www."},  // nothing after the prefix: the host stays the name
        {"https://www./path", "https://www./", "www."},
        {"host.test:8443", "https://host.test:8443/", "host.test"},
        {"https://host.test:443/x", "https://host.test/", "host.test"},
        {"HTTPS://Host.TEST", "https://host.test/", "host.test"},
        {"b\xC3\xBC"
         "cher.example",
         "https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        {"[::1]:9443", "https://[::1]:9443/", "[::1]"},
        {"\xE3\x80\x80host.test\xC2\xA0", "https://host.test/", "host.test"},  // ideographic and no-break space
        // Refused: plain http, other schemes, user information, white space or controls inside, bad ports.
        {"http://host.test", nullptr, kHttps.c_str()},
        {"http://localhost:1420/", nullptr, kHttps.c_str()},
        {"ftp://host.test", nullptr, kHint.c_str()},
        {"javascript://host.test/%0Aalert(1)", nullptr, kHint.c_str()},
        {"file:///etc/passwd", nullptr, kHint.c_str()},
        {"https://user@host.test", nullptr, kHint.c_str()},
        {"https://:secret@host.test", nullptr, kHint.c_str()},
        {"user:pw@host.test", nullptr, kHint.c_str()},
        {"host .test", nullptr, kHint.c_str()},
        {"host\t.test", nullptr, kHint.c_str()},
        {"host.test/a b", nullptr, kHint.c_str()},
        {std::string("host\x01.test"), nullptr, kHint.c_str()},
        {std::string("host.te\x7fst"), nullptr, kHint.c_str()},
        {std::string("host\0.test", 10), nullptr, kHint.c_str()},
        {"host.test:99999", nullptr, kHint.c_str()},
        {"https://", nullptr, kHint.c_str()},
        {"", nullptr, kHint.c_str()},
        {" \t\n", nullptr, kHint.c_str()},
        {"\xFF\xFE", nullptr, kHint.c_str()},
    });
}

// The limit is 4096 bytes. The exact-length link passes even with two spaces on each side, because
// trimming comes first, while one byte more is refused with the hint.
TEST(DeploymentAddress, LengthIsMeasuredInBytesAfterTrimming) {
    const std::string prefix = "mireva://connect?url=https%3A%2F%2Fhost.test&name=";
    const std::string exact = prefix + std::string(4096 - prefix.size(), 'a');
    auto accepted = parse_connect_link("  " + exact + "  ", false);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(accepted->name, std::string(64, 'a'));  // names are cut to 64 characters
    auto refused = parse_connect_link(exact + "a", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kHint);
}

TEST(ConnectLink, ReadsUrlNameAndWorkspace) {
    // Values are percent- and plus-decoded. The url keeps only its origin, the name is trimmed at
    // both ends but keeps its inner double space, and workspaceName loses its trailing newline.
    // Unknown keys such as utm are ignored.
    auto link = parse_connect_link(
        "com.halvoranlabs.mireva.desktop://"
        "connect?url=https%3A%2F%2FTeam.Example%3A8443%2Fany%3Fq&name=+Team++%E2%9C%93+"
        "&workspace=0B7E9D3C-5a41-4f2e-8c6d-1e2f3a4b5c6d&workspaceName=Studio%0A&utm=1",
        false);
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(link->url.href(), "https://team.example:8443/");
    EXPECT_EQ(link->name, "Team  \xE2\x9C\x93");
    EXPECT_EQ(link->workspace, "0B7E9D3C-5a41-4f2e-8c6d-1e2f3a4b5c6d");  // kept as received
    EXPECT_EQ(link->workspace_name, "Studio");

    auto plain = parse_connect_link("MIREVA://connect?url=https://www.team.example", false);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->name, "team.example");
    EXPECT_FALSE(plain->workspace.has_value());
    EXPECT_FALSE(plain->workspace_name.has_value());

    // A workspace that is not UUID-shaped, and a workspace name of only control characters, are
    // dropped rather than refusing the link. A blank name falls back to the host.
    auto odd = parse_connect_link(
        "mireva://connect?url=https://a.test&workspace=not-a-uuid&workspaceName=%01%02&name=%20", false);
    ASSERT_TRUE(odd.ok()) << odd.error();
    EXPECT_EQ(odd->name, "a.test");
    EXPECT_FALSE(odd->workspace.has_value());
    EXPECT_FALSE(odd->workspace_name.has_value());
}

TEST(ConnectLink, RefusesMalformedOrHostileLinks) {
    expect_link_cases({
        {"mireva://connect?url=host.test", nullptr, kHint.c_str()},  // a link never gets the https default
        {"mireva://connect", nullptr, kHint.c_str()},
        {"mireva://connect?name=x", nullptr, kHint.c_str()},
        {"mireva://connect?url=https://a.test&name=a&name=b", nullptr, kHint.c_str()},
        {"mireva://connect?url=https://a.test&url=https://b.test", nullptr, kHint.c_str()},
        {"mireva://connect?url=https://a.test&workspace=x&workspace=y", nullptr, kHint.c_str()},
        {"mireva://connect?url=https://a.test#x", nullptr, kHint.c_str()},
        {"mireva://connect/?url=https://a.test#", nullptr, kHint.c_str()},
        {"mireva://Connect?url=https://a.test", nullptr, kHint.c_str()},
        {"mireva://oauth?url=https://a.test", nullptr, kHint.c_str()},
        {"mireva:connect?url=https://a.test", nullptr, kHint.c_str()},
        {"mireva://connect?url=http://a.test", nullptr, kHttps.c_str()},
        {"mireva://connect?url=https://evil@a.test", nullptr, kHint.c_str()},
        {"mireva://connect?url=https%3A%2F%2Fa.test%2F%2520b%09c", nullptr, kHint.c_str()},
        {"mireva://connect?url=javascript://a.test", nullptr, kHint.c_str()},
        {"mireva://connect?url=https://a%00.test", nullptr, kHint.c_str()},
        // Path, port and user information of the link itself are not looked at; unknown keys are ignored.
        {"mireva://u:p@connect:1/x?url=https://a.test/p&URL=https://b.test", "https://a.test/", "a.test"},
    });
}

TEST(ConnectLink, DevelopmentFlagAdmitsLoopbackHttpAndAnswersTheHintOtherwise) {
    // The flag admits loopback http inside a link. For a non-loopback http address with the flag
    // on, normalize_deployment_address answers with the hint rather than the https text.
    auto loopback = parse_connect_link("mireva://connect?url=http://127.0.0.1:8080/", true);
    ASSERT_TRUE(loopback.ok()) << loopback.error();
    EXPECT_EQ(loopback->url.href(), "http://127.0.0.1:8080/");
    auto other = normalize_deployment_address("http://a.test", true);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), kHint);
}

}  // namespace
}  // namespace mireva
