#include "updater/update_worker.hpp"

#include "app/app.hpp"

namespace mireva {
namespace {

Result<void> prepare_install_context(const std::filesystem::path&) {
    return fail("Automatic updates are not available for this copy of Mireva.");
}

}  // namespace

rt::Task<void> update_worker(App& app, std::filesystem::path cache_dir) {
    auto prepare = app.runtime.blocking([cache_dir] { return prepare_install_context(cache_dir); });
    auto context = co_await std::move(prepare);
    if (!context || !context->ok()) co_return;
}

rt::Task<void> run_update_check(App&, bool) { co_return; }

Result<void> install_update(App&) {
    // Nothing is ever staged while the updater cannot prepare an install context.
    return fail("There is no update ready to install.");
}

}  // namespace mireva
