// The HTTPS client against the local HTTPS test service: real TLS on 127.0.0.1, real libcurl.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/test_network.hpp"
#include "testservice/https_server.hpp"

namespace mireva::net {
namespace {

using testservice::Gate;
using testservice::HttpsServer;
using testservice::Reply;
using namespace std::chrono_literals;

// Fixture giving each test a fresh HTTPS test server, a runtime and a client built with the shared
// options. Members are constructed in declaration order, so server and runtime exist before
// client's default initializer calls make_client, which reads server. Destruction runs in reverse,
// so the client goes first.
class HttpClientTest : public ::testing::Test {
protected:
    // trust_ca is passed through to test_network_for together with the server. The certificate
    // test passes false to get a client that should refuse this server. A failed create is
    // recorded as a non-fatal test failure and yields nullptr.
    std::shared_ptr<HttpClient> make_client(HttpClientOptions options, bool trust_ca = true) {
        options.test_network = test::test_network_for(server, trust_ca);
        auto created = HttpClient::create(std::move(options));
        EXPECT_TRUE(created.ok());
        return created.ok() ? created.value() : nullptr;
    }

    HttpRequest request_to(std::string path, std::string method = "GET") {
        HttpRequest request;
        request.method = std::move(method);
        // base_url ends in a slash, as the redirect test shows by comparing base_url + "elsewhere"
        // with requests_to("/elsewhere"). So the leading '/' of path is dropped: "/body" becomes
        // base_url("api.test") + "body". Every caller passes a path starting with '/'.
        request.url = server.base_url("api.test") + path.substr(1);
        return request;
    }

    // Blocks the test thread in block_on until the send coroutine has finished on the runtime.
    HttpOutcome send(HttpRequest request) { return mireva::test::block_on(runtime, client->send(std::move(request))); }

    // Starts the send on the runtime's executor and returns at once. The test can then act while
    // the transfer is in flight, such as waiting for arrivals, releasing a gate or destroying the
    // client, and collect the outcome from the future.
    std::future<HttpOutcome> send_later(HttpRequest request) {
        return asio::co_spawn(runtime.executor(), client->send(std::move(request)), asio::use_future);
    }

    HttpsServer server;
    rt::Runtime runtime{2, 1};
    std::shared_ptr<HttpClient> client = make_client(shared_client_options());
};

// A port on 127.0.0.1 with nothing listening on it. The socket stays bound (never listening) for as long
// as the object lives, so no other test can take the port meanwhile; a connection to it is refused.
class ClosedPort {
public:
    // sin_port is left 0 by the value-initialized address, so bind lets the kernel pick a free
    // loopback port and getsockname reads back which one. If socket or bind fails, port_ stays 0,
    // which the test checks before use.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) port_ = ntohs(address.sin_port);
    }
    // Closing the socket releases the port. Copying is deleted so that only one object ever closes
    // this descriptor.
    ~ClosedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::uint16_t port() const { return port_; }

private:
    // Negative when socket() failed, in which case the destructor skips close.
    int fd_;
    std::uint16_t port_ = 0;
};

// One row of the byte-cap table. When cut_short_of is set, the server closes the connection after
// the body. For a non-chunked reply it also announces that length instead of body_size. For a
// chunked reply only the presence of the value matters.
struct CapCase {
    const char* name;
    std::size_t cap;
    std::size_t body_size;
    bool chunked;
    std::optional<std::uint64_t> cut_short_of;  // announce this many bytes, send body_size, close
    BodyOutcome outcome;
    std::optional<std::string_view> failure;  // what read_capped_body answers; none: the body
};

// The cap is inclusive: a body of exactly cap bytes is complete and one more byte is too large. An
// announced length over the cap and an unannounced overflow are told apart in body_outcome, yet
// both read back as the same error text.
TEST_F(HttpClientTest, EnforcesTheByteCapWhileReading) {
    const CapCase cases[] = {
        {"announced, exactly the cap", 1000, 1000, false, {}, BodyOutcome::complete, {}},
        {"announced, one byte over", 1000, 1001, false, {}, BodyOutcome::too_large_announced, kResponseTooLargeText},
        {"unannounced, exactly the cap", 1000, 1000, true, {}, BodyOutcome::complete, {}},
        {"unannounced, one byte over", 1000, 1001, true, {}, BodyOutcome::too_large, kResponseTooLargeText},
        {"unannounced over many chunks, exactly the cap", 300000, 300000, true, {}, BodyOutcome::complete, {}},
        {"unannounced over many chunks, one byte over",
         300000,
         300001,
         true,
         {},
         BodyOutcome::too_large,
         kResponseTooLargeText},
        {"announced length longer than what came", 1000, 400, false, 900, BodyOutcome::interrupted,
         kResponseInterruptedText},
        {"chunked body cut off", 300000, 200000, true, 0, BodyOutcome::interrupted, kResponseInterruptedText},
        {"empty body under a zero cap", 0, 0, false, {}, BodyOutcome::complete, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body(c.body_size, 'x');
        // Every 997th byte is stamped with a letter cycling a to z. A body reassembled with a
        // lost, repeated or reordered chunk then differs from the expected string. For example,
        // index 0 gets 'a', index 997 gets 'b', and index 25922 (26 × 997) wraps back to 'a'.
        for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + (i / 997) % 26);
        Reply reply = Reply::text(200, body);
        reply.chunked = c.chunked;
        if (c.cut_short_of) {
            reply.close_after_body = true;
            // In the table's case the server announces 900 bytes, sends 400 and closes, so the
            // client sees the body end early and reports interrupted.
            if (!c.chunked) reply.announce = *c.cut_short_of;
        }
        server.script("GET", "/body", reply);
        auto request = request_to("/body");
        request.body_cap = c.cap;
        auto outcome = send(std::move(request));
        ASSERT_TRUE(outcome.answered());
        EXPECT_EQ(outcome.response->status, 200);
        // body_outcome is set by the client during the transfer. read_capped_body then maps the
        // outcome to the body or to an error text. In this table both too_large kinds give
        // kResponseTooLargeText and interrupted gives kResponseInterruptedText.
        EXPECT_EQ(outcome.response->body_outcome, c.outcome);
        auto read = read_capped_body(std::move(*outcome.response), c.cap);
        if (c.failure) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), *c.failure);
        } else {
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(*read, body);
        }
    }
}

// The gate holds every body byte back after the head. A client that waited for the body before
// checking Content-Length (5000 against a cap of 4999) would leave the future unready past the 10
// s wait. The body must stay empty.
TEST_F(HttpClientTest, RefusesAnAnnouncedOversizedBodyBeforeAnyOfItIsSent) {
    auto gate = std::make_shared<Gate>();
    Reply reply = Reply::text(200, std::string(5000, 'x'));
    reply.hold_after_head = gate;  // the server sends the head and holds every body byte back
    server.script("GET", "/huge", reply);
    auto request = request_to("/huge");
    request.body_cap = 4999;
    auto pending = send_later(std::move(request));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the client waited for a body it must refuse";
    auto outcome = pending.get();
    // Released only after the client has answered, so the server can finish its held reply before
    // teardown.
    gate->release();
    ASSERT_TRUE(outcome.answered());
    EXPECT_EQ(outcome.response->body_outcome, BodyOutcome::too_large_announced);
    EXPECT_EQ(outcome.response->announced_length, 5000u);
    EXPECT_TRUE(outcome.response->body.empty());
}

// A 302 reaches the caller as an answer, with its Location header intact. The server logging no
// request to /elsewhere shows the client never followed it.
TEST_F(HttpClientTest, HandsARedirectBackUnfollowed) {
    server.script("GET", "/moved", Reply::redirect(server.base_url("api.test") + "elsewhere", 302));
    auto outcome = send(request_to("/moved"));
    ASSERT_TRUE(outcome.answered());
    EXPECT_EQ(outcome.response->status, 302);
    ASSERT_NE(outcome.response->headers.find("location"), nullptr);
    EXPECT_EQ(*outcome.response->headers.find("location"), server.base_url("api.test") + "elsewhere");
    EXPECT_TRUE(server.requests_to("/elsewhere").empty());
}

// A request count of zero shows the TLS handshake fails before any HTTP request is sent, and the
// failure is classed as TransportError::tls.
TEST_F(HttpClientTest, RefusesAServerWhoseCertificateTheTrustStoreDoesNotKnow) {
    auto untrusting = make_client(shared_client_options(), /*trust_ca=*/false);
    auto outcome = mireva::test::block_on(runtime, untrusting->send(request_to("/anything")));
    EXPECT_FALSE(outcome.answered());
    EXPECT_EQ(outcome.error, TransportError::tls);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpClientTest, TheSharedClientSendsItsUserAgentAndTheStorageClientNone) {
    // kForever lets the same scripted reply answer both clients' requests.
    server.script("GET", "/who", Reply::empty(204), HttpsServer::kForever);
    ASSERT_TRUE(send(request_to("/who")).answered());
    // A client made from storage_download_options must send neither a User-Agent nor an
    // Authorization header. Entries in seen keep arrival order, so index 0 is the shared client.
    auto storage = make_client(storage_download_options());
    ASSERT_TRUE(mireva::test::block_on(runtime, storage->send(request_to("/who"))).answered());

    auto seen = server.requests_to("/who");
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_NE(seen[0].header("User-Agent"), nullptr);
    EXPECT_EQ(*seen[0].header("User-Agent"), "MirevaDesktop/0.1.2");
    EXPECT_EQ(seen[1].header("User-Agent"), nullptr);
    EXPECT_EQ(seen[1].header("Authorization"), nullptr);
}

// Returning false from on_head stops the transfer after the head. The status and headers are still
// delivered, with body_outcome not_read. read_capped_body reports that as
// kResponseInterruptedText. The held gate makes sure no body could have arrived anyway.
TEST_F(HttpClientTest, TheHeadHookSeesStatusAndHeadersAndCanStopBeforeTheBody) {
    auto gate = std::make_shared<Gate>();
    Reply reply = Reply::json(403, R"({"never":"read"})").with_header("X-Account", "changed");
    reply.hold_after_head = gate;
    server.script("GET", "/checked", reply);

    std::optional<int> seen_status;
    std::optional<std::string> seen_header;
    auto request = request_to("/checked");
    // Captures locals by reference; the test waits on the future before reading them.
    request.on_head = [&](const HttpResponseHead& head) {
        seen_status = head.status;
        if (auto value = head.headers.find("x-account")) seen_header = *value;
        return false;
    };
    auto pending = send_later(std::move(request));
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the hook did not stop the transfer";
    auto outcome = pending.get();
    gate->release();

    ASSERT_TRUE(outcome.answered());
    EXPECT_EQ(outcome.response->status, 403);
    EXPECT_EQ(outcome.response->body_outcome, BodyOutcome::not_read);
    EXPECT_EQ(seen_status, 403);
    EXPECT_EQ(seen_header, "changed");
    EXPECT_EQ(read_capped_body(std::move(*outcome.response), 1000).error(), kResponseInterruptedText);
}

// peer_port is the client's source port as the server sees it. Equal ports across all three
// requests mean one TCP connection served them, including the request whose body was discarded.
TEST_F(HttpClientTest, ReusesOneConnectionForSequentialRequests) {
    server.script("GET", "/again", Reply::json(200, "{}"), HttpsServer::kForever);
    ASSERT_TRUE(send(request_to("/again")).answered());
    // A discarded body is still read to its end, so the connection stays usable.
    auto request = request_to("/again");
    request.discard_body = true;
    auto second = send(std::move(request));
    ASSERT_TRUE(second.answered());
    EXPECT_EQ(second.response->body_outcome, BodyOutcome::complete);
    EXPECT_TRUE(second.response->body.empty());
    ASSERT_TRUE(send(request_to("/again")).answered());

    auto seen = server.requests_to("/again");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].peer_port, seen[1].peer_port);
    EXPECT_EQ(seen[1].peer_port, seen[2].peer_port);
}

// Checks that bodies, content types, the Authorization value and extra headers reach the server
// byte for byte. It also checks that the client adds no Expect or Accept-Encoding header, and no
// Content-Type when the request has no body.
TEST_F(HttpClientTest, SendsBodiesHeadersAndAuthorizationAsGiven) {
    server.script("*", "/echo", Reply::empty(204), HttpsServer::kForever);

    auto form = request_to("/echo", "POST");
    form.body = HttpBody{"application/x-www-form-urlencoded", "grant_type=refresh_token&client_id=mireva-desktop"};
    form.authorization = "Bearer token-123";
    form.headers.add("X-Request", "one");
    ASSERT_TRUE(send(std::move(form)).answered());

    auto json = request_to("/echo", "PATCH");
    json.body = HttpBody{"application/json", R"({"a":1})"};
    ASSERT_TRUE(send(std::move(json)).answered());

    ASSERT_TRUE(send(request_to("/echo", "POST")).answered());  // no body at all
    ASSERT_TRUE(send(request_to("/echo", "DELETE")).answered());

    // Large enough that libcurl would ask "Expect: 100-continue" and wait for the server's go-ahead.
    auto large = request_to("/echo", "PUT");
    // 2 MiB of 'b' plus two quote characters, hence the 2 × 1024 × 1024 + 2 checked below.
    large.body = HttpBody{"application/json", "\"" + std::string(2 * 1024 * 1024, 'b') + "\""};
    ASSERT_TRUE(send(std::move(large)).answered());

    auto seen = server.requests_to("/echo");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "grant_type=refresh_token&client_id=mireva-desktop");
    EXPECT_EQ(*seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(*seen[0].header("Authorization"), "Bearer token-123");
    EXPECT_EQ(*seen[0].header("X-Request"), "one");
    EXPECT_EQ(seen[0].header("Expect"), nullptr);
    EXPECT_EQ(seen[0].header("Accept-Encoding"), nullptr);

    EXPECT_EQ(seen[1].method, "PATCH");
    EXPECT_EQ(seen[1].body, R"({"a":1})");
    EXPECT_EQ(*seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].header("Authorization"), nullptr);

    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_TRUE(seen[2].body.empty());
    EXPECT_EQ(seen[2].header("Content-Type"), nullptr);
    EXPECT_EQ(seen[3].method, "DELETE");
    EXPECT_EQ(seen[3].header("Content-Type"), nullptr);
    EXPECT_EQ(seen[4].method, "PUT");
    EXPECT_EQ(seen[4].body.size(), 2u * 1024 * 1024 + 2);
    EXPECT_EQ(seen[4].header("Expect"), nullptr);
}

// Lookups by header name ignore case, while values keep their bytes, including an invalid UTF-8
// tail. Repeats of one name in different case are collected by all() in arrival order. A reply
// without Content-Type yields no such header.
TEST_F(HttpClientTest, KeepsResponseHeaderValuesAsTheyCame) {
    Reply reply = Reply::text(200, "hi", "text/plain; charset=utf-8");
    reply.headers.push_back({"X-Raw", "caf\xC3\xA9\x80"});
    reply.headers.push_back({"Set-Thing", "first"});
    reply.headers.push_back({"set-thing", "second"});
    server.script("GET", "/headers", reply);
    auto outcome = send(request_to("/headers"));
    ASSERT_TRUE(outcome.answered());
    const auto& headers = outcome.response->headers;
    ASSERT_NE(headers.find("CONTENT-TYPE"), nullptr);
    EXPECT_EQ(*headers.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*headers.find("x-raw"), "caf\xC3\xA9\x80");
    EXPECT_EQ(headers.all("Set-Thing"), (std::vector<std::string_view>{"first", "second"}));

    server.script("GET", "/untyped", Reply::empty(200));
    auto untyped = send(request_to("/untyped"));
    ASSERT_TRUE(untyped.answered());
    EXPECT_FALSE(untyped.response->headers.contains("Content-Type"));
}

// Shows where the client draws the line between no answer and an interrupted body. With the 2 s
// request_timeout, a 10 s delay before the head gives timeout and no answer. A head followed by a
// stalled body is an answer whose body is interrupted. A connection dropped before the head, or a
// refused connect, gives no answer.
TEST_F(HttpClientTest, TellsMissingAnswersApartFromBrokenBodies) {
    auto impatient_options = shared_client_options();
    impatient_options.request_timeout = 2s;
    auto impatient = make_client(impatient_options);

    // No status within the time allowed: no answer at all.
    Reply slow = Reply::json(200, "{}");
    slow.delay = 10s;
    server.script("GET", "/slow", slow);
    auto timed_out = mireva::test::block_on(runtime, impatient->send(request_to("/slow")));
    EXPECT_FALSE(timed_out.answered());
    EXPECT_EQ(timed_out.error, TransportError::timeout);

    // The head came, the body did not: an answer whose body was interrupted.
    auto gate = std::make_shared<Gate>();
    Reply stalled = Reply::json(200, "{}");
    stalled.hold_after_head = gate;
    server.script("GET", "/stalled", stalled);
    // block_on returns once the 2 s timeout ends the stalled body. Only then is the gate released
    // so the server can finish.
    auto interrupted = mireva::test::block_on(runtime, impatient->send(request_to("/stalled")));
    gate->release();
    ASSERT_TRUE(interrupted.answered());
    EXPECT_EQ(interrupted.response->body_outcome, BodyOutcome::interrupted);

    // The connection closes before any answer.
    Reply dropped;
    dropped.drop_before_head = true;
    server.script("GET", "/dropped", dropped);
    EXPECT_FALSE(send(request_to("/dropped")).answered());

    // Nobody listens.
    const ClosedPort closed;
    // A port of 0 means ClosedPort could not set up its socket.
    ASSERT_NE(closed.port(), 0);
    auto refused = request_to("/x");
    refused.url = "https://127.0.0.1:" + std::to_string(closed.port()) + "/x";
    auto connect_outcome = send(std::move(refused));
    EXPECT_FALSE(connect_outcome.answered());
    EXPECT_EQ(connect_outcome.error, TransportError::connect);
}

// Each request is refused as invalid_request by the client itself. A request count of zero shows
// none reached the server. The cases are plain http, a CR LF inside a header value, a method
// containing a space and path, and a newline in the Authorization value.
TEST_F(HttpClientTest, RefusesPlainHttpAndRequestsThatCouldSmuggleHeaders) {
    auto plain = request_to("/x");
    plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    auto plain_outcome = send(std::move(plain));
    EXPECT_FALSE(plain_outcome.answered());
    EXPECT_EQ(plain_outcome.error, TransportError::invalid_request);

    auto smuggling = request_to("/x");
    smuggling.headers.add("X-Note", "a\r\nAuthorization: Bearer stolen");
    EXPECT_EQ(send(std::move(smuggling)).error, TransportError::invalid_request);

    auto bad_method = request_to("/x", "GET /other");
    EXPECT_EQ(send(std::move(bad_method)).error, TransportError::invalid_request);

    auto bad_token = request_to("/x");
    bad_token.authorization = "Bearer a\nb";
    EXPECT_EQ(send(std::move(bad_token)).error, TransportError::invalid_request);

    EXPECT_EQ(server.request_count(), 0u);
}

// The gate holds every reply before its head. wait_for_arrivals(3) can only succeed if all three
// requests are at the server at once, so the client must run them side by side rather than one
// after another.
TEST_F(HttpClientTest, RunsTransfersSideBySide) {
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::json(200, R"({"ok":true})");
    held.hold_before_head = gate;
    server.script("GET", "/together", held, 3);
    std::vector<std::future<HttpOutcome>> pending;
    for (int i = 0; i < 3; ++i) pending.push_back(send_later(request_to("/together")));
    // All three reach the server while none has been answered.
    EXPECT_TRUE(gate->wait_for_arrivals(3));
    gate->release();
    for (auto& each : pending) {
        ASSERT_EQ(each.wait_for(10s), std::future_status::ready);
        auto outcome = each.get();
        ASSERT_TRUE(outcome.answered());
        EXPECT_EQ(outcome.response->body, R"({"ok":true})");
    }
}

// The request is first confirmed to be at the server, then the fixture's only held client pointer
// is dropped. The pending send must end with shut_down rather than an answer, and the gate is
// released only afterwards.
TEST_F(HttpClientTest, DestroyingTheClientEndsPendingRequestsWithATransportFailure) {
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::json(200, "{}");
    held.hold_before_head = gate;
    server.script("GET", "/held", held);
    auto pending = send_later(request_to("/held"));
    ASSERT_TRUE(gate->wait_for_arrivals(1));
    client.reset();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto outcome = pending.get();
    gate->release();
    EXPECT_FALSE(outcome.answered());
    EXPECT_EQ(outcome.error, TransportError::shut_down);
}

}  // namespace
}  // namespace mireva::net
