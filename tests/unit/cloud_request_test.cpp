// The API request proxy and the cloud_request command, against the local HTTPS test service through the
// real client.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "account/tokens.hpp"
#include "api/cloud_commands.hpp"
#include "deployments/api_path.hpp"
#include "proxy_fixture.hpp"

namespace mireva::test {
namespace {

using testservice::Reply;

class CloudRequestTest : public ProxyFixture {
protected:
    void SetUp() override { warm_up(); }

    // The requests that reached the service since the log was last cleared, apart from the account
    // service's own (token refresh, profile).
    std::vector<testservice::RecordedRequest> api_requests() const {
        std::vector<testservice::RecordedRequest> found;
        for (auto& request : service.requests()) {
            // Token and profile requests come from the account code, not from the proxy, so
            // leaving them out counts only what the tests asked to send.
            if (request.path != testservice::TestService::kTokenPath &&
                request.path != testservice::TestService::kProfilePath) {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    // A cloud_request waits at the gate while the account signs out: its answer is the account-changed
    // text, and the follow-ups run for the session it belonged to.
    void expect_sign_out_drops_answer(testservice::Gate& gate) {
        // The epoch is read before the request, so the final check can show that the sign-out
        // raised it by exactly one.
        const auto epoch = auth->session_epoch();
        auto pending =
            start_command(app, host, "main", "cloud_request", cloud_args({{"method", "GET"}, {"path", "/api/chats"}}));
        ASSERT_TRUE(await_arrivals(host, gate)) << "the request never reached the service";
        // The follow-ups must not have run while the request only waits at the gate, so the later
        // true can come only from the sign-out.
        EXPECT_FALSE(followups_ran());
        ASSERT_TRUE(run(logout_session(*auth)).ok());
        // The answer may already be in: a head the client reads only after the sign-out ends the request
        // without waiting for the gate.
        gate.release();
        // The ten-second bound keeps a request that is still held from hanging the test.
        auto answer = finish_command(host, pending, std::chrono::seconds(10));
        EXPECT_EQ(answer.error, kAccountChangedRetryText);
        // The follow-ups run as part of the sign-out, and the epoch moves on by one.
        EXPECT_TRUE(followups_ran());
        EXPECT_EQ(auth->session_epoch(), epoch + 1);
    }
};

struct RouteCase {
    const char* method;
    const char* path;
    const char* refusal;  // nullptr: sent exactly as given
};

TEST_F(CloudRequestTest, OnlyTheDesktopRoutesWithCleanPathsLeaveAndTheirTargetArrivesUnchanged) {
    // A chat id of 128 characters still passes the route list; `too_long_chat` adds one more and
    // is refused.
    const std::string id128(128, 'x');
    const std::string long_chat = "/api/chats/" + id128;
    const std::string too_long_chat = long_chat + "y";
    // The routes that pass come first. Next come those off the desktop list, by method, its case,
    // or the path's shape. Last come paths the path check refuses: percent-encoded letters, dot
    // segments, empty segments, spaces, non-ASCII bytes, quotes, fragments, a missing leading
    // slash, or a doubled one.
    const RouteCase cases[] = {
        {"GET", "/api/fennelwicks?limit=20&q=", nullptr},
        {"GET", "/api/chats", nullptr},
        {"PATCH", "/api/chats/abc_DEF-1", nullptr},
        {"DELETE", long_chat.c_str(), nullptr},
        {"GET", "/api/chats?q=%20a%2Fb", nullptr},
        {"POST", "/api/llm/v2/chat/responses/r-1/compact", nullptr},
        {"GET", "/api/documents/d1/download", nullptr},
        {"PUT", "/api/llm/v2/chat/responses/r1", nullptr},
        {"DELETE", too_long_chat.c_str(), kNotDesktopRouteText},
        {"GET", "/api/chats/", kNotDesktopRouteText},
        {"get", "/api/chats", kNotDesktopRouteText},
        {"POST", "/api/chats", kNotDesktopRouteText},
        {"GET", "/api/chats/a.b", kNotDesktopRouteText},
        {"GET", "/api/authors", kNotDesktopRouteText},
        // Native account routes are not on the list either, so the list refuses them first.
        {"GET", "/api/auth/session", kNotDesktopRouteText},
        {"POST", "/api/workspace/switch", kNotDesktopRouteText},
        {"GET", "/api/chats/%41", kApiPathNotAllowedText},
        {"GET", "/api/../api/chats", kApiPathNotAllowedText},
        {"GET", "/api//chats", kApiPathNotAllowedText},
        {"GET", "/api/chats?q=a b", kApiPathNotAllowedText},
        {"GET",
         "/api/chats?q=a\xC2\xA0"
         "b",
         kApiPathNotAllowedText},
        {"GET", "/api/chats#top", kApiPathNotAllowedText},
        {"GET", "/api/chats/\xC3\xA9", kApiPathNotAllowedText},
        {"GET", "/api/chats/\"x\"", kApiPathNotAllowedText},
        {"GET", "api/chats", kApiPathNotAllowedText},
        {"GET", "//evil.example/api/chats", kApiPathNotAllowedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The log is cleared for each case, so `reached` holds only that case's requests.
        service.clear_log();
        auto answer = invoke("main", "cloud_request", cloud_args({{"method", c.method}, {"path", c.path}}));
        const auto reached = api_requests();
        if (c.refusal != nullptr) {
            EXPECT_EQ(answer.error, c.refusal);
            // A refused route sends nothing to the API.
            EXPECT_TRUE(reached.empty());
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value["status"], 200);
        EXPECT_EQ(answer.value["content_type"], "application/json");
        ASSERT_EQ(reached.size(), 1u);
        EXPECT_EQ(reached[0].method, c.method);
        // The target reaches the service byte for byte, query included, so nothing was re-encoded
        // or normalized.
        EXPECT_EQ(reached[0].target, c.path);
        EXPECT_EQ(reached[0].host, "api.test:" + std::to_string(service.port()));
        // The service echoes the target it saw in its JSON body, which comes back as text under
        // "body".
        const auto echoed = nlohmann::json::parse(answer.value["body"].get<std::string>());
        EXPECT_EQ(echoed.value("target", ""), c.path);
    }
}

TEST_F(CloudRequestTest, TheProxyItselfRefusesOtherMethodsAndTheNativeAccountRoutes) {
    // proxy() is called directly here, without the desktop route list. Lower-case get, HEAD and
    // OPTIONS are refused, and so are the native account routes, matched by whole segment:
    // "/api/workspace/switch" is refused but "/api/workspace/switcher" passes. Other clean API
    // paths pass.
    const RouteCase cases[] = {
        {"get", "/api/chats", kMethodNotAllowedText},
        {"HEAD", "/api/chats", kMethodNotAllowedText},
        {"OPTIONS", "/api/chats", kMethodNotAllowedText},
        {"GET", "/api/auth/session", kNativeAccountRouteText},
        {"GET", "/api/auth", kNativeAccountRouteText},
        {"POST", "/api/app/oauth/token", kNativeAccountRouteText},
        {"GET", "/api/mcp/oauth/x?y=1", kNativeAccountRouteText},
        {"POST", "/api/workspace/switch", kNativeAccountRouteText},
        {"POST", "/api/workspace/invitations/accept", kNativeAccountRouteText},
        {"GET", "/api/chats/%2e%2e", kApiPathNotAllowedText},
        {"GET", "/api/authors", nullptr},
        {"GET", "/api/workspace/switcher", nullptr},
        {"DELETE", "/api/anything/at/all?x=%41", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        service.clear_log();
        // The third field is the body; nullopt sends none.
        auto answer = proxy({c.method, c.path, std::nullopt});
        if (c.refusal != nullptr) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), c.refusal);
            EXPECT_TRUE(api_requests().empty());
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer->status, 200);
            ASSERT_EQ(api_requests().size(), 1u);
            EXPECT_EQ(api_requests()[0].target, c.path);
        }
    }
}

TEST_F(CloudRequestTest, TheBodyGoesOutAsCompactJsonWithItsKeysInByteOrder) {
    // Written b before a, upper case after lower case would be in a case-blind order, and a key above
    // ASCII after "z".
    const auto request = nlohmann::json::parse(R"({"method": "POST", "path": "/api/llm/v2/chat/responses",
        "body": {"b": 1, "a": {"d": [1, 2.5, -3], "c": null}, "\u00e9": "\u00fc", "z": true, "B": "y"}})");
    // The fixture's cloud_args wraps the request for the command; the result must be a single
    // request to the service.
    auto answer = invoke("main", "cloud_request", cloud_args(request));
    ASSERT_TRUE(answer.ok) << answer.error;
    const auto reached = api_requests();
    ASSERT_EQ(reached.size(), 1u);
    // Keys are sorted by their bytes, nested objects included. "B" comes before "a", and the
    // non-ASCII key, whose first byte is above 0x7F, comes after "z". Null, the numbers and true
    // pass through unchanged.
    EXPECT_EQ(reached[0].body,
              "{\"B\":\"y\",\"a\":{\"c\":null,\"d\":[1,2.5,-3]},\"b\":1,\"z\":true,\"\xC3\xA9\":\"\xC3\xBC\"}");
    ASSERT_NE(reached[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*reached[0].header("Content-Type"), "application/json");
    // header_count of one shows the content type is set once, not added on top of another.
    EXPECT_EQ(reached[0].header_count("Content-Type"), 1u);
    // The ternary avoids dereferencing a missing header, so its absence fails as a mismatch, not a
    // crash.
    EXPECT_EQ(reached[0].header("User-Agent") ? *reached[0].header("User-Agent") : "", "MirevaDesktop/0.1.2");
}

TEST_F(CloudRequestTest, ANullOrMissingBodySendsNeitherBodyNorContentType) {
    // The array form gives method, path and body by position. A missing body, a JSON null body and
    // an array with a null body must all send nothing.
    const nlohmann::json requests[] = {
        {{"method", "POST"}, {"path", "/api/llm/v2/chat/prompt-queue"}},
        {{"method", "POST"}, {"path", "/api/llm/v2/chat/prompt-queue"}, {"body", nullptr}},
        nlohmann::json::array({"DELETE", "/api/chats/c1", nullptr}),
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        service.clear_log();
        auto answer = invoke("main", "cloud_request", cloud_args(request));
        ASSERT_TRUE(answer.ok) << answer.error;
        const auto reached = api_requests();
        ASSERT_EQ(reached.size(), 1u);
        // The method to compare comes from the array's first element or from the object's
        // "method".
        EXPECT_EQ(reached[0].method, request.is_array() ? request[0] : request["method"]);
        EXPECT_TRUE(reached[0].body.empty());
        EXPECT_EQ(reached[0].header("Content-Type"), nullptr);
    }
}

TEST_F(CloudRequestTest, ABodyOfTheLimitIsSentAndOneByteMoreIsRefusedBeforeAnythingLeaves) {
    // {"a":"xxx…"} is 8 bytes around the text.
    const std::string at_limit(kApiRequestBodyCap - 8, 'x');
    // `{"a":"` is six bytes and `"}` two, so kApiRequestBodyCap − 8 x's make the compact body
    // exactly the cap.
    auto sent = proxy({"POST", "/api/stt/transcribe", nlohmann::json{{"a", at_limit}}});
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_EQ(api_requests().size(), 1u);
    EXPECT_EQ(api_requests()[0].body.size(), kApiRequestBodyCap);

    service.clear_log();
    // One more x makes the body the cap plus one, and it is refused before sending.
    auto refused = proxy({"POST", "/api/stt/transcribe", nlohmann::json{{"a", at_limit + "x"}}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kRequestTooLargeText);
    // A text that is not UTF-8 cannot be written as JSON; it is refused rather than mended.
    auto invalid = proxy({"POST", "/api/stt/transcribe", nlohmann::json{{"a", "\xFF"}}});
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), kRequestBodyInvalidText);
    // requests() is empty since the log was cleared, so neither refused request reached the
    // service at all.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(CloudRequestTest, ARedirectIsAnsweredAsItIsAndNotFollowed) {
    // The redirect points at a path the service answers, so following it would show up as a second
    // request.
    Reply redirect = Reply::redirect(service.base_url() + "api/profile").with_header("Content-Type", "text/plain");
    redirect.body = "moved";
    service.script("GET", "/api/chats", redirect);
    auto answer = proxy({"GET", "/api/chats", std::nullopt});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(answer->body, "moved");
    EXPECT_EQ(answer->content_type, "text/plain");
    // Only the original request arrived; the 302, its body and its content type are handed back as
    // the answer.
    EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(CloudRequestTest, A401IsRetriedOnceWithARenewedTokenAndASecond401IsTheAnswer) {
    // The refresh count is read first, so the increments below measure this test alone.
    const auto refreshes = service.granted("refresh_token");
    service.script("GET", "/api/chats", Reply::json(401, R"({"error":"expired"})"));
    // One scripted 401 answers only the first send. The retry, with a renewed token, gets the
    // service's ordinary 200.
    auto retried = proxy({"GET", "/api/chats", std::nullopt});
    ASSERT_TRUE(retried.ok()) << retried.error();
    EXPECT_EQ(retried->status, 200);
    auto sends = service.requests_to("/api/chats");
    ASSERT_EQ(sends.size(), 2u);
    // The two sends carry different Authorization headers, so the retry did not reuse the rejected
    // token.
    EXPECT_NE(*sends[0].header("Authorization"), *sends[1].header("Authorization"));
    EXPECT_EQ(service.granted("refresh_token"), refreshes + 1);

    service.clear_log();
    // With two scripted 401s, the retry is rejected too. Its reply, body "second", is the answer,
    // and no third send follows.
    service.script("GET", "/api/chats", Reply::json(401, R"({"error":"first"})"));
    service.script("GET", "/api/chats", Reply::json(401, R"({"error":"second"})"));
    auto refused = proxy({"GET", "/api/chats", std::nullopt});
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, R"({"error":"second"})");
    EXPECT_EQ(service.requests_to("/api/chats").size(), 2u);
    // The second round renews once more, so the count ends two above where it started.
    EXPECT_EQ(service.granted("refresh_token"), refreshes + 2);
}

TEST_F(CloudRequestTest, TheRetryAfterA401CarriesTheSameBody) {
    // A body a sender may consume while it sends: the retry must send it again in full, not an empty rest.
    const std::string text(70000, 'q');
    const auto request = nlohmann::json{
        {"method", "POST"}, {"path", "/api/llm/v2/chat/responses"}, {"body", {{"input", text}, {"n", 1}}}};
    service.script("POST", "/api/llm/v2/chat/responses", Reply::json(401, R"({"error":"expired"})"));
    auto answer = invoke("main", "cloud_request", cloud_args(request));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["status"], 200);
    const auto sends = service.requests_to("/api/llm/v2/chat/responses");
    ASSERT_EQ(sends.size(), 2u);
    // The first send equals nlohmann's compact dump, whose key order, "input" before "n", is
    // already byte order.
    EXPECT_EQ(sends[0].body, nlohmann::json({{"input", text}, {"n", 1}}).dump());
    EXPECT_EQ(sends[1].body, sends[0].body);
    EXPECT_EQ(sends[1].method, "POST");
    ASSERT_NE(sends[1].header("Content-Type"), nullptr);
    EXPECT_EQ(*sends[1].header("Content-Type"), "application/json");
    EXPECT_NE(*sends[0].header("Authorization"), *sends[1].header("Authorization"));
}

TEST_F(CloudRequestTest, RequestsThatAllGot401WithTheSameTokenRenewItOnce) {
    constexpr std::size_t kRequests = 5;
    const auto refreshes = service.granted("refresh_token");
    auto gate = std::make_shared<testservice::Gate>();
    Reply rejected = Reply::json(401, R"({"error":"expired"})");
    // hold_before_head keeps every 401 back until all five requests have arrived, so all five were
    // sent with the same old token.
    rejected.hold_before_head = gate;
    // The last argument makes this reply answer five sends.
    service.script("GET", "/api/chats", rejected, kRequests);

    std::atomic<std::size_t> succeeded{0};
    std::vector<std::future<void>> done;
    for (std::size_t i = 0; i < kRequests; ++i) {
        done.push_back(std::async(std::launch::async, [this, &succeeded] {
            auto answer = proxy({"GET", "/api/chats", std::nullopt});
            // Only a 200 counts, so any request answered by a 401 or a failure would lower the
            // total.
            if (answer.ok() && answer->status == 200) ++succeeded;
        }));
    }
    // The gate opens only after all five arrivals, so no request can renew the token before the
    // others have sent.
    ASSERT_TRUE(gate->wait_for_arrivals(kRequests));
    gate->release();
    for (auto& each : done) each.wait();
    EXPECT_EQ(succeeded.load(), kRequests);
    // Five 401s for the same token lead to a single refresh grant.
    EXPECT_EQ(service.granted("refresh_token"), refreshes + 1);
    const auto sends = service.requests_to("/api/chats");
    // Each request sends twice: once with the old token, once after the renewal.
    ASSERT_EQ(sends.size(), 2 * kRequests);
    // Every retry carries the one renewed token.
    const std::string renewed = *sends.back().header("Authorization");
    std::size_t with_renewed = 0;
    for (const auto& send : sends) with_renewed += *send.header("Authorization") == renewed ? 1 : 0;
    EXPECT_EQ(with_renewed, kRequests);
}

struct AnswerCase {
    const char* name;
    std::function<Reply()> reply;  // made when needed: some are 32 MiB
    const char* failure;           // nullptr: answered
};

// The reply, `size` bytes of 'a', announced or chunked, is built only when its case runs.
std::function<Reply()> of_size(std::size_t size, bool chunked) {
    return [size, chunked] {
        Reply reply = Reply::text(200, std::string(size, 'a'));
        reply.chunked = chunked;
        return reply;
    };
}

// The ready reply is copied into the lambda, so each call returns the same reply.
std::function<Reply()> just(Reply reply) {
    return [reply] { return reply; };
}

TEST_F(CloudRequestTest, TheAnswerIsReadUnderItsCapAndMustBeText) {
    Reply cut = Reply::cut_short("{\"a\":", 100);
    cut.headers.push_back({"Content-Type", "application/json"});
    // A reply dropped before its head maps to the unreachable text, unlike the cut reply, which
    // maps to the interrupted one.
    Reply dropped;
    dropped.drop_before_head = true;
    const AnswerCase cases[] = {
        {"exactly the cap, announced", of_size(kApiResponseBodyCap, false), nullptr},
        {"exactly the cap, chunked", of_size(kApiResponseBodyCap, true), nullptr},
        {"one byte more, announced", of_size(kApiResponseBodyCap + 1, false), "The Mireva response is too large."},
        {"one byte more, chunked", of_size(kApiResponseBodyCap + 1, true), "The Mireva response is too large."},
        {"not UTF-8", just(Reply::text(200, "ok \xC3\x28")), kResponseNotTextText},
        // Long answers arrive in many pieces, whose borders fall inside characters of several bytes.
        {"characters of two to four bytes across the pieces",
         [] {
             std::string text = "x";
             while (text.size() < 300000) text += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
             Reply reply = Reply::text(200, text);
             reply.chunked = true;
             return reply;
         },
         nullptr},
        {"a bad byte deep in a long answer",
         just(Reply::text(200, std::string(200000, 'a') + "\xC3\x28" + std::string(100, 'b'))), kResponseNotTextText},
        {"a long answer whose last character is cut off", just(Reply::text(200, std::string(100000, 'a') + "\xE2\x82")),
         kResponseNotTextText},
        {"cut short", just(cut), "The Mireva response was interrupted. Please retry."},
        {"no answer", just(dropped), kServiceUnreachableText},
        {"a server error is an answer", just(Reply::text(503, "busy")), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is built once and kept, so the answer's status and body can be compared with
        // it.
        Reply reply = c.reply();
        service.script("GET", "/api/subagents", reply);
        auto answer = proxy({"GET", "/api/subagents", std::nullopt});
        if (c.failure != nullptr) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), c.failure);
            continue;
        }
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->status, reply.status);
        EXPECT_EQ(answer->body.size(), reply.body.size());
        // Comparing inside EXPECT_TRUE means a failure does not print the bodies, which can be as
        // large as the cap.
        EXPECT_TRUE(answer->body == reply.body);
    }
}

// A page rebuilds the answer as a browser response, which cannot carry a status outside 200 to 599: such an
// answer is a failure, never passed on, and the edges of the range still pass. A 1xx head is an interim one
// to libcurl, and the final answer it then waits for never comes.
TEST_F(CloudRequestTest, AStatusOutside200To599IsAFailureNeverAnAnswer) {
    // 100 and 199 are heads libcurl treats as interim, so the wait for a final one ends as
    // unreachable. 600 and 999 are refused as invalid, while the edges 200 and 599 pass as
    // answers.
    const struct {
        int status;
        const char* failure;
    } cases[] = {{100, kServiceUnreachableText},
                 {199, kServiceUnreachableText},
                 {600, kResponseStatusInvalidText},
                 {999, kResponseStatusInvalidText},
                 {200, nullptr},
                 {599, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        service.script("GET", "/api/subagents", Reply::text(c.status, "odd"));
        auto answer = proxy({"GET", "/api/subagents", std::nullopt});
        if (c.failure == nullptr) {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer->status, c.status);
            EXPECT_EQ(answer->body, "odd");
        } else {
            // If the answer unexpectedly succeeded, the status it carried is printed.
            ASSERT_FALSE(answer.ok()) << answer->status;
            EXPECT_EQ(answer.error(), c.failure);
        }
    }
}

struct ContentTypeCase {
    std::vector<testservice::Header> headers;
    const char* expected;
};

TEST_F(CloudRequestTest, TheContentTypeIsPassedOnOnlyWhenItIsPlainText) {
    // Values of printable ASCII, tabs included, pass unchanged, and an empty value stays empty. A
    // missing header, or one holding the byte 0x80 or 0x7F, becomes application/octet-stream.
    const ContentTypeCase cases[] = {
        {{{"Content-Type", "text/plain; charset=utf-8"}}, "text/plain; charset=utf-8"},
        {{{"Content-Type", "text/plain;\tcharset=utf-8"}}, "text/plain;\tcharset=utf-8"},
        {{}, "application/octet-stream"},
        {{{"Content-Type", "text/\x80plain"}}, "application/octet-stream"},
        {{{"Content-Type", "text/plain\x7F"}}, "application/octet-stream"},
        {{{"Content-Type", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Reply reply = Reply::empty(200);
        reply.body = "x";
        reply.headers = c.headers;
        service.script("GET", "/api/workspace", reply);
        auto answer = proxy({"GET", "/api/workspace", std::nullopt});
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->content_type, c.expected);
    }
}

TEST_F(CloudRequestTest, ASignOutBeforeTheAnswersHeadMeansItsBodyIsNotAwaited) {
    // The body would only come once `body_gate` opens, which it does not before the answer: the request
    // ends as soon as the head shows that the session has changed.
    auto gate = std::make_shared<testservice::Gate>();
    auto body_gate = std::make_shared<testservice::Gate>();
    Reply held = Reply::json(200, R"({"late":true})");
    held.hold_before_head = gate;
    held.hold_after_head = body_gate;
    service.script("GET", "/api/chats", held);
    expect_sign_out_drops_answer(*gate);
    // The body gate opens only after the checks, so the request could not have ended by reading
    // the body; opening it then lets the held reply go.
    body_gate->release();
}

TEST_F(CloudRequestTest, ASignOutAfterTheAnswersHeadDropsTheWholeAnswer) {
    // The head arrives at once, and this gate holds only the body, so the sign-out lands between
    // the head and the body.
    auto gate = std::make_shared<testservice::Gate>();
    Reply held = Reply::json(200, R"({"whole":true})");
    held.hold_after_head = gate;
    service.script("GET", "/api/chats", held);
    expect_sign_out_drops_answer(*gate);
}

TEST_F(CloudRequestTest, AStalePageEpochIsRefusedByTheProxyAndEndsThatSessionsWindows) {
    // A refusal before the proxy runs nothing else.
    auto off_list = invoke("main", "cloud_request", cloud_args({{"method", "GET"}, {"path", "/api/chats/"}}, 0));
    EXPECT_EQ(off_list.error, kNotDesktopRouteText);
    EXPECT_FALSE(followups_ran());

    // With a listed route, the proxy refuses the stale epoch before anything is sent.
    auto stale = invoke("main", "cloud_request", cloud_args({{"method", "GET"}, {"path", "/api/chats"}}, 0));
    EXPECT_EQ(stale.error, kAccountChangedRetryText);
    EXPECT_TRUE(api_requests().empty());
    // The follow-ups run for the stale epoch only: the current session's hosted window and menu stay.
    host.run_posted();
    {
        // After the posted follow-ups have run, the probe window of the current session is still
        // open.
        std::lock_guard lock(app.fennelwick->mutex);
        EXPECT_EQ(app.fennelwick->windows.count("fennelwick-probe"), 1u);
    }
    std::lock_guard lock(app.account_menu.mutex);
    // The account menu's snapshot still exists and stays enabled, so the current session was not
    // signed out.
    ASSERT_TRUE(app.account_menu.snapshot.has_value());
    EXPECT_TRUE(app.account_menu.snapshot->enabled);
}

TEST_F(CloudRequestTest, ARefusedRefreshSignsOutAndTheCommandRunsTheFollowUps) {
    service.script("GET", "/api/chats", Reply::json(401, R"({"error":"expired"})"));
    // The token endpoint refuses the refresh with invalid_grant, so the 401 cannot be retried and
    // the account is signed out.
    service.script("POST", std::string(testservice::TestService::kTokenPath),
                   Reply::json(400, R"({"error":"invalid_grant"})"));
    const auto epoch = auth->session_epoch();
    auto answer = invoke("main", "cloud_request", cloud_args({{"method", "GET"}, {"path", "/api/chats"}}));
    EXPECT_EQ(answer.error, kSignInToContinueText);
    EXPECT_EQ(auth->session_epoch(), epoch + 1);
    EXPECT_TRUE(followups_ran());
    // Only the first send reached "/api/chats"; there was no retry.
    EXPECT_EQ(service.requests_to("/api/chats").size(), 1u);
}

TEST_F(CloudRequestTest, WithoutASavedAccountNothingIsSent) {
    // The new auth reads from an empty in-memory store, so no account is saved. app.auth is
    // switched too, so the command uses it.
    auth = make_auth("api.test", std::make_shared<MemoryCredentialStore>());
    app.auth = auth;
    service.clear_log();
    auto answer = invoke("main", "cloud_request", cloud_args({{"method", "GET"}, {"path", "/api/chats"}}));
    EXPECT_EQ(answer.error, kSignInToContinueText);
    EXPECT_EQ(service.request_count(), 0u);
    // Without an account nothing is signed out, so the follow-ups do not run.
    EXPECT_FALSE(followups_ran());
}

}  // namespace
}  // namespace mireva::test
