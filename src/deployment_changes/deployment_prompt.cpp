/*
 * Shows the deployment changes' native prompts from coroutine tasks. Each prompt's texts are moved
 * into a closure that run_on_main runs on the main thread. There the texts are converted to native
 * strings and passed to the C prompt functions, while the task awaits the closure's answer. An
 * empty answer value becomes false, nothing, or no text.
 */
#include "deployment_changes/deployment_prompt.hpp"

#include <cstring>
#include <vector>

#include "handle/app.hpp"
#include "kernel/text.hpp"
#include "mireva_native.h"
#include "platform/main_thread.hpp"

namespace mireva {

rt::Task<bool> await_confirm_prompt(App& app, std::string title, std::string informative, std::string confirm_title,
                                    bool destructive) {
    auto asking = run_on_main(app.host, [title = std::move(title), informative = std::move(informative),
                                         confirm_title = std::move(confirm_title), destructive] {
        // The converted strings live until the native call returns, so their c_str pointers stay
        // valid for that call.
        const std::string message = to_native_string(title);
        const std::string text = to_native_string(informative);
        const std::string button = to_native_string(confirm_title);
        return mireva_prompt_confirm(message.c_str(), text.c_str(), button.c_str(), destructive);
    });
    auto answer = co_await std::move(asking);
    co_return answer.value.value_or(false);
}

rt::Task<void> await_message_prompt(App& app, std::string title, std::string informative) {
    auto showing = run_on_main(app.host, [title = std::move(title), informative = std::move(informative)] {
        const std::string message = to_native_string(title);
        const std::string text = to_native_string(informative);
        mireva_prompt_message(message.c_str(), text.c_str());
        return true;
    });
    (void)co_await std::move(showing);
}

rt::Task<std::optional<std::string>> await_deployment_link_prompt(App& app, std::string informative,
                                                                  std::string initial) {
    auto asking = run_on_main(
        app.host, [informative = std::move(informative), initial = std::move(initial)]() -> std::optional<std::string> {
            const std::string text = to_native_string(informative);
            const std::string value = to_native_string(initial);
            // The buffer is zero-filled and strnlen is bounded by its size, so the read stops at
            // the first terminator or at capacity even if the native side wrote none.
            std::vector<char> buffer(kDeploymentLinkCapacity, '\0');
            if (!mireva_prompt_deployment_link(text.c_str(), value.c_str(), buffer.data(),
                                               static_cast<intptr_t>(buffer.size()))) {
                return std::nullopt;
            }
            // utf8_decode_lossy replaces invalid bytes, so the caller gets text it can parse or
            // show.
            return utf8_decode_lossy(std::string_view(buffer.data(), ::strnlen(buffer.data(), buffer.size())));
        });
    auto answer = co_await std::move(asking);
    if (!answer.value) co_return std::nullopt;
    co_return std::move(*answer.value);
}

}  // namespace mireva
