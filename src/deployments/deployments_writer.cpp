/*
 * Runs saves of the list off the main thread. save_deployments_file waits for file_turn, copies
 * the text under the mutex, and awaits write_deployments_file_on_pool, which runs the blocking
 * write on the pool.
 */
#include "deployments/deployments_writer.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "deployments/deployments.hpp"
#include "handle/app.hpp"

namespace mireva {

rt::Task<Result<void>> write_deployments_file_on_pool(App& app, std::string text) {
    // The shared pointer keeps the Deployments alive for as long as the pool job runs.
    std::shared_ptr<Deployments> deployments = app.deployments;
    auto writing = app.runtime.blocking(
        [deployments, text = std::move(text)] { return write_deployments_file(*deployments, text); });
    auto written = co_await std::move(writing);
    // The blocking job failing to run at all is reported with the same save-failed text.
    if (!written) co_return fail(std::string(kDeploymentsSaveFailedText));
    co_return std::move(*written);
}

rt::Task<Result<void>> save_deployments_file(App& app) {
    Deployments& deployments = *app.deployments;
    auto taking = deployments.file_turn.lock();
    // The turn is held until this coroutine ends, which covers both the copy and the disk write.
    auto turn = co_await std::move(taking);
    std::string text;
    {
        std::lock_guard lock(deployments.mutex);
        text = serialize_deployments_file(deployments.list, deployments.selected);
    }
    auto writing = write_deployments_file_on_pool(app, std::move(text));
    auto written = co_await std::move(writing);
    co_return written;
}

}  // namespace mireva
