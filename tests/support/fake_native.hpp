#pragma once
// The native layer as unit tests see it: the entry points record their calls instead of drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mireva::test {

struct NativeLogLine {
    std::int32_t level;
    std::string text;
};

std::vector<NativeLogLine> native_log_lines();

// Desktop services: every prompt is recorded; the answers are set by the test (default: Cancel).
struct NativePrompt {
    std::string kind;  // "confirm", "message" or "deployment_link"
    std::string message;
    std::string informative;
    std::string confirm_title;  // confirm: the first button; deployment_link: the initial value
    bool destructive = false;
};
std::vector<NativePrompt> native_prompts();
void set_native_confirm_answer(bool confirm);
// nullopt: the deployment-link prompt is cancelled; otherwise the text typed (trimmed by the fake as the
// real prompt does, and written only when it fits).
void set_native_deployment_link_answer(std::optional<std::string> text);
// Answers for the next deployment-link prompts, one each, before the answer set above applies again.
void queue_native_deployment_link_answers(std::vector<std::optional<std::string>> answers);
void set_native_login_item_status(std::uint32_t status);
int native_login_item_set_calls();
int native_notch_show_calls();
// The versions given to mireva_notch_set_update, in order (none for a clear).
std::vector<std::optional<std::string>> native_notch_updates();
void reset_native_fake();

}  // namespace mireva::test
