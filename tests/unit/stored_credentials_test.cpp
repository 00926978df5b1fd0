// The saved account record: what reads back, what is refused, and the exact form it is written in.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/stored_credentials.hpp"

namespace mireva {
namespace {

// Builds a JSON array of quoted items with no escaping, so only plain items fit. For example
// {"t","t"} gives ["t","t"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ",\"" : "\"") + items[i] + "\"";
    return text + "]";
}

// The limits are at most 16 pending revocations, tokens of 1 to 65536 bytes, and at most 262144
// bytes of text in all. Unknown keys and surrounding white space are allowed. Repeated keys (even
// unknown ones), wrong types, a byte-order mark and trailing data are refused.
TEST(StoredCredentialsTest, ReadsOnlyRecordsWithinTheBounds) {
    const std::string max_token(65536, 'a');
    const std::vector<std::string> sixteen(16, "t");
    const std::vector<std::string> seventeen(17, "t");
    const std::string valid = R"({"refresh_token":"r","pending_revocations":[]})";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        // Cases that are refused, or that expect no token and no revocations, leave these defaults
        // in place.
        std::optional<std::string> refresh = std::nullopt;
        std::size_t pending = 0;
    };
    const Case cases[] = {
        {"both keys", R"({"refresh_token":"r-1","pending_revocations":["a","b"]})", true, "r-1", 2},
        {"refresh token null", R"({"refresh_token":null,"pending_revocations":["a"]})", true, std::nullopt, 1},
        {"refresh token missing", R"({"pending_revocations":[]})", true},
        {"revocations missing", R"({"refresh_token":"r"})", true, "r"},
        {"another key", R"({"refresh_token":"r","pending_revocations":[],"note":{"x":[1]}})", true, "r"},
        {"white space around", " \n" + valid + "\t ", true, "r"},
        {"16 pending", R"({"refresh_token":null,"pending_revocations":)" + quoted_list(sixteen) + "}", true,
         std::nullopt, 16},
        {"17 pending", R"({"refresh_token":null,"pending_revocations":)" + quoted_list(seventeen) + "}", false},
        {"token of 65536 bytes", R"({"refresh_token":")" + max_token + R"("})", true, max_token},
        {"token of 65537 bytes", R"({"refresh_token":")" + max_token + R"(a"})", false},
        {"pending of 65537 bytes", R"({"pending_revocations":[")" + max_token + R"(a"]})", false},
        {"empty token", R"({"refresh_token":""})", false},
        {"empty pending entry", R"({"pending_revocations":[""]})", false},
        {"token with a space", R"({"refresh_token":"a b"})", false},
        {"token with DEL", "{\"refresh_token\":\"a\x7f\"}", false},
        {"token with a non-ASCII letter", R"({"refresh_token":"caf\u00e9"})", false},
        {"token with an escaped control", R"({"refresh_token":"a\u0001"})", false},
        {"repeated key", R"({"refresh_token":"a","refresh_token":"b"})", false},
        {"repeated ignored key", R"({"x":1,"x":2})", false},
        {"revocations null", R"({"pending_revocations":null})", false},
        {"revocations a text", R"({"pending_revocations":"a"})", false},
        {"revocation a number", R"({"pending_revocations":[1]})", false},
        {"token a number", R"({"refresh_token":7})", false},
        {"an array", R"([])", false},
        {"trailing data", valid + "x", false},
        {"two values", valid + valid, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + valid, false},
        {"not JSON", "refresh_token=r", false},
        {"empty", "", false},
        {"exactly 262144 bytes", valid + std::string(262144 - valid.size(), ' '), true, "r"},
        {"262145 bytes", valid + std::string(262145 - valid.size(), ' '), false},
    };
    // Every refusal gives the same message, whatever the cause, so only the success values are
    // compared case by case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_stored_credentials(c.text);
        // ASSERT_EQ ends the whole test at the first case whose success differs, so the case named
        // in the trace is the one that failed.
        ASSERT_EQ(read.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(read.error(), "The saved desktop account is invalid.");
            continue;
        }
        EXPECT_EQ(read->refresh_token, c.refresh);
        EXPECT_EQ(read->pending_revocations.size(), c.pending);
    }
}

// The record is written without white space, refresh_token comes first, and an absent token is
// written as null.
TEST(StoredCredentialsTest, WritesCompactlyWithTheRefreshTokenFirst) {
    EXPECT_EQ(serialize_stored_credentials({"r-1", {"old", "older"}}),
              R"({"refresh_token":"r-1","pending_revocations":["old","older"]})");
    EXPECT_EQ(serialize_stored_credentials({std::nullopt, {}}), R"({"refresh_token":null,"pending_revocations":[]})");
    const StoredCredentials stored{"r", {"a", "b", "c"}};
    // Reading back what was written must give an equal record, pending revocations included.
    EXPECT_EQ(parse_stored_credentials(serialize_stored_credentials(stored)).value(), stored);
}

}  // namespace
}  // namespace mireva
