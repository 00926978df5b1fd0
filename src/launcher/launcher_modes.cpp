/*
 * Switches the launcher's main window between docked modes and presented modes, and takes the
 * presented ones through a native launch presentation. set_launcher_mode applies a mode on the
 * main thread; for a presented mode this hides and places the window and parks a fresh record
 * holding a launch ticket. present_shell_window then begins the presentation, records its token,
 * attaches the window and parks the pending launch in that record, and launcher_ready takes it,
 * finishes it and marks the layout shown. Every step carries a revision and session epoch and
 * checks them under launcher_state.mutex, so a newer request or another session turns older steps
 * into no-ops. When presenting fails, a watchdog or the error path shows the window without
 * animation or, failing that, resets it.
 */
#include "launcher/launcher_modes.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "account/auth_service.hpp"
#include "handle/app.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/native_launcher.hpp"
#include "platform/log_bridge.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

constexpr const char* kAgentNeedsLauncherText = "Sign in and open the native launcher before opening an agent.";
constexpr const char* kAgentChangedText = "The launcher changed while opening the agent. Please try again.";
// Only the text logged as the watchdog's reason; the wait itself is app.launcher_watchdog_delay.
constexpr const char* kWatchdogReason = "it was still hidden after 12 seconds";

// Collapsed and expanded are the docked modes: they never get a ticket or a presentation, while
// every other mode is presented.
bool is_docked(LauncherMode mode) { return mode == LauncherMode::collapsed || mode == LauncherMode::expanded; }

// What a wait for a main-thread step turned into: the step's own answer, or the text of a post that failed
// or a step that ended without answering.
template <class T>
Result<T> answer_of(MainThreadAnswer<Result<T>> answer) {
    if (!answer.posted) return fail(kLauncherWindowUpdateText);
    if (!answer.value) return fail(kLauncherStateUnavailableText);
    return std::move(*answer.value);
}

// The shell window's pending launch, carried through a posted closure (closures are copied).
using SharedPending = std::shared_ptr<std::optional<PendingLaunch>>;

// Runs on the main thread between begin and attach. The layout lock and the parked lock are taken
// one after the other, never nested. token_recorded is set even when the token is none, so a
// recorded none differs from no token yet.
Result<void> record_shell_launch_token(App& app, std::optional<std::uint64_t> token, std::uint64_t revision) {
    {
        std::lock_guard lock(app.launcher_state.mutex);
        if (!app.launcher_state.layout.holds(revision, current_session_epoch(app))) return fail(kLauncherChangedText);
    }
    std::lock_guard lock(app.launcher_state.parked_mutex);
    auto& parked = app.launcher_state.parked;
    if (!parked || parked->generation != revision) return fail(kLauncherChangedText);
    parked->token_recorded = true;
    parked->token = token;
    return success();
}

// Takes the pending launch by value: on any failed check it is destroyed at return, and its
// destructor cancels the native presentation it still holds. Locks launcher_state.mutex before
// parked_mutex, the same order as take_shell_launch and mark_launcher_shown.
Result<void> park_shell_launch(App& app, PendingLaunch pending, std::uint64_t revision, std::uint64_t session_epoch) {
    std::lock_guard lock(app.launcher_state.mutex);
    auto& layout = app.launcher_state.layout;
    if (!pending.ticket().is_current(app) || layout.phase != LauncherPhase::presenting ||
        layout.generation != revision || layout.epoch != session_epoch) {
        return fail(kLauncherChangedText);
    }
    std::lock_guard parked_lock(app.launcher_state.parked_mutex);
    auto& parked = app.launcher_state.parked;
    if (!parked || parked->generation != revision) return fail(kLauncherChangedText);
    // Presenting becomes attached only here, so launcher_ready can take the launch only once the
    // window was attached and parked.
    layout.phase = LauncherPhase::attached;
    parked->pending = std::move(pending);
    return success();
}

// What launcher_ready takes: the parked pending launch, or none when the layout is already shown.
struct TakenShellLaunch {
    SharedPending pending;
    std::uint64_t session_epoch = 0;
};

Result<TakenShellLaunch> take_shell_launch(App& app, std::uint64_t revision) {
    const std::uint64_t epoch = current_session_epoch(app);
    std::lock_guard lock(app.launcher_state.mutex);
    auto& layout = app.launcher_state.layout;
    if (!layout.holds(revision, epoch)) {
        // The launcher has moved on from that layout (a newer layout or snapshot, a reset of the window, another
        // session): an out-of-date request, with nothing left to finish. A revision never asked for is refused.
        if (revision <= layout.highest_revision) return TakenShellLaunch{nullptr, epoch};
        return fail(kLauncherChangedText);
    }
    // A layout already shown, for example by the unanimated path, has nothing left to finish and
    // answers success without a launch.
    if (layout.phase == LauncherPhase::shown) return TakenShellLaunch{nullptr, epoch};
    // Only attached is taken: presenting means the park has not happened yet, finishing means an
    // earlier launcher_ready already took it.
    if (layout.phase != LauncherPhase::attached) return fail(kLauncherChangedText);
    if (!app.host.window_exists(kMainWindowLabel)) return fail(kLauncherWindowUnavailableText);
    std::lock_guard parked_lock(app.launcher_state.parked_mutex);
    auto& parked = app.launcher_state.parked;
    if (!parked || parked->generation != revision || !parked->pending) return fail(kLauncherChangedText);
    auto pending = std::make_shared<std::optional<PendingLaunch>>(std::move(parked->pending));
    // std::move leaves the optional engaged around an emptied record; the reset disengages it, so
    // a repeated take fails the check above.
    parked->pending.reset();
    // A second launcher_ready for this revision now fails at the attached check;
    // mark_launcher_shown completes the phase.
    layout.phase = LauncherPhase::finishing;
    return TakenShellLaunch{std::move(pending), epoch};
}

Result<void> mark_launcher_shown(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    std::optional<ParkedShellLaunch> dropped;
    {
        std::lock_guard lock(app.launcher_state.mutex);
        auto& layout = app.launcher_state.layout;
        if (current_session_epoch(app) != session_epoch || !layout.holds(revision, session_epoch)) {
            // take_shell_launch found this presentation finishing, so only the launcher moving on since (a newer
            // layout or snapshot, the window closed, another session) gets here: an out-of-date request, which
            // changes nothing. What is parked now is left to what moved on (a newer layout parks its own).
            return success();
        }
        // Another phase is left as it is, but the parked record is still dropped.
        if (layout.phase == LauncherPhase::finishing) {
            layout.phase = LauncherPhase::shown;
            layout.shown = true;
        }
        std::lock_guard parked_lock(app.launcher_state.parked_mutex);
        // The record leaves the field under both locks and is destroyed at return, after they are
        // released.
        dropped = std::exchange(app.launcher_state.parked, std::nullopt);
    }
    return success();
}

// First of the two main-thread steps of an unanimated show: claims a presentation still in flight
// for this revision and calls cancel_shell_launch before the show step runs. False leaves
// everything untouched.
bool claim_unanimated_show(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    {
        std::lock_guard lock(app.launcher_state.mutex);
        if (current_session_epoch(app) != session_epoch ||
            !app.launcher_state.layout.in_flight(revision, session_epoch)) {
            return false;
        }
    }
    cancel_shell_launch(app);
    return true;
}

// Holds launcher_state.mutex across the host calls. False, not a failure, when the layout moved
// on; the check is repeated after the show so only a presentation still in flight for this
// revision is marked shown.
Result<bool> show_main_without_animation(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    std::lock_guard lock(app.launcher_state.mutex);
    auto& layout = app.launcher_state.layout;
    if (current_session_epoch(app) != session_epoch || !layout.in_flight(revision, session_epoch)) return false;
    if (!app.host.window_exists(kMainWindowLabel)) return fail(kLauncherWindowUnavailableText);
    if (auto shown = show_and_focus_window(app.host, kMainWindowLabel); !shown) return shown.failure();
    if (!layout.in_flight(revision, session_epoch)) return false;
    layout.phase = LauncherPhase::shown;
    layout.shown = true;
    return true;
}

// Puts the window back behind the panel after its presentation failed. False when the launcher had already
// moved on from that presentation: a newer layout or snapshot took its place, the window was reset (the person
// closed it) or the session changed. It was called off on purpose then, which is nobody's failure.
bool reset_failed_presentation(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    {
        std::lock_guard lock(app.launcher_state.mutex);
        auto& layout = app.launcher_state.layout;
        if (!layout.in_flight(revision, session_epoch)) return false;
        layout.phase = LauncherPhase::none;
        layout.agent_epoch.reset();
        // An agent layout falls back to expanded, its agent epoch cleared with it.
        if (layout.mode == LauncherMode::agent) layout.mode = LauncherMode::expanded;
    }
    cancel_shell_launch(app);
    if (app.host.window_exists(kMainWindowLabel)) (void)app.host.hide_window(kMainWindowLabel);
    // A session change since the request still counts as called off, even though the reset ran.
    return current_session_epoch(app) == session_epoch;
}

// True unless the launcher had moved on from the presentation (see reset_failed_presentation); a step that
// could not run counts as this request's failure.
rt::Task<bool> abandon_launcher_presentation(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    auto step = run_on_main(
        app.host, [&app, revision, session_epoch] { return reset_failed_presentation(app, revision, session_epoch); });
    auto answer = co_await std::move(step);
    // Example: a post that failed gives true, so the caller answers with its own error.
    co_return !answer.posted || !answer.value || *answer.value;
}

// Steps 6 to 10 of a layout change: begin the presentation of the hidden main window, record its token,
// attach the window and park the pending launch until launcher_ready takes it.
rt::Task<Result<void>> present_shell_window(App& app, LauncherMode mode, std::uint64_t revision,
                                            std::uint64_t session_epoch, LaunchTicket ticket) {
    // The scope that goes into the placement key: the account key for an agent window, awaited
    // from the account service, otherwise the current API base URL.
    std::string scope;
    if (mode == LauncherMode::agent) {
        auto keying = account_key(*app.auth);
        auto key = co_await std::move(keying);
        if (!key) co_return key.failure();
        scope = std::move(*key);
    } else {
        scope = current_api_base_url(*app.auth).href();
    }
    auto beginning = begin_launch(app, std::string(kMainWindowLabel), shell_window_placement_key(mode, scope),
                                  launcher_mode_title(mode), std::move(ticket));
    auto begun = co_await std::move(beginning);
    if (!begun) co_return begun.failure();
    // Held through a shared pointer so the copied closures below share one record; if this task
    // ends with the launch still inside, it is destroyed here and its presentation cancelled.
    SharedPending pending = std::make_shared<std::optional<PendingLaunch>>(std::move(begun).value());

    // The token is copied out for the record; a pending launch without a token is recorded as
    // none.
    auto recording = run_on_main(app.host, [&app, token = (*pending)->token(), revision] {
        return record_shell_launch_token(app, token, revision);
    });
    auto recorded_answer = co_await std::move(recording);
    auto recorded = answer_of(std::move(recorded_answer));
    if (!recorded) co_return recorded;

    // Without a token the attach only checks the ticket.
    auto attaching = attach_launch(**pending, kMainWindowLabel);
    auto attached = co_await std::move(attaching);
    if (!attached) co_return attached;

    auto parking = run_on_main(app.host, [&app, pending, revision, session_epoch] {
        // An emptied holder means the launch was already moved out; that is treated as a changed
        // launcher.
        if (!*pending) return Result<void>(fail(kLauncherChangedText));
        // Moved out before parking: if park_shell_launch refuses it, the launch is destroyed
        // inside that call, on the main thread, and cancelled there.
        PendingLaunch parked = std::move(**pending);
        pending->reset();
        return park_shell_launch(app, std::move(parked), revision, session_epoch);
    });
    auto parked_answer = co_await std::move(parking);
    co_return answer_of(std::move(parked_answer));
}

}  // namespace

// Runs on the main thread. Answers a ticket only when a presented mode needs a new presentation;
// none means nothing more to do.
Result<std::optional<LaunchTicket>> apply_launcher_mode(App& app, LauncherMode mode, std::uint64_t revision,
                                                        std::uint64_t session_epoch) {
    using Done = std::optional<LaunchTicket>;
    // This check comes before the revision check, so even an out-of-date agent request fails with
    // this text when the native launcher is off.
    if (mode == LauncherMode::agent && !is_native_launcher_active(app)) return fail(kAgentNeedsLauncherText);
    if (current_session_epoch(app) != session_epoch) return fail(kLauncherChangedText);
    if (!app.host.window_exists(kMainWindowLabel)) return fail(kLauncherWindowUnavailableText);

    LauncherMode old_mode;
    LauncherPhase old_phase;
    {
        std::lock_guard lock(app.launcher_state.mutex);
        auto& layout = app.launcher_state.layout;
        old_mode = layout.mode;
        old_phase = layout.phase;
        // Revisions only move forward: a request at or below the highest one seen changes nothing.
        // An agent request then fails so its caller learns the agent did not open; any other mode
        // answers done. Example: with highest_revision 7, a request for 7 or 5 returns here.
        if (revision <= layout.highest_revision) {
            if (mode == LauncherMode::agent) return fail(kAgentChangedText);
            return Done();
        }
        // Mode and revision are recorded before any window call, so every later check against this
        // revision sees them.
        layout.mode = mode;
        layout.highest_revision = revision;
        layout.agent_epoch = mode == LauncherMode::agent ? std::optional<std::uint64_t>(session_epoch) : std::nullopt;
        if (is_docked(mode)) {
            layout.phase = LauncherPhase::none;
        } else {
            // A presented mode starts a new in-flight layout at presenting for this revision and
            // epoch.
            layout.generation = revision;
            layout.epoch = session_epoch;
            layout.phase = LauncherPhase::presenting;
        }
    }

    // Hidden: neither visible nor minimized (the host shows a minimized window as not visible).
    const bool hidden = !app.host.is_window_visible(kMainWindowLabel);
    const bool in_flight = old_phase == LauncherPhase::presenting || old_phase == LauncherPhase::attached ||
                           old_phase == LauncherPhase::finishing;
    // Example: account to account with the window visible and the old layout shown gives present
    // false and only a show and focus; the same request with the window hidden presents again.
    const bool present = !is_docked(mode) && (in_flight || old_mode != mode || hidden);

    // Runs for every accepted request, docked or presented, before the window is touched.
    cancel_shell_launch(app);

    if (is_docked(mode)) {
        if (auto stopped = stop_window_tracking(app.host, kMainWindowLabel); !stopped) return stopped.failure();
        // Docked: with the native launcher active the main window is hidden, otherwise it is
        // placed for the docked mode.
        if (is_native_launcher_active(app)) {
            if (!app.host.hide_window(kMainWindowLabel)) return fail("Could not hide the agent window");
        } else if (auto placed = place_launcher_window(app.host, kMainWindowLabel, mode); !placed) {
            return placed.failure();
        }
        return Done();
    }

    // The account mode hides the native launcher before its own window is presented.
    if (mode == LauncherMode::account) hide_native_launcher(app);

    if (present) {
        // Hidden before it is placed, so the presentation begins from a hidden window.
        if (!app.host.hide_window(kMainWindowLabel)) return fail("Could not prepare the Mireva window");
        if (auto stopped = stop_window_tracking(app.host, kMainWindowLabel); !stopped) return stopped.failure();
        if (auto placed = place_launcher_window(app.host, kMainWindowLabel, mode); !placed) return placed.failure();
        // The ticket goes stale once the launcher's generation counter advances or the session
        // epoch changes.
        LaunchTicket ticket = new_launch_ticket(app.launcher_state.launch_generation, session_epoch);
        std::optional<ParkedShellLaunch> replaced;
        {
            std::lock_guard lock(app.launcher_state.parked_mutex);
            // A fresh record with no token recorded replaces any earlier one; the replaced record
            // is destroyed at return, outside parked_mutex, and a pending launch it still held is
            // cancelled.
            replaced = std::exchange(app.launcher_state.parked, ParkedShellLaunch{});
            app.launcher_state.parked->ticket = ticket;
            app.launcher_state.parked->generation = revision;
        }
        return Done(std::move(ticket));
    }

    if (old_mode != mode) {
        if (auto stopped = stop_window_tracking(app.host, kMainWindowLabel); !stopped) return stopped.failure();
        if (auto placed = place_launcher_window(app.host, kMainWindowLabel, mode); !placed) return placed.failure();
    }
    // Not presented: the window is only shown and focused.
    if (auto shown = show_and_focus_window(app.host, kMainWindowLabel); !shown) return shown.failure();
    std::lock_guard lock(app.launcher_state.mutex);
    auto& layout = app.launcher_state.layout;
    // Marked shown only if no newer request replaced this layout while the lock was released.
    if (layout.phase == LauncherPhase::presenting && layout.generation == revision && layout.epoch == session_epoch) {
        layout.phase = LauncherPhase::shown;
        layout.shown = true;
    }
    return Done();
}

// True only when this call showed the window; false when the claim was refused, a post failed or
// the layout moved on before the show.
rt::Task<bool> show_launcher_window(App& app, std::uint64_t revision, std::uint64_t session_epoch, std::string reason) {
    auto claiming = run_on_main(
        app.host, [&app, revision, session_epoch] { return claim_unanimated_show(app, revision, session_epoch); });
    auto claimed = co_await std::move(claiming);
    if (!claimed.posted || !claimed.value || !*claimed.value) co_return false;

    auto showing = run_on_main(app.host, [&app, revision, session_epoch] {
        return show_main_without_animation(app, revision, session_epoch);
    });
    auto shown_answer = co_await std::move(showing);
    auto shown = answer_of(std::move(shown_answer));
    if (!shown) {
        log_to_native(1, "Could not show the window: " + shown.error());
        co_return false;
    }
    if (!*shown) co_return false;
    log_to_native(1, "Showed the window without its animation: " + reason);
    co_return true;
}

// Spawned for each presented request; once the layout is no longer in flight for this revision and
// epoch, the claim is refused and the watchdog does nothing.
rt::Task<void> launcher_watchdog(App& app, std::uint64_t revision, std::uint64_t session_epoch) {
    co_await rt::sleep_for(app.launcher_watchdog_delay);
    auto showing = show_launcher_window(app, revision, session_epoch, kWatchdogReason);
    (void)co_await std::move(showing);
}

// The epoch is read once here and carried through every step, so a session change while the
// command waits is caught by the steps' epoch checks.
rt::Task<CommandAnswer> set_launcher_mode(App& app, CommandContext<LauncherModeArgs> context) {
    const std::optional<LauncherMode> parsed = launcher_mode_from_text(context.args.mode);
    if (!parsed || !app.auth) co_return fail(kLauncherStateUnavailableText);
    const LauncherMode mode = *parsed;
    const std::uint64_t revision = context.args.revision;
    const std::uint64_t epoch = current_session_epoch(app);

    auto applying = run_on_main(
        app.host, [&app, mode, revision, epoch] { return apply_launcher_mode(app, mode, revision, epoch); });
    auto applied_answer = co_await std::move(applying);
    auto applied = answer_of(std::move(applied_answer));
    // A failed apply may have left this revision presenting; abandoning resets it, and the failure
    // is answered whatever the abandon returns.
    if (!applied) {
        auto abandoning = abandon_launcher_presentation(app, revision, epoch);
        (void)co_await std::move(abandoning);
        co_return applied.failure();
    }
    // Nothing to present: done, and no watchdog is started.
    if (!applied->has_value()) co_return nlohmann::ordered_json(nullptr);
    LaunchTicket ticket = std::move(**applied);

    log_to_native(0, std::string("Opening the ") + launcher_mode_log_name(mode) + " window");
    // Runs beside the presentation and shows the window unanimated if it is still in flight after
    // the delay.
    app.runtime.spawn(launcher_watchdog(app, revision, epoch));

    auto presenting = present_shell_window(app, mode, revision, epoch, std::move(ticket));
    auto presented = co_await std::move(presenting);
    if (presented) co_return nlohmann::ordered_json(nullptr);

    // A failed presentation is first rescued by an unanimated show, its error logged as the
    // reason.
    auto showing = show_launcher_window(app, revision, epoch, presented.error());
    const bool shown = co_await std::move(showing);
    if (shown) co_return nlohmann::ordered_json(nullptr);
    auto abandoning = abandon_launcher_presentation(app, revision, epoch);
    const bool own_failure = co_await std::move(abandoning);
    // The launcher moved on: the failure belonged to a request that was called off, so it is
    // answered as done.
    if (!own_failure) co_return nlohmann::ordered_json(nullptr);
    co_return presented.failure();
}

rt::Task<CommandAnswer> launcher_ready(App& app, CommandContext<LauncherRevisionArgs> context) {
    const std::uint64_t revision = context.args.revision;
    auto taking = run_on_main(app.host, [&app, revision] { return take_shell_launch(app, revision); });
    auto taken_answer = co_await std::move(taking);
    auto taken = answer_of(std::move(taken_answer));
    if (!taken) co_return taken.failure();
    // No launch was taken: an out-of-date revision or a layout already shown.
    if (!taken->pending) co_return nlohmann::ordered_json(nullptr);
    const std::uint64_t epoch = taken->session_epoch;
    SharedPending pending = taken->pending;

    auto finishing = finish_launch(**pending, kMainWindowLabel);
    auto finished = co_await std::move(finishing);
    // On success finish_launch cleared the token, so the holder's launch is later dropped without
    // a cancel.
    if (finished) {
        auto marking =
            run_on_main(app.host, [&app, revision, epoch] { return mark_launcher_shown(app, revision, epoch); });
        auto marked_answer = co_await std::move(marking);
        auto marked = answer_of(std::move(marked_answer));
        if (!marked) co_return marked.failure();
        co_return nlohmann::ordered_json(nullptr);
    }
    // The overlay goes before the window is shown without it.
    pending->reset();
    // As in set_launcher_mode, an unanimated show first, then a reset whose result decides whether
    // this failure is reported.
    auto showing = show_launcher_window(app, revision, epoch, finished.error());
    const bool shown = co_await std::move(showing);
    if (shown) co_return nlohmann::ordered_json(nullptr);
    auto abandoning = abandon_launcher_presentation(app, revision, epoch);
    const bool own_failure = co_await std::move(abandoning);
    // Called off because the launcher moved on: answered as done.
    if (!own_failure) co_return nlohmann::ordered_json(nullptr);
    co_return finished.failure();
}

}  // namespace mireva
