#pragma once
// The native layer as unit tests see it: the entry points record their calls instead of drawing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mireva_native.h"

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

// Launch presentation: every call is recorded; begin answers tokens 1, 2, ... unless refused (0). Unlike the
// real layer, several presentations may run at once, so a test sees which of them a cancel ended.
struct NativeLaunchCall {
    std::string kind;  // "begin", "begin_for_window", "attach", "finish", "cancel", "cancel_all", "stop_tracking"
    std::uint64_t token = 0;
    std::string placement_key;
    std::string title;
    void* window = nullptr;
};
std::vector<NativeLaunchCall> native_launch_calls();
void set_native_launch_refused(bool refused);
void set_native_launch_attach_answer(bool accepted);
void set_native_launch_stop_tracking_answer(bool accepted);
// How mireva_launch_finish completes: at once from inside the call with true or false, or held back until the
// test completes it (or never).
enum class NativeFinish { complete_true, complete_false, held };
void set_native_launch_finish(NativeFinish mode);
// mireva_launch_show_now finds the presentation already ended: its held completion (true) runs first, as when the
// presentation completes on the main thread between the core's wait running out and its call.
void set_native_launch_completes_before_show_now(bool completes);
// Runs the completion callbacks held back, with ok; answers how many ran. Main thread.
int complete_held_native_launches(bool ok);
// Whether the presentation of that token was begun and has not ended: cancelling one (by its token, or all
// of them) ends it as the real layer does, and a finish waiting on it hears false.
bool native_launch_running(std::uint64_t token);

// Launcher panel: every snapshot is recorded with its callback; the answer is set by the test (default: taken).
std::vector<std::string> native_notch_snapshots();
NotchActionCallback native_notch_action_callback();
void set_native_notch_accepts(bool accepts);
int native_notch_hide_calls();

}  // namespace mireva::test
