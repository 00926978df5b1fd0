#pragma once
// What a modal alert shows and what the user answered, independent of the toolkit that draws it. Every
// alert of the desktop services is described here, so its texts and rules are checked without a display.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mireva::native {

enum class AlertStyle { informational, warning };

struct AlertField {
    std::string initial;
    std::string placeholder;
    int width = 360;
    int height = 24;
};

struct AlertSpec {
    AlertStyle style = AlertStyle::informational;
    std::string message;
    std::string informative;
    // buttons[0] is the confirming one and the default (Return); the others follow it.
    std::vector<std::string> buttons;
    bool first_destructive = false;
    std::optional<AlertField> field;
};

struct AlertAnswer {
    int button = -1;  // index into AlertSpec::buttons; -1 when the alert was dismissed (Escape, closed)
    std::string field_text;
};

using AlertRunner = std::function<AlertAnswer(const AlertSpec&)>;

// NULL or not UTF-8 is not text: the entry points answer their failure value for it.
bool is_valid_text(const char* text);

inline constexpr const char* kDeploymentLinkPlaceholder = "https://mireva.example.com";

AlertSpec confirm_alert(std::string message, std::string informative, std::string confirm_title, bool destructive);
AlertSpec message_alert(std::string message, std::string informative);
AlertSpec deployment_link_alert(std::string informative, std::string initial);

// Writes the answer and its NUL into out, or only a NUL when the answer needs capacity bytes or more, so an
// answer is never cut inside a character and nothing lands past capacity. capacity must be > 0.
void write_link_answer(std::string_view answer, char* out, std::intptr_t capacity);

// The prompts' rules around whatever draws the alert: text checks first (no alert for bad input), the
// answer mapping, and the buffer rule of the deployment link.
bool run_confirm_prompt(const AlertRunner& run, const char* message, const char* informative, const char* confirm_title,
                        bool destructive);
void run_message_prompt(const AlertRunner& run, const char* message, const char* informative);
bool run_deployment_link_prompt(const AlertRunner& run, const char* informative, const char* initial, char* out,
                                std::intptr_t capacity);

// A window label the agent button reports: 1 to 128 bytes, each an ASCII letter, digit or '-'.
bool is_agent_label(const char* label);

}  // namespace mireva::native
