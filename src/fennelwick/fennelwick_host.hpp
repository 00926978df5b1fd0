#pragma once
// The process-wide registry of hosted mini-app windows. Every later access of a hosted window to the core
// (its guest commands, its private scheme) is decided by a look-up here, by the label of the webview that
// asks, never by anything the page sends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fennelwick/package/cached_package.hpp"
#include "kernel/result.hpp"
#include "launch_presentation/launch_control.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/oneshot.hpp"

namespace mireva {

inline constexpr const char* kFennelwickHostUnavailableText = "Fennelwick host unavailable";

// Completed once: true when the guest rendered, false when it failed or its window went away. Dropping the
// cell with the sender still inside closes the channel without a value.
struct GuestStartSignal {
    std::mutex mutex;
    std::optional<rt::OneShot<bool>::Sender> sender;
};

struct HostedWindow {
    std::string title;  // cleaned, without the product suffix
    std::shared_ptr<const CachedPackage> package;
    std::shared_ptr<GuestStartSignal> start;
    LaunchTicket ticket;  // its cancel flag doubles as the window's revoked flag
    std::uint64_t session_epoch = 0;
    // The presentation drawing the window into view, until it completed: what revoking or closing the window
    // cancels, and nothing else (another window's presentation may be running at the same time).
    std::optional<std::uint64_t> launch_token;
};

struct FennelwickHost {
    explicit FennelwickHost(std::filesystem::path cache_dir) : package_cache_dir(std::move(cache_dir)) {}

    const std::filesystem::path package_cache_dir;  // not created until a package is cached
    const LaunchGenerationCounter launch_generation = new_launch_generation_counter();
    std::mutex mutex;                             // held only to look up, copy, insert, remove or drain
    std::map<std::string, HostedWindow> windows;  // keyed by window label
    rt::AsyncMutex open_lock;                     // one whole open request at a time
    // How long an open request waits for its guest to report; only tests shorten it, also while the
    // application runs (the end-to-end driver sets it from the main thread, open requests read it on workers).
    std::atomic<std::chrono::milliseconds> start_wait{std::chrono::seconds(30)};
    // [main] Adds the native accessories (the agent button, the update toast) to a window just built; set by
    // the composition root, which joins this room to the agents and the updater.
    std::function<void(const std::string& label)> install_accessories;
};

std::pair<std::shared_ptr<GuestStartSignal>, rt::OneShot<bool>::Receiver> new_start_signal();
Result<void> signal_guest_start(GuestStartSignal& signal, bool ready);

// The label of the first entry of that epoch, account and id, all byte for byte. The caller holds the lock.
std::optional<std::string> find_hosted_window(const std::map<std::string, HostedWindow>& windows,
                                              std::uint64_t session_epoch, const std::string& account_key,
                                              const std::string& fennelwick_id);
// Removes the entry, sets its cancel flag and completes its start signal with false.
void forget_hosted_window(FennelwickHost& host, const std::string& label);

}  // namespace mireva
