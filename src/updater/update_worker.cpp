#include "updater/update_worker.hpp"

#include "kernel/result.hpp"
#include "lib/app.hpp"

namespace mireva {
namespace {

Result<void> prepare_install_context(const std::filesystem::path&) {
    return fail("Automatic updates are not available for this copy of Mireva.");
}

}  // namespace

rt::Task<void> update_worker(App& app, std::filesystem::path cache_dir) {
    auto context = co_await app.runtime.blocking([cache_dir] { return prepare_install_context(cache_dir); });
    if (!context || !context->ok()) co_return;
}

}  // namespace mireva
