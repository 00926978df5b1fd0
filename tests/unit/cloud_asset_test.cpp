// The chat-file download: the file URL through the proxy, then the storage host (storage.test, mapped to the
// test service) through a client of its own.

#include <functional>
#include <string>

#include "account/tokens.hpp"
#include "api/cloud_commands.hpp"
#include "kernel/crypto.hpp"
#include "proxy_fixture.hpp"

namespace mireva::test {
namespace {

using testservice::Reply;

// The download is driven through the "cloud_asset" command. Storage requests are told apart from
// the file-URL requests by their "/obj/" paths.
class CloudAssetTest : public ProxyFixture {
protected:
    void SetUp() override { warm_up(); }

    CommandAnswerRecord fetch(const std::string& path) {
        // Each fetch passes the current session epoch, so it belongs to the signed-in session. A
        // stale epoch is tried separately further down.
        return invoke("main", "cloud_asset", {{"path", path}, {"sessionEpoch", auth->session_epoch()}});
    }

    std::size_t storage_requests() const {
        std::size_t count = 0;
        // Only paths under "/obj/" count, so the file-URL requests made through the proxy are left
        // out of the total.
        for (const auto& request : service.requests()) count += request.path.starts_with("/obj/") ? 1 : 0;
        return count;
    }

    static std::string decoded(const CommandAnswerRecord& answer) {
        // The answer carries the file as Base64 in "data". A value that does not decode becomes
        // the marker text, so a comparison fails visibly instead of throwing.
        auto bytes = base64_decode(answer.value["data"].get<std::string>());
        return bytes.value_or("<not Base64>");
    }
};

TEST_F(CloudAssetTest, TheFileComesFromItsStorageUrlWithoutAnyCredentialOfOurs) {
    // The explicit length of 11 keeps the embedded zero byte and the bytes after it in the string
    // instead of cutting it short there.
    std::string bytes("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);
    service.script("GET", "/obj/abc", Reply::text(200, bytes, "image/png"));
    // The preview form asks the API for the same download.
    auto answer = fetch("/api/llm/v2/chat/files/abc/preview");
    ASSERT_TRUE(answer.ok) << answer.error;
    // Comparing dumps of an ordered_json also checks key order: "data" first, then "content_type".
    EXPECT_EQ(answer.value.dump(),
              nlohmann::ordered_json({{"data", "iVBORw0KGgoA//4="}, {"content_type", "image/png"}}).dump());
    EXPECT_EQ(decoded(answer), bytes);

    // The preview path is sent to the service as the download path, exactly once, and that proxied
    // request carries an Authorization header.
    const auto file_urls = service.requests_to("/api/llm/v2/chat/files/abc/download");
    ASSERT_EQ(file_urls.size(), 1u);
    EXPECT_NE(file_urls[0].header("Authorization"), nullptr);
    const auto stored = service.requests_to("/obj/abc");
    ASSERT_EQ(stored.size(), 1u);
    // The storage request goes to storage.test on the test service's port, the host named in the
    // file URL.
    EXPECT_EQ(stored[0].host, "storage.test:" + std::to_string(service.port()));
    // The storage request carries none of the app's identifying headers: no Authorization,
    // User-Agent or Cookie.
    EXPECT_EQ(stored[0].header("Authorization"), nullptr);
    EXPECT_EQ(stored[0].header("User-Agent"), nullptr);
    EXPECT_EQ(stored[0].header("Cookie"), nullptr);
}

TEST_F(CloudAssetTest, OnlyTheChatFilePathsAreAsked) {
    for (const char* path :
         {"/api/llm/v2/chat/files/abc/download?x=1", "/api/llm/v2/chat/files/abc/thumbnail",
          "/api/llm/v2/chat/files/a%2Fb/download", "/api/documents/abc/download", "https://api.test/x"}) {
        SCOPED_TRACE(path);
        // Every one is refused: a query, another final segment, an encoded slash inside the id, a
        // route outside chat files, and a full URL.
        EXPECT_EQ(fetch(path).error, kAssetNotAllowedText);
    }
    // A request count of zero shows that the path check happens before anything is sent.
    EXPECT_EQ(service.request_count(), 0u);
}

// How the size becomes known decides the refusal. An announced length over the cap is refused
// before reading; a chunked body is refused only once reading passes the cap.
struct SizeCase {
    std::size_t size;
    bool chunked;
    const char* refusal;  // nullptr: delivered
};

TEST_F(CloudAssetTest, ThirtyMebibytesAreTheMostAndAnAnnouncedExcessIsNotRead) {
    const SizeCase cases[] = {
        {kAssetCap, false, nullptr},
        {kAssetCap, true, nullptr},
        {kAssetCap + 1, false, kDownloadRefusedText},
        {kAssetCap + 1, true, kFileTooLargeText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " announced"));
        // The body is kAssetCap bytes, or one more, all 'z'. The test name puts that cap at thirty
        // mebibytes.
        Reply reply = Reply::text(200, std::string(c.size, 'z'), "application/pdf");
        reply.chunked = c.chunked;
        service.script("GET", "/obj/big", reply);
        auto answer = fetch("/api/llm/v2/chat/files/big/download");
        if (c.refusal != nullptr) {
            EXPECT_EQ(answer.error, c.refusal);
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value["content_type"], "application/pdf");
        const std::string data = decoded(answer);
        EXPECT_EQ(data.size(), c.size);
        // find_first_not_of shows every decoded byte is still a 'z', so nothing was dropped or
        // altered at the limit.
        EXPECT_EQ(data.find_first_not_of('z'), std::string::npos);
    }
}

struct StorageCase {
    const char* name;
    // Replies are built by functions so each case gets its own, and the redirect case can use the
    // fixture's storage URL.
    std::function<Reply()> reply;
    const char* refusal;
};

TEST_F(CloudAssetTest, StorageAnswersOtherThanACompleteSuccessAreRefused) {
    const StorageCase cases[] = {
        {"not found", [] { return Reply::text(404, "no"); }, kDownloadRefusedText},
        {"server error", [] { return Reply::text(500, "no"); }, kDownloadRefusedText},
        {"redirect", [this] { return Reply::redirect(storage_url("elsewhere")); }, kDownloadRefusedText},
        {"cut short", [] { return Reply::cut_short("abc", 100); }, kDownloadInterruptedText},
        {"no answer",
         [] {
             Reply dropped;
             // A reply dropped before its head gives the unreachable text, while one cut short
             // after its head gives the interrupted text.
             dropped.drop_before_head = true;
             return dropped;
         },
         kDownloadUnreachableText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared so the check on "/obj/elsewhere" sees only this case's requests.
        service.clear_log();
        service.script("GET", "/obj/f1", c.reply());
        EXPECT_EQ(fetch("/api/llm/v2/chat/files/f1/download").error, c.refusal);
        // A redirect from storage is refused, not followed: nothing reaches its target.
        EXPECT_TRUE(service.requests_to("/obj/elsewhere").empty());
    }
}

struct FileUrlCase {
    const char* name;
    std::function<Reply()> reply;
    const char* refusal;
};

// The file-URL answer must be a 200 holding a JSON object whose "url" is a text. A failed status,
// a non-JSON body and a missing or non-text url each get their own refusal. The URL itself must be
// https, have no fragment, no local name, no loopback or private address, and no user part.
TEST_F(CloudAssetTest, TheFileUrlAnswerMustBeA200WithASecurePublicStorageUrl) {
    const std::string path = "/api/llm/v2/chat/files/f2/download";
    const FileUrlCase cases[] = {
        {"204", [] { return Reply::empty(204); }, kFileNotAvailableText},
        {"201",
         [this] {
             // A 201 is refused even though it carries a valid storage URL: only 200 counts as
             // success.
             return Reply::json(201, nlohmann::json{{"url", storage_url("f2")}}.dump());
         },
         kFileNotAvailableText},
        {"403", [] { return Reply::json(403, R"({"error":"forbidden"})"); }, kFileNotAvailableText},
        {"not JSON", [] { return Reply::text(200, "<html>"); }, kInvalidFileResponseText},
        {"an array", [] { return Reply::json(200, R"(["https://files.example.com/x"])"); }, kMissingFileUrlText},
        {"no url", [] { return Reply::json(200, R"({"href":"https://files.example.com/x"})"); }, kMissingFileUrlText},
        {"url not a text", [] { return Reply::json(200, R"({"url":5})"); }, kMissingFileUrlText},
        {"http", [] { return Reply::json(200, R"({"url":"http://files.example.com/x"})"); },
         "The asset URL is not a secure storage URL."},
        {"fragment",
         [this] {
             return Reply::json(200, nlohmann::json{{"url", storage_url("f2") + "#x"}}.dump());
         },
         "The asset URL is not a secure storage URL."},
        {"local name", [] { return Reply::json(200, R"({"url":"https://printer.local/x"})"); },
         "The asset URL is not a secure storage URL."},
        {"loopback",
         [this] {
             // This URL points at the real test service and an existing object, so it would
             // succeed if fetched. The refusal, with zero storage requests, shows the address is
             // checked before any request.
             return Reply::json(200, R"({"url":"https://127.0.0.1:)" + std::to_string(service.port()) + R"(/obj/f2"})");
         },
         "Local asset addresses are not allowed."},
        {"private", [] { return Reply::json(200, R"({"url":"https://10.1.2.3/x"})"); },
         "Local asset addresses are not allowed."},
        {"credentials", [] { return Reply::json(200, R"({"url":"https://user@files.example.com/x"})"); },
         "Only HTTP and HTTPS links may be opened externally."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_log();
        service.script("GET", path, c.reply());
        EXPECT_EQ(fetch(path).error, c.refusal);
        // Each refusal happens before any storage request is made.
        EXPECT_EQ(storage_requests(), 0u);
    }
}

TEST_F(CloudAssetTest, TheProxysFailuresAreTheAnswer) {
    // The lone byte \xC3 opens a two-byte character that never completes. The file-URL answer is
    // therefore not UTF-8, and the proxy's not-text failure becomes the download's error.
    service.script("GET", "/api/llm/v2/chat/files/f3/download", Reply::text(200, "\xC3"));
    EXPECT_EQ(fetch("/api/llm/v2/chat/files/f3/download").error, kResponseNotTextText);
    // Epoch 0 is not the current session's, so the proxy refuses with the account-changed text.
    auto stale = invoke("main", "cloud_asset", {{"path", "/api/llm/v2/chat/files/f3/download"}, {"sessionEpoch", 0}});
    EXPECT_EQ(stale.error, kAccountChangedRetryText);
    // Unlike cloud_request, the download runs no follow-ups.
    EXPECT_FALSE(followups_ran());
}

TEST_F(CloudAssetTest, ASignOutDuringTheDownloadDropsTheFileAndRunsNoFollowUps) {
    // The gate holds the storage reply after its head, so the sign-out lands while the body is
    // still pending.
    auto gate = std::make_shared<testservice::Gate>();
    Reply held = Reply::text(200, "secret bytes", "text/plain");
    held.hold_after_head = gate;
    service.script("GET", "/obj/f4", held);
    auto pending =
        start_command(app, host, "main", "cloud_asset",
                      {{"path", "/api/llm/v2/chat/files/f4/download"}, {"sessionEpoch", auth->session_epoch()}});
    // The sign-out runs only once the request is known to have reached the service, so it falls
    // inside the download.
    ASSERT_TRUE(await_arrivals(host, *gate)) << "the download never reached the service";
    ASSERT_TRUE(run(logout_session(*auth)).ok());
    gate->release();
    auto answer = finish_command(host, pending);
    // The held bytes are never delivered; the answer is the download's own account-changed text.
    EXPECT_EQ(answer.error, kAssetAccountChangedText);
    EXPECT_FALSE(followups_ran());
}

}  // namespace
}  // namespace mireva::test
