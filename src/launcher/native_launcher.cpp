/*
 * Carries launcher snapshots from the main page to the native panel and filters the panel's
 * actions back to the page. `sync_native_launcher` checks an update, confirms the signed-in
 * profile belongs to the update's session epoch, encodes it and runs
 * `apply_native_launcher_update` on the main thread. That step stores the snapshot, pulls the main
 * window's layout back to expanded unless an agent layout of this session is open, hands the JSON
 * to the panel and hides the main window. Panel actions enter through the C callback, are checked
 * against the held snapshot and are emitted as `native-launcher-action`. The native-launcher mutex
 * is always taken before the launcher-state mutex.
 */
#include "launcher/native_launcher.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "account/auth_service.hpp"
#include "account/auth_session.hpp"
#include "handle/app.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/launcher_window.hpp"
#include "launcher/native_launcher_state.hpp"
#include "mireva_native.h"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

constexpr const char* kAccountChangedText = "The account or workspace changed.";
constexpr const char* kNativeLauncherUnavailableText = "Native launcher unavailable";

void emit_native_launcher_action(App& app, const LauncherAction& action) {
    (void)app.host.emit(kMainWindowLabel, "native-launcher-action", launcher_action_payload(action));
}

}  // namespace

bool is_native_launcher_active(App& app) {
    // Without the account service there is no epoch to match, so the panel never counts as active.
    if (!app.auth) return false;
    std::lock_guard lock(app.native_launcher.mutex);
    return app.native_launcher.snapshot.has_value() &&
           app.native_launcher.snapshot->session_epoch == app.auth->session_epoch();
}

void hide_native_launcher(App& app) {
    {
        std::lock_guard lock(app.native_launcher.mutex);
        // The lock is released before the native hide call, so it is never held across panel code.
        app.native_launcher.snapshot.reset();
    }
    mireva_notch_hide();
}

Result<void> apply_native_launcher_update(App& app, const LauncherUpdate& update, const std::string& snapshot_json) {
    {
        std::lock_guard native_lock(app.native_launcher.mutex);
        const std::uint64_t epoch = current_session_epoch(app);
        // An update from another session is dropped but still answered with success, so the page
        // sees no error for a stale push.
        if (update.session_epoch != epoch) return success();
        const auto& held = app.native_launcher.snapshot;
        // A held snapshot of this epoch with an equal or higher revision makes the update a
        // duplicate or an older one, and it is ignored.
        if (held && held->session_epoch == epoch && held->record.revision >= update.revision) return success();
        bool agent_here = false;
        {
            std::lock_guard layout_lock(app.launcher_state.mutex);
            auto& layout = app.launcher_state.layout;
            // The launcher layout's highest revision is the shared ordering point. With it at 7,
            // revision 7 is dropped and revision 8 raises it to 8. It is raised before the panel
            // is called, so a panel failure still uses up that revision.
            if (update.revision <= layout.highest_revision) return success();
            layout.highest_revision = update.revision;
            // An agent layout opened from the panel in this session stays; every other layout gives way.
            agent_here = layout.mode == LauncherMode::agent && layout.agent_epoch == epoch;
            if (!agent_here) {
                layout.mode = LauncherMode::expanded;
                layout.agent_epoch.reset();
                layout.phase = LauncherPhase::none;
            }
        }
        // A presentation of the main window in flight has nothing left to show.
        if (!agent_here) cancel_shell_launch(app);
        // The snapshot is stored before the panel call; if the panel refuses it,
        // `hide_native_launcher` drops it again.
        app.native_launcher.snapshot =
            NativeLauncherSnapshot{update.session_epoch, nlohmann::json::parse(snapshot_json), update};
    }
    // Runs outside both locks; the panel is given the C callback that its actions come back
    // through.
    if (!mireva_notch_update(snapshot_json.c_str(), mireva_core_native_launcher_action)) {
        hide_native_launcher(app);
        return fail("Could not open the native launcher.");
    }
    // The main window is left alone when it does not exist or shows the agent layout that survived
    // the update.
    if (!app.host.window_exists(kMainWindowLabel) || is_main_in_agent_layout(app)) return success();
    if (!app.host.hide_window(kMainWindowLabel)) return fail("Could not hide the account window");
    return success();
}

rt::Task<CommandAnswer> sync_native_launcher(App& app, CommandContext<NativeLauncherArgs> context) {
    const LauncherUpdate& update = context.args.update;
    auto checked = check_launcher_update(update);
    if (!checked) co_return checked.failure();
    if (!app.auth) co_return fail(kAccountChangedText);

    // The session lock is requested first and awaited in its own scope, so it is released before
    // the main-thread step runs.
    auto locking = app.auth->lock_session();
    std::optional<AccountIdentity> identity;
    {
        auto session = co_await std::move(locking);
        if (session->profile) identity = profile_identity(*session->profile, app.auth->session_epoch());
    }
    // A missing profile or a profile of another epoch both mean the account changed under the
    // page.
    if (!identity || identity->session_epoch != update.session_epoch) co_return fail(kAccountChangedText);

    std::string snapshot_json = encode_native_launcher_snapshot(update);
    // The text crosses to C as `c_str()`, where an embedded NUL would cut it short.
    if (snapshot_json.find('\0') != std::string::npos) co_return fail("Could not encode native launcher data");
    auto applying = run_on_main(
        app.host, [&app, update, snapshot_json] { return apply_native_launcher_update(app, update, snapshot_json); });
    auto applied = co_await std::move(applying);
    // Not posted means the main thread never got the step; no value means it produced no result.
    if (!applied.posted) co_return fail("Could not update the native launcher");
    if (!applied.value) co_return fail(kNativeLauncherUnavailableText);
    if (!applied.value->ok()) co_return applied.value->failure();
    co_return nlohmann::ordered_json(nullptr);
}

void on_native_launcher_action(App& app, const char* action_json) {
    if (action_json == nullptr) return;
    // `strnlen` reads at most one byte past the limit, so overlong or unterminated text is
    // measured without scanning past that bound and then rejected.
    const std::size_t length = ::strnlen(action_json, kMaxActionBytes + 1);
    if (length > kMaxActionBytes) return;
    auto action = read_launcher_action(std::string_view(action_json, length));
    if (!action) return;
    {
        std::lock_guard lock(app.native_launcher.mutex);
        const auto& held = app.native_launcher.snapshot;
        if (!held) return;
        const std::uint64_t epoch = current_session_epoch(app);
        // Actions are refused while the held record is busy, and whenever the snapshot or the
        // action belongs to another epoch.
        if (held->session_epoch != epoch || action->session_epoch != epoch || held->record.busy) return;
        if (!launcher_action_fits(*action, held->record)) return;
    }
    // Emitted after the lock is released.
    emit_native_launcher_action(app, *action);
}

}  // namespace mireva

extern "C" void mireva_core_native_launcher_action(const char* action_json) {
    // With no registered application the action is dropped.
    if (mireva::App* app = mireva::LAUNCHER_ACTION_APP.get()) mireva::on_native_launcher_action(*app, action_json);
}
