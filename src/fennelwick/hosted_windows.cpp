/*
 * Ends the windows of sessions that were left, reacts to a hosted window closing, serves the
 * private `fennelwick` scheme and runs the guest commands. Every path starts from the
 * FennelwickHost registry keyed by window label: scheme requests and guest commands fetch the
 * caller's entry through hosted_window_access, then check its session epoch or account before
 * answering. The registry changes only under the host mutex, while cancelling tickets, answering
 * start signals and closing windows happen after the lock is released. Window closes are posted to
 * the main thread.
 */
#include "fennelwick/hosted_windows.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/auth_service.hpp"
#include "agents/agent_window_guards.hpp"
#include "agents/agent_windows.hpp"
#include "api/api_proxy.hpp"
#include "api/guest_routes.hpp"
#include "commands/guards.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "fennelwick/hosted_window_guards.hpp"
#include "fennelwick/open_fennelwick.hpp"
#include "handle/app.hpp"
#include "platform/embedded_assets.hpp"

namespace mireva {

// Entries are moved out under the lock, so cancellation, start signals and presentation cancels
// run without holding it.
void revoke_all_hosted_windows(App& app, std::uint64_t left_epoch) {
    std::vector<std::string> labels;
    std::vector<HostedWindow> taken;
    if (app.fennelwick) {
        // Only the sessions that were left: a late follow-up of an old epoch must not end (and lose the
        // unsaved state of) a window the current session opened. Tickets of the left session are stale
        // by their epoch already, so the shared launch counter is not advanced here.
        std::lock_guard lock(app.fennelwick->mutex);
        auto& windows = app.fennelwick->windows;
        for (auto it = windows.begin(); it != windows.end();) {
            // Entries of `left_epoch` and earlier go: with `left_epoch` 4, epochs 3 and 4 are
            // removed and epoch 5 stays.
            if (it->second.session_epoch > left_epoch) {
                ++it;
                continue;
            }
            labels.push_back(it->first);
            taken.push_back(std::move(it->second));
            it = windows.erase(it);
        }
    }
    for (auto& window : taken) {
        // The flag is shared by every copy of the ticket, so each main-thread launch step still
        // running for this window sees it as no longer current.
        window.ticket.cancelled->store(true, std::memory_order_seq_cst);
        // Answering false wakes an open that is still waiting on this window's start signal.
        if (window.start) (void)signal_guest_start(*window.start, false);
        // Only these windows' presentations: the native layer's cancel-all would also end one that the
        // current session is running (a mini-app opening, the main window's layout).
        if (window.launch_token) cancel_window_launch(app, *window.launch_token);
    }
    {
        std::lock_guard lock(app.agent_windows.mutex);
        auto& windows = app.agent_windows.windows;
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->second.session_epoch > left_epoch) {
                ++it;
                continue;
            }
            labels.push_back(it->first);
            // Agent entries carry no ticket or start signal here: they are only erased and their
            // windows closed below.
            it = windows.erase(it);
        }
    }
    // No main-thread post when nothing was removed.
    if (labels.empty()) return;
    Host* host = &app.host;
    (void)host->post_to_main([host, labels] {
        for (const auto& label : labels) {
            // A window may not exist: its entry is registered before the package arrives and the
            // window is made, or the window closed already.
            if (host->window_exists(label)) (void)host->close_window(label);
        }
    });
}

void on_hosted_window_event(App& app, const std::string& label, WindowEvent event) {
    // Only closing and destruction matter; every other event, or a missing host, is ignored.
    if ((event != WindowEvent::close_requested && event != WindowEvent::destroyed) || !app.fennelwick) return;
    std::optional<LaunchTicket> ticket;
    std::optional<std::uint64_t> token;
    {
        std::lock_guard lock(app.fennelwick->mutex);
        auto it = app.fennelwick->windows.find(label);
        if (it == app.fennelwick->windows.end()) return;  // closed before, or revoked: nothing left to end
        // Copies are taken under the lock so that cancelling runs unlocked.
        ticket = it->second.ticket;
        token = it->second.launch_token;
    }
    ticket->cancel();
    if (token) cancel_window_launch(app, *token);
    // Looks the label up again; if a revocation removed the entry meanwhile, this does nothing
    // more.
    forget_hosted_window(*app.fennelwick, label);
}

// ---------------------------------------------------------------------------------------------------------
// The private scheme.

const std::string& guest_page_html() {
    // Built once on first use; its relative `./guest.js` resolves to the same window's
    // `fennelwick` origin and is served below.
    static const std::string page =
        "<!doctype html>\n"
        "<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\"><title>Mireva Fennelwick</title>\n"
        "<style>html,body{margin:0;min-height:100%;background:#12151b;color:#edf0f7;font:15px "
        "system-ui,sans-serif}.loading{padding:32px}.skeleton{height:32px;margin-bottom:16px;border-radius:8px;"
        "background:rgba(255,255,255,.1)}.skeleton:last-child{height:65vh}#guest-error{padding:32px;white-space:"
        "pre-wrap}</style></head>\n"
        "<body><div id=\"fennelwick-preview-root\"><div class=\"loading\" aria-label=\"Loading Fennelwick\"><div "
        "class=\"skeleton\"></div><div class=\"skeleton\"></div></div></div><script type=\"module\" "
        "src=\"./guest.js\"></script></body></html>";
    return page;
}

// The page reaches the core through script messages, which no policy governs, so connect-src names no
// local IPC origin at all; only external HTTPS remains, which the guest script filters further.
const std::string& guest_content_security_policy() {
    // `'self'` is the window's own `fennelwick` origin, so scripts come only from this scheme's
    // handler.
    static const std::string policy =
        "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self' data: blob: https:; "
        "font-src 'self' data: https:; media-src blob: https:; connect-src https:; frame-src 'none'; "
        "object-src 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

namespace {

// Failure answers carry no policy and are never cached.
SchemeResponse failure_answer(int status) {
    SchemeResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.headers = {{"Cache-Control", "no-store"}};
    response.body = "Fennelwick resource unavailable";
    return response;
}

// Every successful answer carries the same policy and headers, so `runtime.mjs` and `user.mjs` get
// the same rules as the page.
SchemeResponse served(std::string content_type, std::string body) {
    SchemeResponse response;
    response.status = 200;
    response.content_type = std::move(content_type);
    // The host writes the Content-Type header first from `content_type`.
    response.headers = {{"Content-Security-Policy", guest_content_security_policy()},
                        {"Access-Control-Allow-Origin", "*"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"}};
    response.body = std::move(body);
    return response;
}

constexpr const char* kJavaScript = "application/javascript; charset=utf-8";

}  // namespace

void serve_fennelwick_resource(App& app, SchemeRequest request, SchemeResponder respond) {
    // A request that names no webview cannot be tied to a window and is refused.
    if (!app.fennelwick || !request.webview_label) return respond(failure_answer(403));
    auto window = hosted_window_access(*app.fennelwick, *request.webview_label);
    // Also refuses an open still waiting for its package, since hosted_window_access fails while
    // the entry has none.
    if (!window) return respond(failure_answer(403));
    // A window opened under epoch 3 is refused once the session is at epoch 4, even before
    // revocation removes its entry.
    if (!app.auth || app.auth->session_epoch() != window->session_epoch) return respond(failure_answer(403));
    // Access is checked before method and query, so an unknown window always gets 403 rather than
    // 400.
    if (request.method != "GET") return respond(failure_answer(400));
    // Checks the raw URI, so even a bare "?" with an empty query is rejected.
    if (request.uri.find('?') != std::string::npos) return respond(failure_answer(400));
    if (request.path == "/index.html") return respond(served("text/html; charset=utf-8", guest_page_html()));
    if (request.path == "/guest.js") {
        auto script = asset_by_name("guest.js");
        if (!script) return respond(failure_answer(404));
        return respond(served(kJavaScript, std::move(*script)));
    }
    // The package is present: hosted_window_access only returns entries that have one.
    if (request.path == "/runtime.mjs") return respond(served(kJavaScript, window->package->runtime));
    if (request.path == "/user.mjs") return respond(served(kJavaScript, window->package->module));
    respond(failure_answer(404));
}

// ---------------------------------------------------------------------------------------------------------
// The guest commands.

namespace {

// The caller's entry, confirmed for the account and session it was opened under.
rt::Task<Result<HostedWindow>> guest_prologue(App& app, const WebviewRef& caller) {
    // Local copies keep the host and auth service alive across the await, even if the App's
    // pointers change meanwhile.
    std::shared_ptr<FennelwickHost> host = app.fennelwick;
    std::shared_ptr<AuthService> auth = app.auth;
    if (!host) co_return fail(kFennelwickHostUnavailableText);
    auto window = hosted_window_access(*host, caller.label);
    if (!window) co_return window.failure();
    if (!auth) co_return sign_in_required();
    // Confirms that the current account key still equals the package's scope and that the session
    // epoch is unchanged.
    auto confirming = ensure_same_account(*auth, window->package->scope, window->session_epoch);
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return confirmed.failure();
    // Returns the entry copied before the await; callers that need it still registered look it up
    // again.
    co_return std::move(window.value());
}

rt::Task<CommandAnswer> fennelwick_bootstrap(App& app, CommandContext<NoArgs> context) {
    auto checking = guest_prologue(app, context.caller);
    auto window = co_await std::move(checking);
    if (!window) co_return window.failure();
    const CachedPackage& package = *window->package;
    co_return nlohmann::ordered_json{{"fennelwickId", package.fennelwick_id},
                                     {"buildKey", package.build_key},
                                     {"runtimeVersion", package.runtime_version}};
}

rt::Task<CommandAnswer> fennelwick_request(App& app, CommandContext<GuestRequestArgs> context) {
    auto checking = guest_prologue(app, context.caller);
    auto window = co_await std::move(checking);
    if (!window) co_return window.failure();
    // The request is checked against this mini-app's id before anything is sent.
    auto allowed = check_guest_request(context.args.request, window->package->fennelwick_id);
    if (!allowed) co_return allowed.failure();
    std::shared_ptr<AuthService> auth = app.auth;
    // Proxied under the window's epoch, not the current one.
    auto requesting = proxy_cloud_request(*auth, std::move(context.args.request), window->session_epoch);
    auto answer = co_await std::move(requesting);
    if (!answer) co_return answer.failure();
    // After the answer arrives, the account and the window's registration are checked again, so a
    // window revoked or switched account mid-request gets no data.
    auto rechecking = ensure_same_account(*auth, window->package->scope, window->session_epoch);
    auto rechecked = co_await std::move(rechecking);
    if (!rechecked) co_return rechecked.failure();
    auto still = hosted_window_access(*app.fennelwick, context.caller.label);
    if (!still) co_return still.failure();
    co_return api_response_json(*answer);
}

rt::Task<CommandAnswer> fennelwick_ready(App& app, CommandContext<GuestReadyArgs> context) {
    auto checking = guest_prologue(app, context.caller);
    auto first = co_await std::move(checking);
    if (!first) co_return first.failure();
    // Looked up again because the prologue's await may have outlasted the entry.
    auto window = hosted_window_access(*app.fennelwick, context.caller.label);
    if (!window) co_return window.failure();
    // Refused if the ticket was cancelled or the launch counter moved since the open began.
    if (!window->ticket.is_current(app) || app.auth->session_epoch() != window->session_epoch) {
        co_return fail(kLaunchCancelledText);
    }
    // The start signal is one-shot: a repeated ready call finds no sender and still succeeds
    // without effect.
    auto signalled = signal_guest_start(*window->start, context.args.ready);
    if (!signalled) co_return signalled.failure();
    co_return nullptr;
}

}  // namespace

// The open and list commands use shell guards; the three guest commands are reachable only from a
// registered hosted window.
std::vector<CommandSpec> hosted_window_commands() {
    return {
        task_command<OpenFennelwickArgs>("open_fennelwick", main_shell_guard, open_fennelwick),
        task_command<FennelwickEpochArgs>("list_fennelwick_windows", shell_or_agent_epoch_guard,
                                          list_fennelwick_windows),
        task_command<NoArgs>("fennelwick_bootstrap", hosted_window_guard, fennelwick_bootstrap),
        task_command<GuestRequestArgs>("fennelwick_request", hosted_window_guard, fennelwick_request),
        task_command<GuestReadyArgs>("fennelwick_ready", hosted_window_guard, fennelwick_ready),
    };
}

}  // namespace mireva
