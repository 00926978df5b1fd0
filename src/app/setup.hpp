#pragma once
// Start-up: the handlers the host runs the application with, and the setup hook.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/result.hpp"
#include "platform/host.hpp"

namespace mireva {

struct App;
struct Deployments;

// The built-in deployment: the hosted service's own HTTPS origin.
inline constexpr std::string_view kBuiltInApiOrigin = "https://app.mireva.cloud/";
inline constexpr const char* kApiUrlVariable = "MIREVA_DESKTOP_API_URL";
inline constexpr const char* kSandboxVariable = "APP_SANDBOX_CONTAINER_ID";

// Whether the update worker starts: never when APP_SANDBOX_CONTAINER_ID is present (whatever its value),
// and only when the application cache directory resolves.
bool should_start_update_worker(const std::optional<std::string>& sandbox_variable,
                                const std::optional<std::filesystem::path>& cache_dir);

// How long the first screen waits for the saved account of the selected deployment. Only a deployment that
// has been signed in here before (it has workspaces cached from that session) waits, so that its user does not
// see the sign-in screen flash up while a keyring still being started answers; on any other the sign-in
// screen shows at once, and a saved account the store still finds takes over when it answers.
std::chrono::milliseconds first_screen_store_patience(Deployments& deployments);

// A request on the application origin, answered from the embedded web interface.
SchemeResponse serve_app_origin(const std::string& path);

// Everything the host calls into the core with, wired to the application's handlers.
HostHandlers make_host_handlers(App& app);

// Runs once on the main thread when the event loop is ready; a failure ends start-up.
Result<void> setup_app(App& app);

}  // namespace mireva
