// Opening a hosted mini-app window in the application, timed from the `open_fennelwick` call to the moment
// the guest's ready report reaches the core: once for a mini-app that is not cached yet (the package comes
// from the local HTTPS test service) and then, closed and opened again, for the cached one. A warm-up open of
// another mini-app starts the web process first, as the minimal program's first window does. Also times the
// download's own requests (manifest, runtime, module) through the same client.
//
// Prints one line: "OPEN first <ms> cached <median ms> download <ms>". bench/open-fennelwick.sh runs it in
// turns with bench_open_fennelwick_minimal and prints the ratios.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "account/auth_service.hpp"
#include "account/stored_credentials.hpp"
#include "api/api_proxy.hpp"
#include "app/setup.hpp"
#include "fennelwick/fennelwick_host.hpp"
#include "fennelwick/open_fennelwick.hpp"
#include "fennelwick/package/artifact_download.hpp"
#include "handle/app.hpp"
#include "host/gtk_host.hpp"
#include "platform/main_thread.hpp"
#include "support/memory_credential_store.hpp"
#include "support/test_network.hpp"
#include "testservice/fennelwick_packages.hpp"
#include "testservice/fennelwick_state.hpp"
#include "testservice/test_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using mireva::testservice::FennelwickPackages;
using mireva::testservice::FennelwickState;

constexpr const char* kWarmUp = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kBoard = "3f6c1d2e-8a4b-4c5d-9e7f-0a1b2c3d4e5f";

std::atomic<Clock::rep> ready_at{0};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(ready_at.load())) - start)
        .count();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void give_up(const std::string& what) {
    std::fprintf(stderr, "bench_open_fennelwick_app: %s\n", what.c_str());
    std::_Exit(1);
}

mireva::rt::Task<double> timed_open(mireva::App& app, std::string id, std::uint64_t epoch) {
    ready_at.store(0);
    const auto start = Clock::now();
    mireva::CommandContext<mireva::OpenFennelwickArgs> context{mireva::WebviewRef{"main", 0},
                                                               mireva::OpenFennelwickArgs{id, epoch, "Board"}};
    auto opening = mireva::open_fennelwick(app, std::move(context));
    auto answer = co_await std::move(opening);
    if (!answer) give_up("open failed: " + answer.error());
    co_return ms_since(start);
}

// Closes every hosted window; a later open of the same mini-app then builds a new one.
mireva::rt::Task<void> close_all(mireva::App& app) {
    std::vector<std::string> labels;
    {
        std::lock_guard lock(app.fennelwick->mutex);
        for (const auto& entry : app.fennelwick->windows) labels.push_back(entry.first);
    }
    mireva::Host* host = &app.host;
    auto closing = mireva::run_on_main(*host, [host, labels] {
        for (const auto& label : labels) host->close_window(label);
        return true;
    });
    (void)co_await std::move(closing);
    for (const auto& label : labels) mireva::forget_hosted_window(*app.fennelwick, label);
}

mireva::rt::Task<double> timed_download(mireva::App& app, std::string id, std::uint64_t epoch) {
    const auto manifest = FennelwickPackages::ready_manifest(id, FennelwickState::mini_app(false));
    const std::vector<std::string> paths = {"/api/fennelwicks/" + id + "/preview-manifest",
                                            manifest["runtimeUrl"].get<std::string>(),
                                            manifest["moduleUrl"].get<std::string>()};
    const auto start = Clock::now();
    for (const auto& path : paths) {
        auto requesting = mireva::proxy_cloud_request(*app.auth, mireva::api_get_request(path), epoch);
        auto answer = co_await std::move(requesting);
        if (!answer || answer->status != 200) give_up("download of " + path + " failed");
    }
    co_return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

mireva::rt::Task<void> drive(mireva::App& app, int runs) {
    // The first request signs in (token refresh and profile).
    auto signing =
        mireva::proxy_cloud_request(*app.auth, mireva::api_get_request("/api/profile"), app.auth->session_epoch());
    auto signed_in = co_await std::move(signing);
    if (!signed_in) give_up("sign-in failed: " + signed_in.error());
    const std::uint64_t epoch = app.auth->session_epoch();

    auto warming = timed_open(app, kWarmUp, epoch);
    (void)co_await std::move(warming);
    auto closing = close_all(app);
    co_await std::move(closing);

    auto first_opening = timed_open(app, kBoard, epoch);
    const double first = co_await std::move(first_opening);
    std::vector<double> cached;
    for (int i = 0; i < runs; ++i) {
        auto closing_again = close_all(app);
        co_await std::move(closing_again);
        auto opening = timed_open(app, kBoard, epoch);
        cached.push_back(co_await std::move(opening));
    }
    auto downloading = timed_download(app, kBoard, epoch);
    const double download = co_await std::move(downloading);
    std::printf("OPEN first %.2f cached %.2f download %.2f\n", first, median(cached), download);
    std::fflush(stdout);
    app.host.quit();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    mireva::testservice::TestService service;
    FennelwickPackages packages(service);
    packages.set(kWarmUp, FennelwickState::mini_app(false));
    packages.set(kBoard, FennelwickState::mini_app(false));
    const auto tokens = service.issue_tokens(service.default_account_id());

    char folder_pattern[] = "/tmp/mireva-bench-open-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folder_pattern);
    mireva::host::GtkHostOptions options;
    options.application_id = "com.halvoranlabs.mireva.desktop.benchopen";
    options.single_instance = false;
    options.data_dir = folder / "data";
    options.cache_dir = folder / "cache";
    mireva::host::GtkHost host(options);
    mireva::rt::Runtime runtime(2, 1);
    mireva::App app(host, runtime, [](const char*) { return std::optional<std::string>(); });

    mireva::HostHandlers handlers = mireva::make_host_handlers(app);
    auto command = handlers.command;
    handlers.command = [command](mireva::CommandCall& call) {
        if (call.name == "fennelwick_ready") ready_at.store(Clock::now().time_since_epoch().count());
        return command(call);
    };
    auto setup = handlers.setup;
    handlers.setup = [&, setup]() -> mireva::Result<void> {
        if (auto started = setup(); !started) return started;
        // The account of the local test service, kept in memory rather than in the keyring.
        auto store = std::make_shared<mireva::test::MemoryCredentialStore>();
        store->set_secret(mireva::serialize_stored_credentials(mireva::StoredCredentials{tokens.refresh_token, {}}));
        auto auth = mireva::new_auth_service(runtime, *mireva::Url::parse(service.base_url()), store,
                                             mireva::test::test_network_for(service));
        if (!auth) return auth.failure();
        app.auth = std::move(*auth);
        runtime.spawn(drive(app, runs));
        return mireva::success();
    };
    char* program_only[] = {argv[0], nullptr};
    const int status = host.run(1, program_only, std::move(handlers));
    runtime.shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
