// Turning an API path into a request URL of the selected deployment.

#include <gtest/gtest.h>

#include "deployments/api_path.hpp"

namespace mireva {
namespace {

// Each row expects either the resolved href or a failure text. Only the last row, whose 0xFF byte
// can never occur in UTF-8, gets the "invalid" text; every other refusal gets "not allowed". The
// accepted rows show that the query is kept exactly as written, including an empty trailing "q=",
// a bare "?" and its percent escapes. The path itself refuses percent escapes, dot segments,
// double slashes, backslashes, quotes, fragments, whitespace, control bytes and non-ASCII bytes.
TEST(ApiPathTest, ResolvesOnlyPathsTheParserWouldLeaveAlone) {
    const Url base = *Url::parse("https://api.test:8443/");
    constexpr const char* kNotAllowed = "The requested Mireva API path is not allowed.";
    struct Case {
        std::string path;
        const char* expected;  // the URL, or the failure text
    };
    const Case cases[] = {
        {"/api/profile", "https://api.test:8443/api/profile"},
        {"/api/fennelwicks?limit=20&q=", "https://api.test:8443/api/fennelwicks?limit=20&q="},
        {"/api/chats?q=%20a%2F", "https://api.test:8443/api/chats?q=%20a%2F"},
        {"/api/", "https://api.test:8443/api/"},
        {"/api/chats?", "https://api.test:8443/api/chats?"},
        {"/api", kNotAllowed},
        {"api/profile", kNotAllowed},
        {"/API/profile", kNotAllowed},
        {"/api/chats/%41", kNotAllowed},
        {"/api/../api/chats", kNotAllowed},
        {"/api/./chats", kNotAllowed},
        {"/api/chats/..", kNotAllowed},
        {"/api//chats", kNotAllowed},
        {"/api/chats?q=a b", kNotAllowed},
        {"/api/chats?q=a\xC2\xA0"
         "b",
         kNotAllowed},
        {"/api/chats?q=\xE3\x80\x80", kNotAllowed},
        {"/api/chats\t", kNotAllowed},
        {"/api/chats?q=\x7F", kNotAllowed},
        {"/api/chats?q=\xC2\x85", kNotAllowed},
        {"/api/chats#top", kNotAllowed},
        {"/api/chats?q=#", kNotAllowed},
        {"/api\\chats", kNotAllowed},
        {"/api/chats?q=\\", kNotAllowed},
        {"/api/chats/\"x\"", kNotAllowed},
        {"/api/caf\xC3\xA9", kNotAllowed},
        {"/api/chats/\xFF", "The requested Mireva API path is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The result is either a URL or an error text, so a single expected column can check both
        // outcomes.
        auto resolved = resolve_api_path(base, c.path);
        if (resolved) {
            EXPECT_EQ(resolved->href(), c.expected);
        } else {
            EXPECT_EQ(resolved.error(), c.expected);
        }
    }
}

TEST(ApiPathTest, KeepsTheBaseOriginAndReplacesItsPath) {
    // The base carries a path, a query and a fragment of its own. The expected href shows all
    // three are dropped, and only the scheme and host are kept.
    auto resolved = resolve_api_path(*Url::parse("https://api.test/tenant/x?y#z"), "/api/profile");
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->href(), "https://api.test/api/profile");
}

}  // namespace
}  // namespace mireva
