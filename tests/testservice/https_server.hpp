#pragma once
// The transport of the local HTTPS test service: TLS on 127.0.0.1 with a certificate of its own test CA,
// an ephemeral port, routes registered as handler lambdas, faults scripted per route, hold gates and a log
// of every request. See README.md in this folder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace mireva::testservice {

class TestCertificates;

struct Header {
    std::string name;
    std::string value;
};

// A point where a request waits until the test releases it. One gate can hold any number of requests;
// once released it lets every later request through at once.
class Gate {
public:
    void release();
    // Waits until at least `count` requests have reached the gate; false on time-out.
    bool wait_for_arrivals(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t arrivals() const;

private:
    friend class HttpsServer;
    // Returns when released or when the server stops.
    void pass(const std::atomic<bool>& stopping);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrivals_ = 0;
    bool released_ = false;
};

// What the service answers. The body goes out with a Content-Length unless `chunked`; the faults below
// shape how (and whether) it arrives.
struct Reply {
    int status = 200;
    std::vector<Header> headers;  // sent exactly (no Content-Type unless given here)
    std::string body;

    bool chunked = false;                    // Transfer-Encoding: chunked, no Content-Length
    std::optional<std::uint64_t> announce;   // a Content-Length other than the body's size
    bool close_after_body = false;           // close the connection after the body bytes (a body cut short)
    bool drop_before_head = false;           // close the connection without any answer
    std::chrono::milliseconds delay{0};      // wait before the status line
    std::shared_ptr<Gate> hold_before_head;  // wait at this gate before the status line
    std::shared_ptr<Gate> hold_after_head;   // send status and headers, then wait here before the body
    std::shared_ptr<Gate> hold_mid_body;     // send the body's first piece (64 KiB at most), then wait here

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static Reply redirect(std::string location, int status = 302);
    static Reply empty(int status);
    // Announces `announced` bytes, sends `body` (shorter) and closes the connection.
    static Reply cut_short(std::string body, std::uint64_t announced);

    Reply& with_header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

struct RecordedRequest {
    std::string method;
    std::string target;                // the request target exactly as sent
    std::string path;                  // the target before '?', still percent-encoded
    std::optional<std::string> query;  // the raw text after '?'
    std::string host;                  // the Host header
    std::vector<Header> headers;
    std::string body;
    int peer_port = 0;  // the client's port: equal ports mean one reused connection

    // The first value of a header (names without regard to ASCII case), or nullptr.
    const std::string* header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

struct ServiceRequest : RecordedRequest {
    std::map<std::string, std::string> params;  // ":name" segments of the route pattern
};

using Handler = std::function<Reply(const ServiceRequest&)>;

// application/x-www-form-urlencoded pairs ('+' is a blank, %XX decoded), in order. Also reads queries.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);
// The value of the only occurrence of `name`; nullopt when it is missing or repeated.
std::optional<std::string> single_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                        std::string_view name);

class HttpsServer {
public:
    static constexpr std::size_t kForever = static_cast<std::size_t>(-1);

    struct Options {
        std::vector<std::string> host_names{"api.test", "api2.test", "storage.test", "localhost"};
        std::uint16_t port = 0;  // 0: an ephemeral port
        // Another server's CA and certificate, so one client trusting one CA reaches both (two deployments
        // of the service, each on its own port with its own accounts). A fresh CA when empty.
        std::shared_ptr<const TestCertificates> certificates;
    };

    explicit HttpsServer(Options options);
    HttpsServer() : HttpsServer(Options{}) {}
    virtual ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_file() const;
    std::shared_ptr<const TestCertificates> certificates() const { return certificates_; }
    const std::vector<std::string>& host_names() const { return options_.host_names; }
    // "https://<host>:<port>/"
    std::string base_url(std::string_view host = "api.test") const;

    // Registers a handler for a method and a path pattern. Patterns are matched segment by segment: a
    // segment ":name" matches any non-empty segment and is captured into ServiceRequest::params, a last
    // segment "*" matches one or more further segments. The query never takes part. A later route for the
    // same method and pattern replaces the earlier one.
    void route(std::string method, std::string pattern, Handler handler);

    // Answers the next `times` requests for exactly this method ("*" for any) and path with `reply`
    // instead of the route. Scripts for one route are served in the order they were given.
    void script(std::string method, std::string path, Reply reply, std::size_t times = 1);
    void clear_scripts();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have been logged; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear_log();

    // Stops listening, lets every held request go and joins the server threads. Idempotent.
    void stop();

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    struct Script {
        Reply reply;
        std::size_t remaining;
    };

    Reply dispatch(ServiceRequest& request);

    Options options_;
    std::shared_ptr<const TestCertificates> certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<Route> routes_;
    std::map<std::pair<std::string, std::string>, std::deque<Script>> scripts_;
    std::vector<RecordedRequest> log_;

    std::atomic<bool> stopping_{false};
};

}  // namespace mireva::testservice
