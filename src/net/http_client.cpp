/*
 * Runs HTTP requests on libcurl's multi interface, with one engine thread per client.
 * HttpClient::send wraps a request in a Transfer, queues it on the engine and waits on a one-shot
 * channel. The engine thread configures each transfer's easy handle, drives curl_multi_perform and
 * curl_multi_poll, and answers each transfer on its channel. Heads and bodies arrive through the
 * Transfer callbacks, which enforce the body cap and the caller's hooks. A process-wide registry
 * lets shut_down_all stop every live engine, and engines made after that start already stopped.
 */
#include "net/http_client.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "kernel/text.hpp"

namespace mireva::net {
namespace {

// RFC 9110 token characters: what a method or a field name may hold.
bool is_token(std::string_view text) {
    // An empty method or field name is not a token.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A field value must not be able to end the header line or the request head.
bool is_safe_field_value(std::string_view text) {
    // CR or LF would end the line, and NUL would cut the C string that libcurl is given.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Maps a libcurl result to the coarse error reported when no final response head arrived; every
// code not listed becomes other.
TransportError transport_error_of(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return TransportError::invalid_request;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return TransportError::connect;
        case CURLE_OPERATION_TIMEDOUT: return TransportError::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED: return TransportError::tls;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE: return TransportError::protocol;
        default: return TransportError::other;
    }
}

bool init_curl_once() {
    // A function-local static is initialised once, even with concurrent callers. A failed init is
    // remembered and never retried.
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

struct CurlListDeleter {
    void operator()(curl_slist* list) const {
        // The list may hold the Authorization line: wipe every entry before it goes back to the heap.
        for (auto* item = list; item; item = item->next) {
            // Only the characters up to the terminating NUL are wiped.
            if (item->data) OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
        }
        curl_slist_free_all(list);
    }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

bool append(CurlList& list, const std::string& line) {
    // curl_slist_append copies the text and, for a non-empty list, returns the same head. The old
    // owner is therefore released before the result is taken, so the list is not freed twice. On
    // failure the old list stays owned and unchanged.
    auto* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

}  // namespace

HttpClientOptions build_http_client(HttpClientOptions options) {
    // Only the user agent is set; every other option passes through as given.
    options.user_agent = std::string(kUserAgent);
    return options;
}

HttpClientOptions shared_client_options() {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.request_timeout = std::chrono::seconds(45);
    return build_http_client(std::move(options));
}

// Only the whole-request timeout is set, and this result does not pass through build_http_client.
HttpClientOptions storage_download_options() {
    HttpClientOptions options;
    options.request_timeout = std::chrono::seconds(30);
    return options;
}

Result<std::string> read_capped_body(HttpResponse&& response, std::size_t cap) {
    switch (response.body_outcome) {
        case BodyOutcome::complete:
            // The cap is checked again on a complete body. A cap smaller than the request's
            // body_cap still rejects, for example a 2 MB body against a 1 MB cap.
            if (response.body.size() > cap) return fail(std::string(kResponseTooLargeText));
            return std::move(response.body);
        case BodyOutcome::too_large_announced:
        case BodyOutcome::too_large: return fail(std::string(kResponseTooLargeText));
        case BodyOutcome::interrupted:
        // Interrupted and unread bodies both get the interrupted text.
        case BodyOutcome::not_read: break;
    }
    return fail(std::string(kResponseInterruptedText));
}

namespace {

// One request in flight: the easy handle with everything it points to, and the answer channel.
struct Transfer {
    // The request is owned for the whole transfer, because the body bytes given to
    // CURLOPT_POSTFIELDS are not copied by libcurl.
    HttpRequest request;
    rt::OneShot<HttpOutcome>::Sender reply;

    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::unique_ptr<CURL, EasyDeleter> easy;
    CurlList header_list;
    CurlList resolve_list;
    CurlList connect_list;

    // Filled on the engine thread while the answer arrives.
    ResponseHeadReader head_reader;
    HttpResponseHead head;
    bool head_done = false;              // the final (non-1xx) head is complete
    std::optional<BodyOutcome> stopped;  // set when the client itself ended the transfer
    std::string body;
    // The body bytes accepted so far, counted against request.body_cap.
    std::uint64_t received = 0;
    Utf8Checker utf8;  // fed only when the request asks for the check

    ~Transfer() {
        // Wipes the token in place before the string's storage is released.
        if (request.authorization) OPENSSL_cleanse(request.authorization->data(), request.authorization->size());
    }

    // These are libcurl's C callbacks; self is the Transfer passed as HEADERDATA or WRITEDATA.
    static size_t on_header(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
    }
    static size_t on_body(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->body_chunk(std::string_view(data, size * count));
    }

    size_t header_line(std::string_view line) {
        // Returning any count other than the line's size makes libcurl abort the transfer.
        // Returning 0 is how the cap and on_head stop it.
        const size_t accepted = line.size();
        if (head_done) return accepted;  // trailers after a chunked body
        // Lines feed the reader until a final head is complete. Interim 1xx heads give none and
        // are accepted.
        auto final_head = head_reader.line(line, request.method == "HEAD");
        if (!final_head) return accepted;
        head = std::move(*final_head);
        head_done = true;
        // A Content-Length above body_cap stops the transfer before any body is read.
        if (head.announced_length && *head.announced_length > request.body_cap) {
            stopped = BodyOutcome::too_large_announced;
            return 0;
        }
        if (request.on_head && !request.on_head(head)) {
            stopped = BodyOutcome::not_read;
            return 0;
        }
        // Space is reserved only when the body will be kept in memory.
        if (head.announced_length && !request.discard_body && !request.on_body)
            body.reserve(static_cast<size_t>(*head.announced_length));
        return accepted;
    }

    size_t body_chunk(std::string_view chunk) {
        // A body that arrives before the final head is refused, which aborts the transfer.
        if (!head_done) return 0;
        // This saturates at 0. With a cap of 100 and 80 bytes received, a 30-byte chunk exceeds
        // the 20 left and stops the transfer; that chunk is neither counted nor kept.
        const std::uint64_t left = request.body_cap > received ? request.body_cap - received : 0;
        if (chunk.size() > left) {
            stopped = BodyOutcome::too_large;
            return 0;
        }
        received += chunk.size();
        if (request.check_utf8) utf8.feed(chunk);
        if (request.on_body) {
            // A hook that returns false ends the transfer as interrupted.
            if (!request.on_body(chunk)) {
                stopped = BodyOutcome::interrupted;
                return 0;
            }
        } else if (!request.discard_body) {
            body.append(chunk);
        }
        return chunk.size();
    }

    HttpOutcome finish(CURLcode code) {
        HttpOutcome outcome;
        if (!head_done) {
            // Without a final head, a clean finish still counts as a protocol error, and any other
            // code is mapped by transport_error_of.
            outcome.error = code == CURLE_OK ? TransportError::protocol : transport_error_of(code);
            return outcome;
        }
        HttpResponse response;
        response.status = head.status;
        response.headers = std::move(head.headers);
        response.announced_length = head.announced_length;
        // A stop set by a callback wins over the code, which then only reports libcurl's side of
        // the abort.
        if (stopped) {
            response.body_outcome = *stopped;
        } else if (code == CURLE_OK) {
            response.body_outcome = BodyOutcome::complete;
            response.body = std::move(body);
            // body_is_utf8 is false whenever the check was not asked for.
            response.body_is_utf8 = request.check_utf8 && utf8.valid();
        } else {
            // A transfer that failed after the head keeps its status and headers, but no body.
            response.body_outcome = BodyOutcome::interrupted;
        }
        outcome.response = std::move(response);
        return outcome;
    }
};

}  // namespace

// The engine thread keeps its own reference, so a client released on that very thread (by a hook that
// held the last reference) cannot pull the engine out from under the running loop.
struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
    // The engine's own copy of the client's options; configure reads it for each transfer.
    HttpClientOptions options;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    // Filled by submit on any thread and drained by run, both under mutex.
    std::deque<std::unique_ptr<Transfer>> incoming;
    // Nothing in the engine clears this once it is set.
    bool stopping = false;

    // Used only on the engine thread. It is keyed by easy handle so that curl_multi_info_read
    // results find their Transfer.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

    explicit Engine(HttpClientOptions opts) : options(std::move(opts)) {}

    ~Engine() {
        // This runs only after the thread's reference is gone, so run no longer uses the multi
        // handle.
        if (multi) curl_multi_cleanup(multi);
    }

    bool start() {
        multi = curl_multi_init();
        if (!multi) return false;
        // The engine is enrolled before its thread starts, so an engine made after shut_down_all
        // sees stopping on its first loop pass.
        enroll();
        // The lock is held while the thread is assigned, so stop never reads the member in the
        // middle of that assignment.
        std::lock_guard lock(mutex);
        // The thread holds a shared reference, which keeps the engine alive until run returns.
        thread = std::thread([self = shared_from_this()] { self->run(); });
        return true;
    }

    // Every live engine of the process, so that quitting can end every transfer at once (`shut_down_all`).
    struct Registry {
        std::mutex mutex;
        std::vector<std::weak_ptr<Engine>> engines;
        bool closed = false;
    };
    static Registry& registry() {
        static Registry instance;
        return instance;
    }

    // Registers the engine; after `shut_down_all` an engine starts stopped, so its requests end at once.
    void enroll() {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        // Expired entries are pruned on each enroll, so the list does not keep growing with dead
        // engines.
        std::erase_if(all.engines, [](const std::weak_ptr<Engine>& engine) { return engine.expired(); });
        all.engines.push_back(weak_from_this());
        if (all.closed) {
            std::lock_guard own(mutex);
            stopping = true;
        }
    }

    // The thread is taken out under the lock, so the client's destructor and `shut_down_all` can both stop
    // the engine without joining it twice.
    void stop() {
        std::thread running;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            running = std::move(thread);
        }
        // Wakes curl_multi_poll so run sees stopping without waiting out its one-second timeout.
        curl_multi_wakeup(multi);
        // A second stop finds no thread and returns right after the wakeup.
        if (!running.joinable()) return;
        if (running.get_id() == std::this_thread::get_id()) {
            // The engine thread cannot join itself, so it is detached; its own reference keeps the
            // engine alive until run returns.
            running.detach();
        } else {
            running.join();
        }
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        // An engine that is already stopping answers shut_down at once instead of queueing the
        // transfer.
        if (transfer) {
            transfer->reply.send(HttpOutcome{std::nullopt, TransportError::shut_down});
            return;
        }
        // The wakeup is sent after the lock is released, and only when a transfer was queued.
        curl_multi_wakeup(multi);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> taken;
            bool stop_now = false;
            {
                std::lock_guard lock(mutex);
                // The queue is swapped out so that begin runs without the mutex held.
                taken.swap(incoming);
                stop_now = stopping;
            }
            for (auto& transfer : taken) {
                if (stop_now) {
                    // Transfers still queued when the stop arrived are answered shut_down and
                    // never started.
                    transfer->reply.send(HttpOutcome{std::nullopt, TransportError::shut_down});
                } else {
                    begin(std::move(transfer));
                }
            }
            if (stop_now) break;

            int running = 0;
            curl_multi_perform(multi, &running);
            collect_finished();
            // Sleeps up to 1000 ms, or until socket activity or curl_multi_wakeup.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Each transfer still running is taken off the multi handle before clearing the map frees
        // its easy handle.
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(multi, easy);
            transfer->reply.send(HttpOutcome{std::nullopt, TransportError::shut_down});
        }
        active.clear();
    }

    void collect_finished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            // Only DONE messages carry a result, and a handle that is not in active is skipped.
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            auto found = active.find(easy);
            if (found == active.end()) continue;
            auto transfer = std::move(found->second);
            active.erase(found);
            // The handle is removed from the multi handle before the Transfer and its easy handle
            // are destroyed at the end of the iteration.
            curl_multi_remove_handle(multi, easy);
            transfer->reply.send(transfer->finish(code));
        }
    }

    void begin(std::unique_ptr<Transfer> transfer) {
        // A request refused by configure never reaches the multi handle and is answered
        // invalid_request.
        if (!configure(*transfer)) {
            transfer->reply.send(HttpOutcome{std::nullopt, TransportError::invalid_request});
            return;
        }
        CURL* easy = transfer->easy.get();
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            transfer->reply.send(HttpOutcome{std::nullopt, TransportError::other});
            return;
        }
        active.emplace(easy, std::move(transfer));
    }

    bool configure(Transfer& transfer) {
        HttpRequest& request = transfer.request;
        // Everything that goes into the request line or a header is checked before any easy handle
        // is made.
        if (!is_token(request.method) || request.url.empty() || !is_safe_field_value(request.url)) return false;
        for (const auto& [name, value] : request.headers.entries()) {
            if (!is_token(name) || !is_safe_field_value(value)) return false;
        }
        if (request.authorization && !is_safe_field_value(*request.authorization)) return false;
        if (request.body && !is_safe_field_value(request.body->content_type)) return false;

        transfer.easy.reset(curl_easy_init());
        CURL* easy = transfer.easy.get();
        if (!easy) return false;
        bool ok = true;
        // Collects every setopt result; any one failure makes configure return false.
        auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };

        set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
        set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options.allow_plain_http ? "http,https" : "https"));
        set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
        set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        // A proxy's own CONNECT answer must never pass for the server's head.
        set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        // A zero or negative timeout sets nothing, so libcurl's own default stays.
        if (options.connect_timeout.count() > 0) {
            set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
        }
        if (options.request_timeout.count() > 0) {
            set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count())));
        }
        if (options.user_agent) set(curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent->c_str()));
        if (options.test_network) {
            const TestNetwork& test = *options.test_network;
            if (test.ca_file) set(curl_easy_setopt(easy, CURLOPT_CAINFO, test.ca_file->c_str()));
            for (const auto& mapping : test.hosts) {
                const std::string from = mapping.host + ":" + std::to_string(mapping.port) + ":";
                ok = ok && (mapping.connect_port == 0
                                ? append(transfer.resolve_list, from + mapping.address)
                                : append(transfer.connect_list,
                                         from + mapping.address + ":" + std::to_string(mapping.connect_port)));
            }
            // Each list is set only when it has entries.
            if (transfer.resolve_list) set(curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer.resolve_list.get()));
            if (transfer.connect_list) set(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer.connect_list.get()));
            set(curl_easy_setopt(easy, CURLOPT_NOPROXY, "*"));
        }

        set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
        set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));

        // A PUT with a body gets POSTFIELDS and then CUSTOMREQUEST "PUT". A DELETE without a body
        // gets HTTPGET plus CUSTOMREQUEST "DELETE". A GET with a body gets POSTFIELDS plus
        // CUSTOMREQUEST "GET".
        const std::string& method = request.method;
        if (method == "HEAD") {
            set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
        } else if (request.body || method == "POST" || method == "PUT" || method == "PATCH") {
            // The array is static so the pointer stays valid for the whole transfer, since libcurl
            // does not copy POSTFIELDS.
            static constexpr char kNoBytes[] = "";
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body ? request.body->bytes.size() : 0)));
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body ? request.body->bytes.data() : kNoBytes));
        } else {
            set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        }
        // A body would otherwise turn any method into a POST.
        if (method != "POST" && method != "HEAD" && (method != "GET" || request.body)) {
            set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
        }

        // libcurl would add a form Content-Type and "Expect: 100-continue" of its own; only what the caller
        // asked for goes out.
        ok = ok && append(transfer.header_list, "Expect:");
        // Without a body, "Content-Type:" with nothing after it removes the header that libcurl
        // would otherwise add.
        ok = ok && append(transfer.header_list,
                          request.body ? "Content-Type: " + request.body->content_type : std::string("Content-Type:"));
        for (const auto& [name, value] : request.headers.entries()) {
            // "Name:" alone would remove the field; "Name;" is how libcurl sends one with an empty value.
            ok = ok && append(transfer.header_list, value.empty() ? name + ";" : name + ": " + value);
        }
        if (request.authorization) {
            // libcurl copies the line into the list, so the local string is wiped right after.
            std::string line = "Authorization: " + *request.authorization;
            ok = ok && append(transfer.header_list, line);
            OPENSSL_cleanse(line.data(), line.size());
        }
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list.get()));
        // On false, begin answers invalid_request and drops the Transfer along with its
        // half-configured handle.
        return ok;
    }
};

// The client keeps its own copy of the options beside the engine's.
HttpClient::HttpClient(HttpClientOptions options, std::shared_ptr<Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

// Stops the engine thread: it joins it, or detaches it when the client is released on that very
// thread. Transfers still queued or running are answered shut_down.
HttpClient::~HttpClient() { engine_->stop(); }

// Marks the registry closed so engines made later start stopped, then stops each engine still
// alive outside the registry lock.
void HttpClient::shut_down_all() {
    std::vector<std::shared_ptr<Engine>> live;
    {
        Engine::Registry& all = Engine::registry();
        std::lock_guard lock(all.mutex);
        all.closed = true;
        for (const auto& engine : all.engines) {
            if (auto held = engine.lock()) live.push_back(std::move(held));
        }
    }
    for (const auto& engine : live) engine->stop();
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    // Fails whenever the global libcurl init failed, on this call or on an earlier one.
    if (!init_curl_once()) return fail("libcurl could not be initialised");
    auto engine = std::make_shared<Engine>(options);
    if (!engine->start()) return fail("libcurl could not start a transfer engine");
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(engine)));
}

rt::Task<HttpOutcome> HttpClient::send(HttpRequest request) {
    // channel.first sends and channel.second receives.
    auto channel = rt::OneShot<HttpOutcome>::make();
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->reply = std::move(channel.first);
    engine_->submit(std::move(transfer));
    auto receive = channel.second.recv();
    auto outcome = co_await std::move(receive);
    // A channel that yields nothing is reported as shut_down.
    if (!outcome) co_return HttpOutcome{std::nullopt, TransportError::shut_down};
    co_return std::move(*outcome);
}

}  // namespace mireva::net
