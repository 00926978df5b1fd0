/*
 * Describes the confirm, message and deployment-link alerts as toolkit-free specs, then wraps each
 * in a runner entry point that checks its C strings first and turns the answer into a plain
 * result. Any NULL or non-UTF-8 input returns the failure value without showing an alert.
 */
#include "services/alerts.hpp"

#include <cstring>

#include "kernel/text.hpp"

namespace mireva::native {

bool is_valid_text(const char* text) { return text != nullptr && is_valid_utf8(text); }

// Confirm is button 0 and Cancel is button 1. A destructive confirm also switches to the warning
// style and marks that first button.
AlertSpec confirm_alert(std::string message, std::string informative, std::string confirm_title, bool destructive) {
    AlertSpec spec;
    spec.style = destructive ? AlertStyle::warning : AlertStyle::informational;
    spec.message = std::move(message);
    spec.informative = std::move(informative);
    spec.buttons = {std::move(confirm_title), "Cancel"};
    spec.first_destructive = destructive;
    return spec;
}

// A message alert always uses the warning style and offers only OK.
AlertSpec message_alert(std::string message, std::string informative) {
    AlertSpec spec;
    spec.style = AlertStyle::warning;
    spec.message = std::move(message);
    spec.informative = std::move(informative);
    spec.buttons = {"OK"};
    return spec;
}

AlertSpec deployment_link_alert(std::string informative, std::string initial) {
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.message = "Add a Deployment";
    spec.informative = std::move(informative);
    spec.buttons = {"Connect", "Cancel"};
    spec.field = AlertField{std::move(initial), kDeploymentLinkPlaceholder, 360, 24};
    return spec;
}

// With capacity 5, the 4-byte answer "abcd" is copied followed by its NUL. The 5-byte "abcde" does
// not fit with a NUL, so only a NUL is written.
void write_link_answer(std::string_view answer, char* out, std::intptr_t capacity) {
    if (out == nullptr || capacity <= 0) return;
    if (answer.size() >= static_cast<std::size_t>(capacity)) answer = {};
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    out[answer.size()] = '\0';
}

bool run_confirm_prompt(const AlertRunner& run, const char* message, const char* informative, const char* confirm_title,
                        bool destructive) {
    if (!is_valid_text(message) || !is_valid_text(informative) || !is_valid_text(confirm_title)) return false;
    // Only button 0 is a yes; Cancel (1) and dismissal (-1) both give false.
    return run(confirm_alert(message, informative, confirm_title, destructive)).button == 0;
}

void run_message_prompt(const AlertRunner& run, const char* message, const char* informative) {
    if (!is_valid_text(message) || !is_valid_text(informative)) return;
    run(message_alert(message, informative));
}

bool run_deployment_link_prompt(const AlertRunner& run, const char* informative, const char* initial, char* out,
                                std::intptr_t capacity) {
    // out and capacity are checked here too, before any alert is shown.
    if (out == nullptr || capacity <= 0 || !is_valid_text(informative) || !is_valid_text(initial)) return false;
    const AlertAnswer answer = run(deployment_link_alert(informative, initial));
    if (answer.button != 0) return false;
    // Surrounding Unicode white space is trimmed first. An answer still too long for out returns
    // true with an empty string in out.
    write_link_answer(trim_unicode_white_space(answer.field_text), out, capacity);
    return true;
}

bool is_agent_label(const char* label) {
    if (label == nullptr) return false;
    const std::size_t length = std::strlen(label);
    if (length == 0 || length > 128) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = label[i];
        // The checks use plain char ranges, so any byte of a multi-byte UTF-8 character fails.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace mireva::native
