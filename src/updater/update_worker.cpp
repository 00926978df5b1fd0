#include "updater/update_worker.hpp"

#include <unistd.h>

#include "handle/app.hpp"
#include "platform/app_config.hpp"
#include "platform/log_bridge.hpp"
#include "updater/update_download.hpp"
#include "updater/update_install.hpp"
#include "updater/update_verify.hpp"
#include "updater/updater_state.hpp"

namespace mireva {

namespace fs = std::filesystem;
using State = UpdateStatus::State;

namespace {

inline constexpr const char* kBundleName = "mireva-desktop";
inline constexpr const char* kNoUpdateReady = "There is no update ready to install.";

net::HttpClientOptions update_client_options(App& app, std::chrono::milliseconds total) {
    net::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = total;
    options.test_network = app.test_network;
    return net::build_http_client(std::move(options));
}

void remove_staging(const fs::path& staging) {
    std::error_code ignored;
    if (!staging.empty()) fs::remove_all(staging, ignored);
}

// The run time hands back default-constructible values only; a Result travels inside an optional.
template <class T>
rt::Task<std::optional<Result<T>>> boxed(rt::Task<Result<T>> task) {
    Result<T> result = co_await std::move(task);
    co_return std::optional<Result<T>>(std::move(result));
}

// Everything of a check after the status moved to checking; the failure text, or none when the check ended
// in a status of its own (up to date or ready).
rt::Task<std::optional<std::string>> check_and_stage(App& app, UpdaterState& state, bool manual) {
    const InstallContext& context = *state.context;
    auto manifest_client = net::HttpClient::create(update_client_options(app, std::chrono::seconds(30)));
    if (!manifest_client) co_return std::string(kCouldNotCheck);
    auto fetching = boxed(fetch_update_manifest(**manifest_client, state.settings.host));
    std::optional<Result<UpdateManifest>> manifest = co_await std::move(fetching);
    if (!manifest || !*manifest) co_return manifest ? (*manifest).error() : std::string(kCouldNotCheck);
    const UpdateManifest offered = **manifest;
    if (!is_newer_version(offered.version, context.version)) {
        set_update_status(state, UpdateStatus{manual ? State::up_to_date : State::idle, {}});
        co_return std::nullopt;
    }
    set_update_status(state, UpdateStatus{State::downloading, offered.version});
    log_to_native(0, "Downloading Mireva " + offered.version);

    auto staging = create_staging_folder(context.updates);
    if (!staging) co_return staging.error();
    const fs::path staging_dir = *staging;
    auto client = net::HttpClient::create(update_client_options(app, std::chrono::seconds(1800)));
    if (!client) {
        remove_staging(staging_dir);
        co_return std::string(kCouldNotDownload);
    }
    auto downloading = boxed(download_update_archive(**client, offered.archive_url, staging_dir));
    std::optional<Result<fs::path>> archive = co_await std::move(downloading);
    if (!archive || !*archive) {
        remove_staging(staging_dir);
        co_return archive ? (*archive).error() : std::string(kCouldNotDownload);
    }
    const fs::path archive_path = **archive;
    const std::string version = offered.version;
    const std::string current = context.version;
    const std::vector<std::string> keys = state.settings.trusted_keys;
    auto extracting = app.runtime.blocking([archive_path, staging_dir, version, current, keys] {
        return std::optional<Result<fs::path>>(
            extract_update_archive(archive_path, staging_dir / "unpacked", kBundleName, version, current, keys));
    });
    std::optional<std::optional<Result<fs::path>>> staged = co_await std::move(extracting);
    if (!staged || !*staged || !**staged) {
        remove_staging(staging_dir);
        co_return (staged && *staged) ? (**staged).error() : std::string(kArchiveInvalid);
    }
    {
        std::lock_guard lock(state.mutex);
        state.prepared = PreparedUpdate{staging_dir, ***staged, version};
    }
    set_update_status(state, UpdateStatus{State::ready, version});
    log_to_native(0, "Mireva " + version + " is ready to install");
    co_return std::nullopt;
}

// The installed copy takes over. The relaunch script waits for this process to end and then starts it;
// where the script cannot start, the desktop's launcher starts it as this process quits; where neither can,
// the restart is offered again, with only the restart left to do since the update is in place.
void relaunch_installed(App& app, UpdaterState& state, const std::string& version) {
    const fs::path executable = state.context->bundle / "bin" / kBundleName;
    if (spawn_relaunch(static_cast<int>(::getpid()), executable, state.settings.relaunch_shell)) {
        log_to_native(0, "Update installed; relaunching");
        app.host.quit();
        return;
    }
    // A loop that has ended is quitting anyway; the next start is the new version.
    app.host.post_to_main([&app, &state, executable, version] {
        if (app.host.restart(executable)) {
            log_to_native(0, "Update installed; restarting");
            return;
        }
        {
            std::lock_guard lock(state.mutex);
            state.prepared = PreparedUpdate{{}, {}, version, true};
        }
        set_update_status(state, UpdateStatus{State::ready, version});
    });
}

// The install's file work on the blocking pool, then the relaunch of the new copy and the exit. A failure
// shows only as the failed status: its text is neither shown nor logged.
rt::Task<void> install_in_background(App& app, InstallRequest request, fs::path staging, std::string version) {
    UpdaterState& state = *app.updater;
    auto work = app.runtime.blocking([request, staging] {
        const bool installed = install_staged_bundle(request).ok();
        remove_staging(staging);
        return installed;
    });
    std::optional<bool> installed = co_await std::move(work);
    if (!installed || !*installed) {
        set_update_status(state, UpdateStatus{State::failed, {}});
        co_return;
    }
    relaunch_installed(app, state, version);
}

rt::Task<void> relaunch_in_background(App& app, std::string version) {
    relaunch_installed(app, *app.updater, version);
    co_return;
}

}  // namespace

std::string running_version(App& app) {
    if (app.updater && app.updater->updates_enabled.load(std::memory_order_acquire))
        return app.updater->context->version;
    return app_config().version.text();
}

rt::Task<void> update_worker(App& app, std::shared_ptr<UpdaterState> updater, fs::path cache_dir) {
    UpdaterState& state = *updater;
    // Only an installed, signed copy in a folder the user can write replaces itself; a build tree, a
    // root-owned install or a build without a release key stays as it is.
    if (state.settings.trusted_keys.empty() || state.settings.host.empty()) {
        log_to_native(0, "Updates are not available for this copy of Mireva");
        co_return;
    }
    const std::vector<std::string> keys = state.settings.trusted_keys;
    auto prepare = app.runtime.blocking([cache_dir, keys] {
        std::error_code ec;
        const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
        return ec ? std::optional<InstallContext>() : prepare_install_context(executable, cache_dir, keys);
    });
    std::optional<std::optional<InstallContext>> context = co_await std::move(prepare);
    if (!context || !*context) {
        log_to_native(0, "Updates are not available for this copy of Mireva");
        co_return;
    }
    state.context = std::move(**context);
    state.updates_enabled.store(true, std::memory_order_release);
    log_to_native(0, "Updates enabled for Mireva " + state.context->version);
    set_update_status(state, UpdateStatus{State::idle, {}});
    auto checking = run_update_checks(app, std::move(updater));
    co_await std::move(checking);
}

rt::Task<void> run_update_checks(App& app, std::shared_ptr<UpdaterState> updater) {
    UpdaterState& state = *updater;
    auto first = rt::sleep_for(state.settings.first_check);
    co_await std::move(first);
    for (;;) {
        auto check = run_update_check(app, false);
        co_await std::move(check);
        auto pause = rt::sleep_for(state.settings.interval);
        co_await std::move(pause);
    }
}

rt::Task<void> run_update_check(App& app, bool manual) {
    if (!app.updater || !app.updater->updates_enabled.load(std::memory_order_acquire)) co_return;
    UpdaterState& state = *app.updater;
    if (!begin_update_check(state)) co_return;
    auto checking = check_and_stage(app, state, manual);
    std::optional<std::string> failure = co_await std::move(checking);
    if (!failure) co_return;
    // The failure's text is neither shown nor logged: the status is all that tells of it.
    set_update_status(state, UpdateStatus{manual ? State::failed : State::idle, {}});
}

Result<void> install_update(App& app) {
    if (!app.updater || !app.updater->updates_enabled.load(std::memory_order_acquire)) return fail(kNoUpdateReady);
    UpdaterState& state = *app.updater;
    std::optional<PreparedUpdate> prepared;
    {
        std::lock_guard lock(state.mutex);
        const UpdateStatus current = state.status.value_or(UpdateStatus{});
        if (current.state != State::ready) return fail(kNoUpdateReady);
        prepared = std::move(state.prepared);
        state.prepared.reset();
        // A ready status whose update is gone can never install: it falls back to idle.
        state.status = UpdateStatus{prepared ? State::installing : State::idle, {}};
    }
    if (!prepared) {
        set_update_status(state, UpdateStatus{State::idle, {}});
        return fail(kNoUpdateReady);
    }
    set_update_status(state, UpdateStatus{State::installing, {}});
    if (prepared->installed) {
        app.runtime.spawn(relaunch_in_background(app, prepared->version));
        return success();
    }

    InstallRequest request;
    request.bundle = state.context->bundle;
    request.staged = prepared->staged;
    request.update_host = state.settings.host;
    const std::string version = prepared->version;
    const std::string current = state.context->version;
    const std::vector<std::string> keys = state.settings.trusted_keys;
    const fs::path installed = request.bundle;
    const bool fail_after_swap = state.settings.fail_after_swap;
    request.verify = [version, current, keys, installed, fail_after_swap](const fs::path& folder) -> Result<void> {
        if (fail_after_swap && folder == installed) return fail(kCouldNotInstall);
        if (auto layout = check_bundle_layout(folder); !layout) return layout.failure();
        if (auto verified = verify_update_bundle(folder, version, current, keys); !verified) return verified.failure();
        return success();
    };
    app.runtime.spawn(install_in_background(app, std::move(request), prepared->staging, version));
    return success();
}

}  // namespace mireva
