#pragma once
// The HTTPS client through which every request of the application leaves: libcurl with OpenSSL, one engine
// thread per client that drives all of its transfers on one multi handle (so connections are reused and no
// run-time worker ever blocks in curl), redirects never followed, and byte caps applied while the body is
// read. Nothing here logs a header, a token or a body.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/result.hpp"
#include "net/response_head.hpp"
#include "runtime/runtime.hpp"

namespace mireva::net {

inline constexpr std::string_view kUserAgent = "MirevaDesktop/0.1.2";

// The user-facing texts of a capped body read; callers with texts of their own map BodyOutcome themselves.
inline constexpr std::string_view kResponseTooLargeText = "The Mireva response is too large.";
inline constexpr std::string_view kResponseInterruptedText = "The Mireva response was interrupted. Please retry.";

struct HostMapping {
    std::string host;
    std::uint16_t port = 443;
    std::string address;  // numeric, e.g. "127.0.0.1"
    // Connect to this port of the address instead of `port` (0: the same), so a URL that names no port can
    // reach a service on an ephemeral one.
    std::uint16_t connect_port = 0;
};

// What only a test gives a client, in code: a private CA to trust instead of the system store, and host
// names mapped to local addresses. Connections of such a client also ignore any proxy of the environment.
// The application never sets this.
struct TestNetwork {
    std::optional<std::string> ca_file;
    std::vector<HostMapping> hosts;
};

struct HttpClientOptions {
    std::optional<std::string> user_agent;
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
    std::chrono::milliseconds request_timeout{0};  // the whole request, connect included; 0: none
    bool allow_plain_http = false;                 // nothing in the application allows it
    std::optional<TestNetwork> test_network;
};

// The same configuration with the application's user agent on every request.
HttpClientOptions build_http_client(HttpClientOptions options);
// The shared client of the account service and the API proxy: connect within 10 s, 45 s for the whole
// request, the user agent.
HttpClientOptions shared_client_options();
// The one-off storage download: 30 s for the whole request, no user agent.
HttpClientOptions storage_download_options();

struct HttpBody {
    std::string content_type;
    std::string bytes;
};

enum class BodyOutcome {
    complete,             // every byte arrived and fit the cap (a body of exactly the cap fits)
    too_large_announced,  // the announced length exceeded the cap; nothing was read
    too_large,            // a chunk would have passed the cap; reading stopped there
    interrupted,          // the connection failed or timed out after the head, or fewer bytes came than announced
    not_read,             // the head hook stopped the transfer before the body
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::optional<std::uint64_t> announced_length;
    std::string body;  // empty unless complete (or discarded by request)
    BodyOutcome body_outcome = BodyOutcome::complete;
    // With HttpRequest::check_utf8: whether every body byte that arrived is UTF-8, with no sequence cut off.
    bool body_is_utf8 = false;
};

// Why no answer came at all.
enum class TransportError {
    none,
    invalid_request,  // the request could not be formed (URL, method or header text)
    connect,          // name resolution or connection refused
    tls,              // handshake failed or the certificate was refused
    timeout,          // no status line within the time allowed
    protocol,         // the server's answer could not be read as HTTP
    shut_down,        // the client was destroyed while the request was pending
    other,
};

struct HttpOutcome {
    std::optional<HttpResponse> response;  // none: no answer at all
    TransportError error = TransportError::none;

    bool answered() const { return response.has_value(); }
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent as the Authorization header; never logged, wiped from memory once the transfer ends.
    std::optional<std::string> authorization;
    // A body with its Content-Type; without one, no Content-Type is sent either.
    std::optional<HttpBody> body;
    // The most body bytes accepted.
    std::size_t body_cap = 262144;
    // Read the body only to keep the connection reusable; the response then carries no body bytes.
    bool discard_body = false;
    // Check that the body is UTF-8 while it arrives (HttpResponse::body_is_utf8): on the engine thread, piece
    // by piece while each is still in the processor's cache, instead of reading the whole body again after.
    bool check_utf8 = false;
    // Called on the client's engine thread once the final status and headers have arrived, before any body
    // byte is read; answering false stops the transfer (the response then reports BodyOutcome::not_read).
    // It must return quickly and must not wait for anything.
    std::function<bool(const HttpResponseHead&)> on_head;
    // When set, each run of body bytes goes here, in order, instead of into the response (whose body then
    // stays empty); called on the engine thread after on_head, under the same cap. Answering false stops
    // the transfer, which then reports BodyOutcome::interrupted. A sink that blocks holds up only the other
    // transfers of its own client.
    std::function<bool(std::string_view)> on_body;
};

class HttpClient {
public:
    // Starts the client's engine thread; fails when libcurl cannot be set up.
    static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

    // Completes every pending request with TransportError::shut_down and joins the engine thread. Destroy
    // a client before the run time whose tasks await it.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Quitting: ends every transfer of every client of the process with TransportError::shut_down and joins
    // their engine threads; a client created afterwards ends each of its requests the same way at once.
    // Called once the main loop has ended, before the run time is drained.
    static void shut_down_all();

    // Sends the request and resumes the calling task when the transfer has ended.
    rt::Task<HttpOutcome> send(HttpRequest request);

    const HttpClientOptions& options() const { return options_; }

private:
    struct Engine;
    HttpClient(HttpClientOptions options, std::shared_ptr<Engine> engine);

    HttpClientOptions options_;
    std::shared_ptr<Engine> engine_;
};

// The body of a response read under a cap: the bytes, or "The Mireva response is too large." (announced
// or read past the cap) or "The Mireva response was interrupted. Please retry." (read failed or stopped).
Result<std::string> read_capped_body(HttpResponse&& response, std::size_t cap);

}  // namespace mireva::net
