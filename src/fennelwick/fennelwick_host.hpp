#pragma once
// The hosted-window registry with the package cache directory. Hosted windows are not built yet, so the
// registry stays empty; the shell and the account layer already revoke through it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace mireva {

struct HostedWindowEntry {
    std::string fennelwick_id;
    std::string account_key;
    std::uint64_t session_epoch = 0;
};

struct FennelwickHost {
    explicit FennelwickHost(std::filesystem::path cache_dir) : package_cache_dir(std::move(cache_dir)) {}

    const std::filesystem::path package_cache_dir;  // not created until a package is cached
    std::mutex mutex;
    std::map<std::string, HostedWindowEntry> windows;  // keyed by window label
};

}  // namespace mireva
