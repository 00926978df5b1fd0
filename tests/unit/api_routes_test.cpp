/*
 * Checks the gates that request paths and URLs pass through. is_desktop_route is an allow-list of
 * exact method and path shapes. is_native_account_route matches account-service paths.
 * asset_path_file_id takes the file id out of chat file paths. check_external_url and
 * check_asset_url validate links before they are opened or fetched. Every test is a table, so
 * covering a new case means adding a row.
 */
#include <gtest/gtest.h>

#include "api/api_routes.hpp"
#include "api/external_links.hpp"

namespace mireva {
namespace {

// id128 and id129 bracket the id length limit: a 128-character segment is admitted and a
// 129-character one is not. The method must match case exactly. A trailing slash or a dot inside
// an id is refused, while letters, digits, underscores and hyphens pass.
TEST(DesktopRoutes, AdmitOnlyTheListedMethodsAndShapes) {
    const std::string id128(128, 'a');
    const std::string id129(129, 'a');
    struct Case {
        std::string method;
        std::string path;
        bool admitted;
    };
    // Methods are allowed per path shape. PATCH is admitted on a chat but PUT is not. DELETE is
    // admitted on a prompt-queue entry but GET is not. File download is admitted but preview is
    // not, even though asset_path_file_id accepts both.
    const Case cases[] = {
        {"GET", "/api/chats", true},
        {"GET", "/api/fennelwicks?limit=20&q=", true},
        {"GET", "/api/chats/", false},
        {"get", "/api/chats", false},
        {"POST", "/api/chats", false},
        {"GET", "/api/chats/abc_DEF-1", true},
        {"PATCH", "/api/chats/abc", true},
        {"PUT", "/api/chats/abc", false},
        {"GET", "/api/chats/" + id128, true},
        {"GET", "/api/chats/" + id129, false},
        {"GET", "/api/chats/a.b", false},
        {"GET", "/api/chats/abc/share", true},
        {"DELETE", "/api/chats/abc/share", true},
        {"GET", "/api/fennelwicks/starred", true},
        {"GET", "/api/fennelwicks/x1", true},
        {"GET", "/api/documents/d1/download", true},
        {"GET", "/api/llm/v1/models", true},
        {"POST", "/api/llm/v2/chat/prompt-queue", true},
        {"DELETE", "/api/llm/v2/chat/prompt-queue/q1", true},
        {"GET", "/api/llm/v2/chat/prompt-queue/q1", false},
        {"PUT", "/api/llm/v2/chat/responses/r1", true},
        {"POST", "/api/llm/v2/chat/responses/r1/compact", true},
        {"POST", "/api/llm/v2/chat/uploads/u1", true},
        {"POST", "/api/llm/v2/chat/uploads/init", true},
        {"GET", "/api/llm/v2/chat/files/f1/download", true},
        {"GET", "/api/llm/v2/chat/files/f1/preview", false},
        {"POST", "/api/stt/transcribe", true},
        {"GET", "/api/profile", true},
        {"GET", "/api/auth/session", false},
        {"GET", "/api", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_desktop_route(c.method, c.path), c.admitted) << c.method << " " << c.path;
}

TEST(NativeAccountRoutes, AreTheAccountServicesOwnPaths) {
    // "/api/auth" and "/api/app/oauth" match themselves and anything below them, including the
    // bare trailing slash. "/api/mcp/oauth/authorize" and the two workspace paths match only in
    // full.
    for (const char* path :
         {"/api/auth", "/api/auth/token", "/api/auth/", "/api/app/oauth", "/api/app/oauth/x/y",
          "/api/mcp/oauth/authorize", "/api/workspace/switch", "/api/workspace/invitations/accept"}) {
        EXPECT_TRUE(is_native_account_route(path)) << path;
    }
    // Matching happens at segment boundaries, so "/api/authors" and "/api/app/oauthx" fail. A
    // workspace path with an extra segment, or a bare parent of a listed path, also fails.
    for (const char* path : {"/api/authors", "/api/app/oauthx", "/api/workspace", "/api/workspace/switch/x",
                             "/api/workspace/invitations", "/api/mcp"}) {
        EXPECT_FALSE(is_native_account_route(path)) << path;
    }
}

// The function returns the id only for the exact v2 download or preview shape and an empty string
// otherwise. A query, a trailing slash, an empty or dotted id, another final segment, or v1 in the
// path all give an empty result.
TEST(AssetPath, IsTheChatFileDownloadOrPreviewOnly) {
    EXPECT_EQ(asset_path_file_id("/api/llm/v2/chat/files/abc/download"), "abc");
    EXPECT_EQ(asset_path_file_id("/api/llm/v2/chat/files/abc/preview"), "abc");
    for (const char* path : {"/api/llm/v2/chat/files/abc/download?x=1", "/api/llm/v2/chat/files/abc/thumb",
                             "/api/llm/v2/chat/files/a.b/download", "/api/llm/v2/chat/files//download",
                             "/api/llm/v2/chat/files/abc/download/", "/api/llm/v1/chat/files/abc/download"}) {
        EXPECT_TRUE(asset_path_file_id(path).empty()) << path;
    }
}

// Accepted links are normalised: the scheme and host are lowercased and an empty path becomes "/",
// while the query and fragment are kept. Any credentials, even an empty user name with a password,
// get the same refusal text as a non-HTTP scheme. Text that does not parse as an absolute URL gets
// "Invalid external URL".
TEST(ExternalUrls, OnlyHttpAndHttpsWithAHostAndNoCredentials) {
    struct Case {
        const char* text;
        const char* refusal;  // nullptr: accepted
        const char* normalised;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM", nullptr, "https://example.com/"},
        {"http://example.com/a?b#c", nullptr, "http://example.com/a?b#c"},
        {"mailto:a@example.com", "Only HTTP and HTTPS links may be opened externally.", nullptr},
        {"javascript:alert(1)", "Only HTTP and HTTPS links may be opened externally.", nullptr},
        {"file:///etc/passwd", "Only HTTP and HTTPS links may be opened externally.", nullptr},
        {"https://user@example.com/", "Only HTTP and HTTPS links may be opened externally.", nullptr},
        {"https://:pw@example.com/", "Only HTTP and HTTPS links may be opened externally.", nullptr},
        {"/relative/path", "Invalid external URL", nullptr},
        {"not a url", "Invalid external URL", nullptr},
    };
    for (const auto& c : cases) {
        auto url = check_external_url(c.text);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(url.ok()) << c.text;
            EXPECT_EQ(url->href(), c.normalised);
        } else {
            ASSERT_FALSE(url.ok()) << c.text;
            EXPECT_EQ(url.error(), c.refusal) << c.text;
        }
    }
}

TEST(StorageUrls, PublicHttpsHostsOnlyInEverySpelling) {
    const char* not_secure = "The asset URL is not a secure storage URL.";
    const char* local = "Local asset addresses are not allowed.";
    struct Case {
        const char* text;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {"https://files.example.com/o/1?sig=abc", nullptr},
        {"http://files.example.com/o/1", not_secure},
        {"https://files.example.com/o/1#frag", not_secure},
        {"https://localhost/x", not_secure},
        {"https://localhost./x", not_secure},
        {"https://files.localhost/x", not_secure},
        {"https://printer.local/x", not_secure},
        {"https://0.0.0.0/x", local},
        {"https://10.1.2.3/x", local},
        {"https://127.0.0.1/x", local},
        {"https://2130706433/x", local},
        {"https://0x7f.1/x", local},
        {"https://0177.0.0.1/x", local},
        {"https://169.254.1.1/x", local},
        {"https://172.31.255.255/x", local},
        {"https://192.168.0.1/x", local},
        {"https://[::1]/x", local},
        {"https://[::]/x", local},
        {"https://[fd00::1]/x", local},
        {"https://[fe80::1]/x", local},
        {"https://[::ffff:127.0.0.1]/x", local},
        {"https://[::ffff:10.0.0.1]/x", local},
        {"https://[::ffff:7f00:1]/x", local},
        {"https://172.32.0.1/x", nullptr},
        {"https://0.1.2.3/x", nullptr},
        {"https://[2001:db8::1]/x", nullptr},
        {"https://[::ffff:8.8.8.8]/x", nullptr},
        {"https://user@files.example.com/x", "Only HTTP and HTTPS links may be opened externally."},
    };
    for (const auto& c : cases) {
        auto url = check_asset_url(c.text);
        if (c.refusal == nullptr) {
            // When an accepted row fails, the refusal text is printed so the failure explains
            // itself.
            EXPECT_TRUE(url.ok()) << c.text << ": " << (url.ok() ? "" : url.error());
        } else {
            ASSERT_FALSE(url.ok()) << c.text;
            EXPECT_EQ(url.error(), c.refusal) << c.text;
        }
    }
}

}  // namespace
}  // namespace mireva
