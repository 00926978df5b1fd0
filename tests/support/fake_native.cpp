#include "support/fake_native.hpp"

#include <cstring>
#include <deque>
#include <mutex>

#include "mireva_native.h"

namespace mireva::test {
namespace {

std::mutex mutex;
std::vector<NativeLogLine> lines;
int notch_show_calls = 0;
std::vector<std::optional<std::string>> notch_updates;
std::vector<NativePrompt> prompts;
bool confirm_answer = false;
std::optional<std::string> deployment_link_answer;
std::deque<std::optional<std::string>> queued_link_answers;
std::uint32_t login_item_status = 0;
int login_item_set_calls = 0;

}  // namespace

std::vector<NativeLogLine> native_log_lines() {
    std::lock_guard lock(mutex);
    return lines;
}

std::vector<std::optional<std::string>> native_notch_updates() {
    std::lock_guard lock(mutex);
    return notch_updates;
}

int native_notch_show_calls() {
    std::lock_guard lock(mutex);
    return notch_show_calls;
}

std::vector<NativePrompt> native_prompts() {
    std::lock_guard lock(mutex);
    return prompts;
}

void set_native_confirm_answer(bool confirm) {
    std::lock_guard lock(mutex);
    confirm_answer = confirm;
}

void set_native_deployment_link_answer(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    deployment_link_answer = std::move(text);
}

void queue_native_deployment_link_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex);
    queued_link_answers.assign(answers.begin(), answers.end());
}

void set_native_login_item_status(std::uint32_t status) {
    std::lock_guard lock(mutex);
    login_item_status = status;
}

int native_login_item_set_calls() {
    std::lock_guard lock(mutex);
    return login_item_set_calls;
}

void reset_native_fake() {
    std::lock_guard lock(mutex);
    lines.clear();
    notch_show_calls = 0;
    notch_updates.clear();
    prompts.clear();
    confirm_answer = false;
    deployment_link_answer.reset();
    queued_link_answers.clear();
    login_item_status = 0;
    login_item_set_calls = 0;
}

}  // namespace mireva::test

// ---- Log sink

extern "C" void mireva_log(int32_t level, const char* text) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::lines.push_back({level, text});
}

// ---- Desktop services

namespace {
std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }
}  // namespace

extern "C" bool mireva_prompt_confirm(const char* message, const char* informative, const char* confirm_title,
                                      bool destructive) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::prompts.push_back(
        {"confirm", text_or_empty(message), text_or_empty(informative), text_or_empty(confirm_title), destructive});
    return mireva::test::confirm_answer;
}

extern "C" void mireva_prompt_message(const char* message, const char* informative) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::prompts.push_back({"message", text_or_empty(message), text_or_empty(informative), "", false});
}

extern "C" bool mireva_prompt_deployment_link(const char* informative, const char* initial, char* out,
                                              intptr_t capacity) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::prompts.push_back(
        {"deployment_link", "Add a Deployment", text_or_empty(informative), text_or_empty(initial), false});
    std::optional<std::string> answer = mireva::test::deployment_link_answer;
    if (!mireva::test::queued_link_answers.empty()) {
        answer = std::move(mireva::test::queued_link_answers.front());
        mireva::test::queued_link_answers.pop_front();
    }
    if (out == nullptr || capacity <= 0 || !answer) return false;
    std::string text = *answer;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.size() >= static_cast<std::size_t>(capacity)) text.clear();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

extern "C" uint32_t mireva_login_item_status(void) {
    std::lock_guard lock(mireva::test::mutex);
    return mireva::test::login_item_status;
}

extern "C" uint32_t mireva_login_item_set_enabled(bool enabled) {
    std::lock_guard lock(mireva::test::mutex);
    ++mireva::test::login_item_set_calls;
    mireva::test::login_item_status = (mireva::test::login_item_status & 0x100u) | (enabled ? 1u : 0u);
    return mireva::test::login_item_status;
}

extern "C" bool mireva_login_item_open_settings(void) { return true; }

extern "C" void mireva_login_item_initialize(LoginItemChangedCallback) {}

extern "C" bool mireva_window_add_agent_button(void*, const char* label, AgentButtonCallback) {
    return label != nullptr;
}

// ---- Launcher panel

extern "C" void mireva_notch_show(void) {
    std::lock_guard lock(mireva::test::mutex);
    ++mireva::test::notch_show_calls;
}

extern "C" bool mireva_notch_update(const char* snapshot_json, NotchActionCallback) { return snapshot_json != nullptr; }

extern "C" void mireva_notch_set_update(const char* version, NotchRestartCallback) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::notch_updates.push_back(version ? std::optional<std::string>(version) : std::nullopt);
}

extern "C" void mireva_notch_hide(void) {}

// ---- Launch presentation

// ---- Self-update

extern "C" bool mireva_update_toast_show(void* window, const char* version, UpdateToastRestartCallback) {
    return window != nullptr && version != nullptr;
}

extern "C" void mireva_update_toast_hide(void*) {}
