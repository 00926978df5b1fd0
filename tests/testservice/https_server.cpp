#include "testservice/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <openssl/ssl.h>

#include "testservice/test_ca.hpp"

namespace mireva::testservice {
namespace {

// The largest write per content-provider call: a 150 KiB body goes out as 64, 64 and 22 KiB at
// offsets 0, 65536 and 131072, and hold_mid_body is passed from the second call on.
constexpr std::size_t kPiece = 64 * 1024;
// How often sleeps and gate waits look at stopping_, so a stop frees them within about 20 ms.
constexpr auto kPollSlice = std::chrono::milliseconds(20);

// Why binding 127.0.0.1:port fails right now (0 when it would not): httplib answers a failed bind with false
// alone, so a socket of our own asks the kernel. SO_REUSEADDR as the server's own, and the socket never listens,
// so it leaves nothing behind.
int bind_error(std::uint16_t port) {
    // A probe that cannot even be created reports its errno, which is neither 0 nor EADDRINUSE, so
    // the caller throws.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return errno;
    int yes = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is read here, before close() can overwrite it.
    const int error = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(probe);
    return error;
}

// A fixed port (443 for a host name without one) is shared by every run of the tests on the machine, and the
// bind is what takes it. While another run holds it, nothing announces its release, so the bind is tried
// again every 50 ms for up to four minutes (longer than any one test holds it). Any other reason (a port
// below 1024 without root or the capability to bind it) does not go away by waiting: it is thrown at once.
int bind_fixed_port(httplib::SSLServer& server, std::uint16_t port) {
    // The four minutes count from the first attempt, not from each retry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (;;) {
        if (server.bind_to_port("127.0.0.1", port)) return port;
        const int error = bind_error(port);
        // 0 means the probe bound, so the other holder let go between the two tries; that is
        // retried like EADDRINUSE.
        if (error != EADDRINUSE && error != 0) {
            throw std::runtime_error("test service: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                     std::strerror(error));
        }
        // -1 makes the constructor throw "cannot listen".
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool iequal(std::string_view a, std::string_view b) {
    // The four-iterator std::equal also requires equal lengths; the cast to unsigned char keeps
    // std::tolower defined for bytes above 127.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Empty pieces are kept: "/api/x/" gives "", "api", "x", "", so a leading slash is an empty first
// segment and "/a" and "/a/" differ in length.
std::vector<std::string> split_segments(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        segments.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Captures go to a local map and reach params only on success, so a route that fails halfway
// leaves the request's params untouched.
bool match_route(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                 std::map<std::string, std::string>& params) {
    std::map<std::string, std::string> captured;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& want = pattern[i];
        if (want == "*" && i + 1 == pattern.size()) {
            if (path.size() <= i) return false;
            params = std::move(captured);
            return true;
        }
        if (i >= path.size()) return false;
        if (!want.empty() && want.front() == ':') {
            // An empty segment never fills ":name", so "/api//user" does not match
            // "/api/:id/user".
            if (path[i].empty()) return false;
            captured[want.substr(1)] = path[i];
        } else if (want != path[i]) {
            return false;
        }
    }
    // Every pattern segment matched, but a longer path still fails.
    if (pattern.size() != path.size()) return false;
    params = std::move(captured);
    return true;
}

// -1 for anything that is not a hex digit; form_decode then copies the '%' as it stands.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // The decoded byte is stored raw, so "%00" yields a NUL inside the string.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Waits for `duration`, or less when the server stops.
void interruptible_sleep(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) {
    auto until = std::chrono::steady_clock::now() + duration;
    // Each slice is at most kPollSlice and the last one is cut to the time that is left.
    while (!stopping.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPollSlice, until - std::chrono::steady_clock::now()));
    }
}

// The Content-Type fields of the reply being written on this server thread, for the last look at the
// headers before they go out.
thread_local std::optional<std::vector<Header>> tl_content_types;

}  // namespace

// Empty pieces from "&&" or a leading or trailing '&' are skipped, a piece without '=' gets an
// empty value and only the first '=' splits: "k=a=b&y" gives ("k", "a=b") and ("y", "").
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // "<=" lets a text ending in '&' reach its empty last piece, which is skipped and then ends
    // the loop.
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        auto piece = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(form_decode(piece), "");
            } else {
                pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
            }
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return pairs;
}

std::optional<std::string> single_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                        std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : pairs) {
        if (key != name) continue;
        // A second occurrence gives nullopt even when both values are equal; "name=" once gives an
        // engaged empty string.
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

void Gate::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    // pass() rechecks released_ in its loop, so waking every waiter is enough.
    changed_.notify_all();
}

bool Gate::wait_for_arrivals(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

std::size_t Gate::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

// Counting the arrival and notifying wakes wait_for_arrivals. A gate released earlier lets the
// request straight through.
void Gate::pass(const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    ++arrivals_;
    changed_.notify_all();
    while (!released_ && !stopping.load()) changed_.wait_for(lock, kPollSlice);
}

Reply Reply::json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.push_back({"Content-Type", "application/json"});
    return reply;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.push_back({"Content-Type", std::move(content_type)});
    return reply;
}

// No body and no Content-Type, only the Location.
Reply Reply::redirect(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.push_back({"Location", std::move(location)});
    return reply;
}

Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

// The status stays at the default 200; announce and close_after_body send it down the
// content-provider path.
Reply Reply::cut_short(std::string body, std::uint64_t announced) {
    Reply reply;
    reply.body = std::move(body);
    reply.announce = announced;
    reply.close_after_body = true;
    reply.headers.push_back({"Content-Type", "application/octet-stream"});
    return reply;
}

const std::string* RecordedRequest::header(std::string_view name) const {
    for (const auto& header : headers) {
        // The first header in recorded order whose name matches case-insensitively.
        if (iequal(header.name, name)) return &header.value;
    }
    return nullptr;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const Header& header) { return iequal(header.name, name); }));
}

HttpsServer::HttpsServer(Options options) : options_(std::move(options)) {
    certificates_ = options_.certificates ? options_.certificates
                                          : std::make_shared<const TestCertificates>(
                                                options_.host_names, std::vector<std::string>{"127.0.0.1"});
    server_ = std::make_unique<httplib::SSLServer>(certificates_->server_certificate(), certificates_->server_key());
    if (!server_->is_valid()) throw std::runtime_error("test service: TLS set-up failed");

    // 32 worker threads serve connections; a request held in a delay or at a gate keeps one of
    // them busy.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_->set_tcp_nodelay(true);  // the head and the body go out in separate writes
    server_->set_keep_alive_max_count(1000);
    server_->set_keep_alive_timeout(2);

    auto handle = [this](const httplib::Request& raw, httplib::Response& res) {
        // Cleared first so a request that returns early (a drop) leaves the post-routing handler
        // nothing to act on.
        tl_content_types.reset();
        ServiceRequest request;
        request.method = raw.method;
        request.target = raw.target;
        auto question = raw.target.find('?');
        request.path = raw.target.substr(0, question);
        // The query is set only when a '?' is present, so "/a?" gives an engaged empty query.
        if (question != std::string::npos) request.query = raw.target.substr(question + 1);
        request.host = raw.get_header_value("Host");
        for (const auto& [name, value] : raw.headers) {
            // httplib files the peer's and its own address among the headers; they were never sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            request.headers.push_back({name, value});
        }
        request.body = raw.body;
        request.peer_port = raw.remote_port;
        {
            std::lock_guard lock(mutex_);
            // Logged before dispatch, so wait_for_requests sees requests that are still delayed or
            // held.
            log_.push_back(request);
        }
        logged_.notify_all();

        // Shared because the provider lambdas below are kept by httplib after this call returns.
        auto reply = std::make_shared<Reply>(dispatch(request));
        // The order is delay, then the before-head gate, then the drop check; both waits end early
        // on stop.
        if (reply->delay.count() > 0) interruptible_sleep(reply->delay, stopping_);
        if (reply->hold_before_head) reply->hold_before_head->pass(stopping_);
        // Once stopping, every request is dropped too. Shutting the socket down both ways closes
        // the connection with no answer at all.
        if (reply->drop_before_head || stopping_.load()) {
            if (raw.ssl) ::shutdown(SSL_get_fd(raw.ssl), SHUT_RDWR);
            res.status = 500;
            return;
        }

        res.status = reply->status;
        if ((reply->status >= 100 && reply->status < 200) || reply->status == 204 || reply->status == 304) {
            // These answers end at their head. A body written after one is read by the client as the start of
            // the next answer on the same connection, which then fails for no reason of its own.
            reply->body.clear();
            reply->chunked = false;
            reply->announce.reset();
        }
        // Engaged even when empty, so the post-routing handler strips httplib's Content-Type from
        // replies that set none, such as Reply::empty.
        tl_content_types.emplace();
        for (const auto& header : reply->headers) {
            if (iequal(header.name, "Content-Type")) {
                tl_content_types->push_back(header);
            } else {
                res.headers.emplace(header.name, header.value);
            }
        }

        const bool needs_provider = reply->chunked || reply->announce || reply->close_after_body ||
                                    (reply->hold_after_head && !reply->body.empty()) || reply->hold_mid_body;
        // With no fault that shapes the body, it is sent whole with its own Content-Length.
        if (!needs_provider) {
            res.body = reply->body;
            return;
        }
        // Shared by the copies of the lambda so the after-head gate is passed only once, on the
        // first provider call.
        auto first = std::make_shared<bool>(true);
        auto wait_at_head = [this, reply, first] {
            if (*first && reply->hold_after_head) reply->hold_after_head->pass(stopping_);
            *first = false;
            return !stopping_.load();
        };
        // Past the first piece the body stalls at the gate, with the connection left open.
        auto wait_mid_body = [this, reply](std::size_t offset) {
            if (offset > 0 && reply->hold_mid_body) reply->hold_mid_body->pass(stopping_);
            return !stopping_.load();
        };
        if (reply->chunked) {
            res.set_chunked_content_provider(
                "", [reply, wait_at_head, wait_mid_body](std::size_t offset, httplib::DataSink& sink) {
                    if (!wait_at_head() || !wait_mid_body(offset)) return false;
                    if (offset < reply->body.size()) {
                        auto piece = std::min(kPiece, reply->body.size() - offset);
                        return sink.write(reply->body.data() + offset, piece);
                    }
                    // Ending without sink.done() leaves the chunked stream without its final
                    // chunk.
                    if (reply->close_after_body) return false;
                    sink.done();
                    return true;
                });
            return;
        }
        // cut_short("abc", 10) announces 10; the first call writes 3 bytes and then returns false
        // because close_after_body is set. Without that flag, the next call at offset 3 fails at
        // the check below.
        const std::uint64_t length = reply->announce.value_or(reply->body.size());
        res.set_content_provider(
            static_cast<std::size_t>(length), "",
            [reply, wait_at_head, wait_mid_body](std::size_t offset, std::size_t left, httplib::DataSink& sink) {
                if (!wait_at_head() || !wait_mid_body(offset)) return false;
                if (offset >= reply->body.size()) return false;  // announced more: cut short
                // Never more than the piece size, the rest of the body, or what httplib says is
                // left of the announced length.
                auto piece = std::min({kPiece, reply->body.size() - offset, left});
                if (!sink.write(reply->body.data() + offset, piece)) return false;
                return !(reply->close_after_body && offset + piece >= reply->body.size());
            });
    };
    // A regex that matches any path, newlines included, so routing is left entirely to dispatch.
    const std::string every_path = R"([\s\S]*)";
    server_->Get(every_path, handle);
    server_->Post(every_path, handle);
    server_->Put(every_path, handle);
    server_->Patch(every_path, handle);
    server_->Delete(every_path, handle);
    server_->Options(every_path, handle);

    // The headers go out exactly as the reply gives them: httplib's own guess at a Content-Type is dropped.
    server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // Taken out with exchange, so the next request on this thread starts without it.
        auto content_types = std::exchange(tl_content_types, std::nullopt);
        if (!content_types) return;
        // Every Content-Type is erased, including httplib's, before the reply's own are put back.
        for (auto it = res.headers.begin(); it != res.headers.end();) {
            it = iequal(it->first, "Content-Type") ? res.headers.erase(it) : std::next(it);
        }
        // The reply's Content-Type fields, in order, any number of them.
        for (auto& header : *content_types) res.headers.emplace(std::move(header.name), std::move(header.value));
    });

    // SO_REUSEADDR alone: httplib's default adds SO_REUSEPORT, with which a second test program on the machine
    // binds the same fixed port as well and the kernel deals the connections out between the two services.
    server_->set_socket_options([](auto sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Port 0 takes an ephemeral port; a fixed one is retried. Either failure comes back as a value
    // of 0 or less.
    int bound = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1") : bind_fixed_port(*server_, options_.port);
    if (bound <= 0) throw std::runtime_error("test service: cannot listen on 127.0.0.1");
    port_ = static_cast<std::uint16_t>(bound);
    // The accept loop runs on its own thread; the port is already bound, so clients may connect at
    // once.
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works on a running server.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!server_->is_running()) {
        // A throwing constructor gets no destructor call, and destroying a joinable std::thread
        // calls std::terminate, so the thread is joined here first.
        stop();
        throw std::runtime_error("test service: the listener did not start");
    }
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
    // Every call after the first only joins; httplib is stopped just once.
    if (stopping_.exchange(true)) {
        if (listener_.joinable()) listener_.join();
        return;
    }
    server_->stop();
    if (listener_.joinable()) listener_.join();
}

const std::string& HttpsServer::ca_file() const { return certificates_->ca_file(); }

std::string HttpsServer::base_url(std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + "/";
}

void HttpsServer::route(std::string method, std::string pattern, Handler handler) {
    auto segments = split_segments(pattern);
    std::lock_guard lock(mutex_);
    for (auto& existing : routes_) {
        // Patterns are compared by segment text, so "/a/:id" and "/a/:x" are two routes; at
        // dispatch the earlier one wins.
        if (existing.method == method && existing.segments == segments) {
            existing.handler = std::move(handler);
            return;
        }
    }
    routes_.push_back(Route{std::move(method), std::move(segments), std::move(handler)});
}

void HttpsServer::script(std::string method, std::string path, Reply reply, std::size_t times) {
    // Zero times is ignored; kForever never counts down.
    if (times == 0) return;
    std::lock_guard lock(mutex_);
    scripts_[{std::move(method), std::move(path)}].push_back(Script{std::move(reply), times});
}

void HttpsServer::clear_scripts() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
}

Reply HttpsServer::dispatch(ServiceRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // A script for the exact method wins over a "*" one. Both are looked up by the path before
        // '?', still percent-encoded.
        for (const auto& method : {request.method, std::string("*")}) {
            auto found = scripts_.find({method, request.path});
            if (found == scripts_.end() || found->second.empty()) continue;
            Script& next = found->second.front();
            // Copied before the entry may be popped. A kForever entry never leaves the front, so
            // later scripts for the same key are never reached.
            Reply reply = next.reply;
            if (next.remaining != kForever && --next.remaining == 0) found->second.pop_front();
            return reply;
        }
        auto segments = split_segments(request.path);
        // Routes are tried in order of registration and the first match wins; unlike scripts, a
        // route's method is compared exactly.
        for (const auto& route : routes_) {
            if (route.method == request.method && match_route(route.segments, segments, request.params)) {
                handler = route.handler;
                break;
            }
        }
    }
    // The handler runs outside the lock, so it may call route, script or the log accessors itself.
    if (!handler) return Reply::json(404, R"({"error":"not_found"})");
    try {
        return handler(request);
    } catch (const std::exception& error) {
        // Only std::exception is turned into a 500 text reply.
        return Reply::text(500, std::string("handler failed: ") + error.what());
    }
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers may read it while requests keep arriving.
    return log_;
}

std::vector<RecordedRequest> HttpsServer::requests_to(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : log_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

std::size_t HttpsServer::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

bool HttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

void HttpsServer::clear_log() {
    std::lock_guard lock(mutex_);
    // Later wait_for_requests calls count from zero again.
    log_.clear();
}

}  // namespace mireva::testservice
