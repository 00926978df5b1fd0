#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "../url_oracle/describe.hpp"
#include "kernel/url.hpp"

namespace mireva {
namespace {

nlohmann::json load_oracle_cases() {
    std::ifstream file(MIREVA_SOURCE_DIR "/tests/url_oracle/cases.json");
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());
}

// The expected answer of a table case: Node's, or where Node strays from the standard (a handful of cases,
// each checked against the standard's text), the reference implementation's.
const nlohmann::json& expected_of(const nlohmann::json& c) {
    return c.contains("reference") ? c["reference"] : c["node"];
}

// Every case of the table was answered by Node's URL parser (tests/url_oracle/generate.mjs); ours must give
// the same success or failure and the same href and components.
TEST(UrlOracle, AgreesWithNodeOnEveryTableCase) {
    const auto cases = load_oracle_cases();
    ASSERT_GT(cases.size(), 300u);
    for (const auto& c : cases) {
        const std::string input = c["input"].get<std::string>();
        const auto ours = url_oracle::describe(input, c["base"]);
        EXPECT_EQ(ours, expected_of(c)) << "input " << nlohmann::json(input).dump() << " base " << c["base"].dump();
    }
}

TEST(UrlOracle, ReparsingAnHrefGivesTheSameHref) {
    for (const auto& c : load_oracle_cases()) {
        if (!expected_of(c)["ok"].get<bool>()) continue;
        const std::string href = expected_of(c)["href"].get<std::string>();
        auto again = Url::parse(href);
        ASSERT_TRUE(again.has_value()) << href;
        EXPECT_EQ(again->href(), href);
    }
}

Url must_parse(std::string_view text, const Url* base = nullptr) {
    auto url = Url::parse(text, base);
    EXPECT_TRUE(url.has_value()) << text;
    return url ? *url : *Url::parse("about:blank");
}

TEST(Url, ExposesTheHostKindAndTheAddressValues) {
    struct Case {
        const char* input;
        HostKind kind;
        const char* host;
    };
    const Case cases[] = {
        {"https://Example.COM/", HostKind::domain, "example.com"},
        {"http://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
        {"http://[::FFFF:127.0.0.1]/", HostKind::ipv6, "[::ffff:7f00:1]"},
        {"foo://Opaque%zz/", HostKind::opaque, "Opaque%zz"},
        {"file:///etc/hosts", HostKind::empty, ""},
        {"foo://", HostKind::empty, ""},
        {"mailto:a@b", HostKind::none, ""},
        {"foo:/x", HostKind::none, ""},
    };
    for (const auto& c : cases) {
        const Url url = must_parse(c.input);
        EXPECT_EQ(url.host_kind(), c.kind) << c.input;
        EXPECT_EQ(url.host(), c.host) << c.input;
        EXPECT_EQ(url.has_host(), c.kind != HostKind::none) << c.input;
    }

    EXPECT_EQ(must_parse("http://2130706433/").ipv4(), 0x7f000001u);
    EXPECT_EQ(must_parse("http://0.0.0.0/").ipv4(), 0u);
    EXPECT_FALSE(must_parse("http://example.com/").ipv4().has_value());

    const auto pieces = must_parse("http://[1:0:0:2::ffff:10.0.0.1]/").ipv6();
    ASSERT_TRUE(pieces.has_value());
    const std::array<std::uint16_t, 8> expected{1, 0, 0, 2, 0, 0xffff, 0x0a00, 0x0001};
    EXPECT_EQ(*pieces, expected);
    EXPECT_FALSE(must_parse("http://127.0.0.1/").ipv6().has_value());
}

TEST(Url, TellsAnEmptyQueryOrFragmentFromAMissingOne) {
    const Url none = must_parse("https://a.example/p");
    EXPECT_FALSE(none.query().has_value());
    EXPECT_FALSE(none.fragment().has_value());

    const Url empty = must_parse("https://a.example/p?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.pathname(), "/p");

    const Url full = must_parse("https://u:pw@a.example:8443/p/q?x=1&y#frag?");
    EXPECT_EQ(full.scheme(), "https");
    EXPECT_TRUE(full.is_special());
    EXPECT_EQ(full.username(), "u");
    EXPECT_EQ(full.password(), "pw");
    EXPECT_TRUE(full.has_credentials());
    EXPECT_EQ(full.port(), 8443);
    EXPECT_EQ(full.pathname(), "/p/q");
    EXPECT_EQ(full.query(), "x=1&y");
    EXPECT_EQ(full.fragment(), "frag?");
}

TEST(Url, KeepsTheDotPrefixOutOfThePathname) {
    const Url url = must_parse("web+demo:/.//not-a-host/");
    EXPECT_EQ(url.href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(url.pathname(), "//not-a-host/");
    EXPECT_FALSE(url.has_host());
    // Resolving against it must see the real path, not the prefix.
    EXPECT_EQ(must_parse("x", &url).href(), "web+demo:/.//not-a-host/x");
}

// Three changes of the URL Standard that Node 20's parser predates; the table of oracle cases holds the
// same inputs with the reference implementation's answers (see tests/url_oracle/oracle.mjs), and these spell
// out what each change means.
TEST(Url, FollowsTheCurrentStandardWhereNode20PredatesIt) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: the input is refused
    };
    const Case cases[] = {
        // An opaque path never ends in a bare space: one right before "?" or "#" is encoded, others stay.
        {"data:space ?query", "data:space%20?query"},
        {"sc:a  #frag", "sc:a %20#frag"},
        {"mailto:x ?y#z", "mailto:x%20?y#z"},
        {"data:a b?c", "data:a b?c"},
        {"sc:a%20 ?q", "sc:a%20%20?q"},
        // "^" belongs to the path percent-encode set, special or not; query and fragment keep it.
        {"http://h/a^b", "http://h/a%5Eb"},
        {"foo://h/^x", "foo://h/%5Ex"},
        {"foo:/^", "foo:/%5E"},
        {"http://h/p?^#^", "http://h/p?^#^"},
        // A domain that is ASCII already is only lower-cased: its "xn--" labels are copied through, whether
        // or not they decode, and whatever they decode to.
        {"http://a.b.c.xn--pokxncvks/", "http://a.b.c.xn--pokxncvks/"},
        {"http://A.B.C.XN--pokxncvks/", "http://a.b.c.xn--pokxncvks/"},
        {"https://xn--/", "https://xn--/"},
        {"file://xn--/p", "file://xn--/p"},
        {"http://xn--go-.example/", "http://xn--go-.example/"},
        {"http://XN--ASCII-.com/", "http://xn--ascii-.com/"},
        {"http://a.xn--/", "http://a.xn--/"},
        {"http://xn--a/", "http://xn--a/"},
        {"http://xn--zca.example/", "http://xn--zca.example/"},
        {"http://xn--ls8h.la/", "http://xn--ls8h.la/"},
        // A domain that needs mapping is processed whole: there an "xn--" label must decode, and to a name
        // that is not plain ASCII.
        {"http://\u00e9.xn--go-/", nullptr},
        {"http://\u00e9.xn--pokxncvks/", nullptr},
        {"http://a\u3002xn--pokxncvks/", nullptr},
        {"http://\u00e9.xn--zca/", "http://xn--9ca.xn--zca/"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? url->href() : "");
            continue;
        }
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value()) << c.href;
        EXPECT_EQ(again->href(), c.href);
    }

    // The encoding belongs to the path, so the path alone (without its query) still ends in no bare space.
    const Url opaque = must_parse("sc:path ?q");
    EXPECT_EQ(opaque.pathname(), "path%20");
}

TEST(Url, MarksOpaquePaths) {
    EXPECT_TRUE(must_parse("mailto:someone@example.com").has_opaque_path());
    EXPECT_FALSE(must_parse("mireva://connect?url=x").has_opaque_path());
    EXPECT_FALSE(must_parse("foo:/x").has_opaque_path());
}

TEST(Url, RefusesInvalidUtf8) {
    EXPECT_FALSE(Url::parse("https://a.example/\xff").has_value());
    EXPECT_FALSE(Url::parse("https://a.example/\xed\xa0\x80").has_value());  // a surrogate
    EXPECT_FALSE(Url::parse("https://\xc3/").has_value());
    // The same bytes percent-encoded are an ordinary path, but not a host.
    EXPECT_EQ(must_parse("https://a.example/%FF").pathname(), "/%FF");
    EXPECT_FALSE(Url::parse("https://%FF/").has_value());
}

TEST(Url, SerialisesOriginsAndComparesThem) {
    EXPECT_EQ(must_parse("https://A.example:443/x?y#z").origin(), "https://a.example");
    EXPECT_EQ(must_parse("http://a.example:8080/").origin(), "http://a.example:8080");
    EXPECT_EQ(must_parse("blob:https://a.example/id").origin(), "https://a.example");
    EXPECT_EQ(must_parse("file:///x").origin(), "null");
    EXPECT_EQ(must_parse("mireva-app://localhost/").origin(), "null");

    const Url a = must_parse("https://a.example/one");
    EXPECT_TRUE(a.same_origin(must_parse("https://A.EXAMPLE:443/two?q")));
    EXPECT_FALSE(a.same_origin(must_parse("http://a.example/one")));
    EXPECT_FALSE(a.same_origin(must_parse("https://a.example:8443/one")));
    EXPECT_FALSE(a.same_origin(must_parse("https://b.example/one")));
    // Opaque origins are never the same, not even as themselves.
    const Url opaque = must_parse("mireva-app://localhost/");
    EXPECT_FALSE(opaque.same_origin(opaque));
}

TEST(Url, FormEncodingRoundTrips) {
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"url", "https://a.example/?x=1&y=2"}, {"name", "A b+c"}, {"é", "*-._~!'()"}, {"", ""}};
    const std::string encoded = form_urlencode(pairs);
    EXPECT_EQ(encoded, "url=https%3A%2F%2Fa.example%2F%3Fx%3D1%26y%3D2&name=A+b%2Bc&%C3%A9=*-._%7E%21%27%28%29&=");
    EXPECT_EQ(form_urldecode(encoded), pairs);
}

TEST(Url, FormDecodingFollowsTheStandard) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_urldecode(""), Pairs{});
    EXPECT_EQ(form_urldecode("&&a&b=&=c&d=1=2"), (Pairs{{"a", ""}, {"b", ""}, {"", "c"}, {"d", "1=2"}}));
    EXPECT_EQ(form_urldecode("a+b=c%20d%2Be"), (Pairs{{"a b", "c d+e"}}));
    EXPECT_EQ(form_urldecode("bad=%zz%4"), (Pairs{{"bad", "%zz%4"}}));
    EXPECT_EQ(form_urldecode("x=%FF%C3"), (Pairs{{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}));
    EXPECT_EQ(form_urldecode("k=v&k=w"), (Pairs{{"k", "v"}, {"k", "w"}}));
}

TEST(Url, PercentDecodeKeepsInvalidEscapes) {
    EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%%41"), "%zz%A");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace mireva
