/*
 * Fetches a verified build's package for a window. It first reads the cache record on the blocking
 * pool and returns it as soon as one parses and matches. Otherwise it downloads the runtime and
 * then the module, hashes both, asks the caller to confirm the account, and writes the record.
 * Only a record that was actually written is returned.
 */
#include "fennelwick/package/package_store.hpp"

#include <utility>

#include "fennelwick/package/artifact_download.hpp"
#include "fennelwick/package/package_cache.hpp"

namespace mireva {

rt::Task<Result<std::shared_ptr<const CachedPackage>>> fetch_package(rt::Runtime& runtime, AuthService& auth,
                                                                     PackageRequest request, AccountCheck confirm) {
    const auto path =
        cached_package_path(request.cache_dir, request.account_key, request.fennelwick_id, request.manifest.build_key);
    // The lambda captures path and request by reference, which holds only because the task is
    // awaited at once, while both are still alive.
    auto reading = runtime.blocking([&] {
        return read_cached_package(path, request.account_key, request.fennelwick_id, request.manifest.build_key,
                                   request.manifest.runtime_version);
    });
    auto cached = co_await std::move(reading);
    // A failed pool call and a missing or mismatching record both lead to a fresh download, not an
    // error.
    if (cached && *cached) co_return std::make_shared<const CachedPackage>(std::move(**cached));

    // The two downloads run one after the other; the first failure ends the fetch with nothing
    // written.
    auto fetching_runtime = download_artifact(auth, request.manifest.runtime_path, request.session_epoch);
    auto runtime_text = co_await std::move(fetching_runtime);
    if (!runtime_text) co_return runtime_text.failure();
    auto fetching_module = download_artifact(auth, request.manifest.module_path, request.session_epoch);
    auto module_text = co_await std::move(fetching_module);
    if (!module_text) co_return module_text.failure();

    auto package = std::make_shared<CachedPackage>();
    package->scope = request.account_key;
    package->fennelwick_id = request.fennelwick_id;
    package->build_key = request.manifest.build_key;
    package->runtime_version = request.manifest.runtime_version;
    package->runtime_sha256 = sha256_hex(*runtime_text);
    package->module_sha256 = sha256_hex(*module_text);
    package->runtime = std::move(runtime_text.value());
    package->module = std::move(module_text.value());

    auto confirming = confirm();
    auto confirmed = co_await std::move(confirming);
    if (!confirmed) co_return confirmed.failure();
    auto writing = runtime.blocking([&] { return write_cached_package(path, *package); });
    auto written = co_await std::move(writing);
    // If the pool call itself fails, the cache write text is reported; a failed write reports its
    // own text. Either way the downloaded package is dropped unused.
    if (!written) co_return fail(kCacheWriteText);
    if (!*written) co_return written->failure();
    co_return std::shared_ptr<const CachedPackage>(std::move(package));
}

}  // namespace mireva
