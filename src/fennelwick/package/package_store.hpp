#pragma once
// A verified build's package for a window: from the cache when a record there passes every check, else
// downloaded, confirmed for the account and written to the cache before it is used.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/auth_service.hpp"
#include "fennelwick/package/cached_package.hpp"
#include "fennelwick/package/preview_manifest.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct PackageRequest {
    std::filesystem::path cache_dir;  // `<application cache directory>/fennelwicks-v1`
    std::string account_key;
    std::string fennelwick_id;
    VerifiedManifest manifest;
    std::uint64_t session_epoch = 0;
};

// Confirms, after the downloads and before anything is written, that the account the package was fetched
// for is still the signed-in one; its failure text ends the fetch.
using AccountCheck = std::function<rt::Task<Result<void>>()>;

// File work runs on the run time's blocking pool. The record is shared read-only once built.
rt::Task<Result<std::shared_ptr<const CachedPackage>>> fetch_package(rt::Runtime& runtime, AuthService& auth,
                                                                     PackageRequest request, AccountCheck confirm);

}  // namespace mireva
