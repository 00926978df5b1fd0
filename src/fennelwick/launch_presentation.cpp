/*
 * A ticket snapshots the shared launch counter and session epoch when it is made and gets its own
 * cancel flag; it stays current only while all three are unchanged. Each begin, attach and finish
 * step runs a closure on the main thread that rechecks the ticket, so a request that went stale
 * fails with kLaunchCancelledText. Finishing also shows the window. Beginning always yields a
 * PendingLaunch with no token.
 */
#include "fennelwick/launch_presentation.hpp"

#include <utility>

#include "account/auth_service.hpp"
#include "app/app.hpp"
#include "platform/main_thread.hpp"

namespace mireva {

LaunchTicket new_launch_ticket(const LaunchGeneration& counter, std::uint64_t session_epoch) {
    LaunchTicket ticket;
    ticket.counter = counter;
    // The flag is shared by the ticket's copies, so a cancel through one is seen by all of them.
    ticket.cancelled = std::make_shared<std::atomic<bool>>(false);
    // Advancing the shared counter afterwards makes this ticket, and every other ticket taken
    // before it, no longer current.
    ticket.generation = counter->load(std::memory_order_seq_cst);
    ticket.session_epoch = session_epoch;
    return ticket;
}

bool launch_ticket_current(const LaunchTicket& ticket, const AuthService& auth) {
    return auth.session_epoch() == ticket.session_epoch &&
           ticket.counter->load(std::memory_order_seq_cst) == ticket.generation &&
           !ticket.cancelled->load(std::memory_order_seq_cst);
}

namespace {

// What a main-thread step answers: nothing or a failure text.
using StepAnswer = std::optional<std::string>;

rt::Task<Result<void>> run_step(App& app, std::function<StepAnswer()> step) {
    auto running = run_on_main(app.host, std::move(step));
    auto answer = co_await std::move(running);
    // Three outcomes: never posted gives kPrepareWindowText, no value from the main thread counts
    // as cancelled, and a returned text becomes the failure.
    if (!answer.posted) co_return fail(kPrepareWindowText);
    if (!answer.value) co_return fail(kLaunchCancelledText);
    if (*answer.value) co_return fail(std::move(**answer.value));
    co_return success();
}

}  // namespace

rt::Task<Result<PendingLaunch>> begin_launch(App& app, std::string, std::string, LaunchTicket ticket) {
    std::shared_ptr<AuthService> auth = app.auth;
    auto checked = run_step(app, [auth, ticket]() -> StepAnswer {
        if (!auth || !launch_ticket_current(ticket, *auth)) return std::string(kLaunchCancelledText);
        return std::nullopt;
    });
    auto answer = co_await std::move(checked);
    if (!answer) co_return answer.failure();
    // The token stays empty, so callers have no presentation to cancel later.
    co_return PendingLaunch{std::nullopt, std::move(ticket)};
}

rt::Task<Result<void>> attach_launch(App& app, PendingLaunch& pending, std::string) {
    std::shared_ptr<AuthService> auth = app.auth;
    LaunchTicket ticket = pending.ticket;
    auto checked = run_step(app, [auth, ticket]() -> StepAnswer {
        if (!auth || !launch_ticket_current(ticket, *auth)) return std::string(kLaunchCancelledText);
        return std::nullopt;
    });
    auto answer = co_await std::move(checked);
    co_return answer;
}

rt::Task<Result<void>> finish_launch(App& app, PendingLaunch& pending, std::string label) {
    std::shared_ptr<AuthService> auth = app.auth;
    LaunchTicket ticket = pending.ticket;
    Host* host = &app.host;
    // show_window maps, de-iconifies, raises and focuses in one step.
    auto shown = run_step(app, [auth, ticket, host, label]() -> StepAnswer {
        if (!auth || !launch_ticket_current(ticket, *auth)) return std::string(kLaunchCancelledText);
        // Checked only after the ticket, so a stale launch never shows its window.
        if (!host->show_window(label)) return std::string(kShowWindowText);
        return std::nullopt;
    });
    auto answer = co_await std::move(shown);
    co_return answer;
}

void cancel_window_launch(App&, std::uint64_t) {}

void cancel_all_launches(App&) {}

}  // namespace mireva
