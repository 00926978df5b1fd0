/*
 * Stands in for the native layer's C entry points during tests. Each entry point records its
 * arguments into file-scope state under one mutex and answers from values a test set through the
 * mireva::test setters. Launch presentations keep a set of running tokens and a list of held
 * finishes: begin adds a token, while finish, cancel, cancel_all and show_now remove it.
 * Completion callbacks run only after the mutex is released. reset_native_fake puts every value
 * back to its start.
 */
#include "support/fake_native.hpp"

#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "mireva_native.h"

namespace mireva::test {
namespace {

std::mutex mutex;
std::vector<NativeLogLine> lines;
int notch_show_calls = 0;
std::vector<std::optional<std::string>> notch_updates;
std::vector<NativePrompt> prompts;
bool confirm_answer = false;
// Used by mireva_prompt_deployment_link whenever the queue below is empty.
std::optional<std::string> deployment_link_answer;
// Consumed front first, one entry per prompt, before deployment_link_answer applies again.
std::deque<std::optional<std::string>> queued_link_answers;
std::uint32_t login_item_status = 0;
int login_item_set_calls = 0;

std::vector<NativeLaunchCall> launch_calls;
// Starts at 1 so that 0 is left to mean a refused begin.
std::uint64_t next_launch_token = 1;
// Presentations begun and not yet ended (completed or cancelled): like the real layer, attaching or
// finishing an ended one fails, and cancelling ends a held finish with false.
std::set<std::uint64_t> running_launches;
// When set, record_begin answers token 0, does not advance the counter and marks nothing running.
bool launch_refused = false;
bool launch_attach_answer = true;
bool stop_tracking_answer = true;
bool completes_before_show_now = false;
NativeFinish finish_mode = NativeFinish::complete_true;
// Finishes made in held mode, paired with their token, waiting for complete_held_native_launches,
// a cancel or show_now.
std::vector<std::pair<std::uint64_t, LaunchCompletionCallback>> held_completions;

std::vector<std::string> notch_snapshots;
// The last callback an accepted mireva_notch_update gave; a refused update leaves the earlier one
// in place.
NotchActionCallback notch_callback = nullptr;
bool notch_accepts = true;
int notch_hide_calls = 0;

// Every recorded value is read and written under the one lock: the core calls the native layer from its
// run-time threads while a test reads what was recorded.
template <typename T>
T locked_copy(const T& value) {
    std::lock_guard lock(mutex);
    return value;
}

template <typename T>
void locked_set(T& target, T value) {
    std::lock_guard lock(mutex);
    target = std::move(value);
}

void count_call(int& counter) {
    std::lock_guard lock(mutex);
    ++counter;
}

}  // namespace

std::vector<NativeLogLine> native_log_lines() { return locked_copy(lines); }

std::vector<std::optional<std::string>> native_notch_updates() { return locked_copy(notch_updates); }

int native_notch_show_calls() { return locked_copy(notch_show_calls); }

std::vector<NativePrompt> native_prompts() { return locked_copy(prompts); }

void set_native_confirm_answer(bool confirm) { locked_set(confirm_answer, confirm); }

void set_native_deployment_link_answer(std::optional<std::string> text) {
    locked_set(deployment_link_answer, std::move(text));
}

void queue_native_deployment_link_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard lock(mutex);
    // Replaces any answers still queued instead of appending to them.
    queued_link_answers.assign(answers.begin(), answers.end());
}

void set_native_login_item_status(std::uint32_t status) { locked_set(login_item_status, status); }

int native_login_item_set_calls() { return locked_copy(login_item_set_calls); }

// Puts every value back to its start, so tokens count from 1 again and held finishes are dropped
// without being called.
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
    launch_calls.clear();
    next_launch_token = 1;
    running_launches.clear();
    launch_refused = false;
    launch_attach_answer = true;
    stop_tracking_answer = true;
    completes_before_show_now = false;
    finish_mode = NativeFinish::complete_true;
    held_completions.clear();
    notch_snapshots.clear();
    notch_callback = nullptr;
    notch_accepts = true;
    notch_hide_calls = 0;
}

std::vector<NativeLaunchCall> native_launch_calls() { return locked_copy(launch_calls); }

void set_native_launch_refused(bool refused) { locked_set(launch_refused, refused); }

void set_native_launch_attach_answer(bool accepted) { locked_set(launch_attach_answer, accepted); }

void set_native_launch_stop_tracking_answer(bool accepted) { locked_set(stop_tracking_answer, accepted); }
void set_native_launch_completes_before_show_now(bool completes) { locked_set(completes_before_show_now, completes); }

void set_native_launch_finish(NativeFinish mode) { locked_set(finish_mode, mode); }

int complete_held_native_launches(bool ok) {
    std::vector<std::pair<std::uint64_t, LaunchCompletionCallback>> held;
    {
        std::lock_guard lock(mutex);
        // The swap takes every held finish and empties the list in one step under the lock. The
        // callbacks then run unlocked, so one that calls back into the fake does not block on the
        // mutex.
        held.swap(held_completions);
        // Tokens leave the running set before any callback runs, so a callback already sees its
        // presentation as ended.
        for (const auto& entry : held) running_launches.erase(entry.first);
    }
    for (auto& entry : held) entry.second(entry.first, ok);
    return static_cast<int>(held.size());
}

bool native_launch_running(std::uint64_t token) {
    std::lock_guard lock(mutex);
    return running_launches.count(token) > 0;
}

std::vector<std::string> native_notch_snapshots() { return locked_copy(notch_snapshots); }

NotchActionCallback native_notch_action_callback() { return locked_copy(notch_callback); }

void set_native_notch_accepts(bool accepts) { locked_set(notch_accepts, accepts); }

int native_notch_hide_calls() { return locked_copy(notch_hide_calls); }

}  // namespace mireva::test

// ---- Log sink

extern "C" void mireva_log(int32_t level, const char* text) {
    std::lock_guard lock(mireva::test::mutex);
    // Lines are kept in call order with level and text as given.
    mireva::test::lines.push_back({level, text});
}

// ---- Desktop services

namespace {
// Turns a null pointer into an empty string, so recorded prompts and launch calls hold text in
// every field.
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
    // A queued answer, when there is one, wins over deployment_link_answer and is used only once.
    if (!mireva::test::queued_link_answers.empty()) {
        answer = std::move(mireva::test::queued_link_answers.front());
        mireva::test::queued_link_answers.pop_front();
    }
    // By this point the prompt is recorded and any queued answer consumed, even if the buffer is
    // unusable or the answer is nullopt; both cases return false.
    if (out == nullptr || capacity <= 0 || !answer) return false;
    std::string text = *answer;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    // Strips leading and trailing spaces, tabs and line ends; for example "  abc \n" becomes
    // "abc", and text of only whitespace becomes empty.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // The text must leave room for its terminator. With capacity 5, "abc" (3 bytes) is written as
    // is, while "abcde" (5 bytes) is emptied, and the call still returns true.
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
    // Keeps only the 0x100 bit of the status the test set and puts the requested state in the
    // lowest bit. For example, status 0x101 with enabled false becomes 0x100, which is also
    // returned.
    mireva::test::login_item_status = (mireva::test::login_item_status & 0x100u) | (enabled ? 1u : 0u);
    return mireva::test::login_item_status;
}

extern "C" bool mireva_login_item_open_settings(void) { return true; }

extern "C" void mireva_login_item_initialize(LoginItemChangedCallback) {}

extern "C" bool mireva_window_add_agent_button(void*, const char* label, AgentButtonCallback) {
    // Succeeds for any non-null label; the window and the callback are ignored.
    return label != nullptr;
}

// ---- Launcher panel

extern "C" void mireva_notch_show(void) { mireva::test::count_call(mireva::test::notch_show_calls); }

extern "C" bool mireva_notch_update(const char* snapshot_json, NotchActionCallback on_action) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::notch_snapshots.push_back(text_or_empty(snapshot_json));
    // The snapshot is recorded even when the update is refused. A refused update returns false and
    // keeps the earlier callback.
    if (!mireva::test::notch_accepts) return false;
    mireva::test::notch_callback = on_action;
    return true;
}

extern "C" void mireva_notch_set_update(const char* version, NotchRestartCallback) {
    std::lock_guard lock(mireva::test::mutex);
    // A null version is recorded as nullopt, standing for a clear.
    mireva::test::notch_updates.push_back(version ? std::optional<std::string>(version) : std::nullopt);
}

extern "C" void mireva_notch_hide(void) { mireva::test::count_call(mireva::test::notch_hide_calls); }

// ---- Launch presentation

namespace {

uint64_t record_begin(const char* kind, const char* key, const char* title, void* window) {
    std::lock_guard lock(mireva::test::mutex);
    // Post-increment: the first begin answers 1 and leaves 2 for the next.
    const uint64_t token = mireva::test::launch_refused ? 0 : mireva::test::next_launch_token++;
    mireva::test::launch_calls.push_back({kind, token, text_or_empty(key), text_or_empty(title), window});
    if (token != 0) mireva::test::running_launches.insert(token);
    return token;
}

// Ends the running presentations that `ends` picks, as the real layer does on a cancel: a finish waiting on
// one of them is called back with false (outside the lock, as the core's callback takes its own).
template <class Picks>
void end_launches(Picks ends) {
    std::vector<std::pair<uint64_t, LaunchCompletionCallback>> ended;
    {
        std::lock_guard lock(mireva::test::mutex);
        auto& running = mireva::test::running_launches;
        for (auto it = running.begin(); it != running.end();) {
            // erase returns the following iterator, which keeps the loop valid while it removes
            // entries.
            it = ends(*it) ? running.erase(it) : std::next(it);
        }
        auto& held = mireva::test::held_completions;
        for (auto it = held.begin(); it != held.end();) {
            if (ends(it->first)) {
                // Copied out so the callback can run after the lock is released.
                ended.push_back(*it);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : ended) {
        if (entry.second != nullptr) entry.second(entry.first, false);
    }
}

void record_launch(const char* kind, uint64_t token, void* window = nullptr) {
    std::lock_guard lock(mireva::test::mutex);
    // Calls other than begin record an empty key and title.
    mireva::test::launch_calls.push_back({kind, token, "", "", window});
}

}  // namespace

extern "C" uint64_t mireva_launch_begin(const char* placement_key, const char* title) {
    return record_begin("begin", placement_key, title, nullptr);
}

extern "C" uint64_t mireva_launch_begin_for_window(const char* placement_key, const char* title, void* window) {
    return record_begin("begin_for_window", placement_key, title, window);
}

extern "C" bool mireva_launch_attach(uint64_t token, void* window) {
    // The call is recorded even for an unknown or ended token, and before the lock below is taken.
    record_launch("attach", token, window);
    std::lock_guard lock(mireva::test::mutex);
    // Succeeds only when the test allows attaching and the token is still running.
    return mireva::test::launch_attach_answer && mireva::test::running_launches.count(token) > 0;
}

extern "C" void mireva_launch_finish(uint64_t token, LaunchCompletionCallback callback) {
    record_launch("finish", token);
    mireva::test::NativeFinish mode;
    bool running = false;
    {
        std::lock_guard lock(mireva::test::mutex);
        mode = mireva::test::finish_mode;
        running = mireva::test::running_launches.count(token) > 0;
        // Only a running token can be held; in every other case the token leaves the running set
        // here.
        if (running && mode == mireva::test::NativeFinish::held) {
            mireva::test::held_completions.emplace_back(token, callback);
        } else {
            mireva::test::running_launches.erase(token);
        }
    }
    // A presentation that has ended answers false at once; otherwise the completion comes from inside the
    // call, as the native layer gives it when there is nothing to animate.
    if (callback == nullptr) return;
    // Traced cases: an ended token hears false. A running token with complete_false is erased and
    // hears false. A held one hears nothing until it is completed or ended.
    if (!running) {
        callback(token, false);
    } else if (mode != mireva::test::NativeFinish::held) {
        callback(token, mode == mireva::test::NativeFinish::complete_true);
    }
}

extern "C" void mireva_launch_cancel(uint64_t token) {
    record_launch("cancel", token);
    // Ends only this token; other running presentations and their held finishes stay as they are.
    end_launches([token](uint64_t running) { return running == token; });
}

extern "C" bool mireva_launch_show_now(uint64_t token) {
    record_launch("show_now", token);
    // A held presentation ends at once, shown, as the native layer ends one whose window is attached and ready.
    std::vector<std::pair<uint64_t, LaunchCompletionCallback>> ended;
    bool running = false;
    {
        std::lock_guard lock(mireva::test::mutex);
        // The count erase returns tells whether the token was still running.
        running = mireva::test::running_launches.erase(token) > 0;
        auto& held = mireva::test::held_completions;
        for (auto it = held.begin(); it != held.end();) {
            if (it->first == token) {
                ended.push_back(*it);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : ended) {
        // Held finishes for this token complete with true before the return value is worked out.
        if (entry.second != nullptr) entry.second(entry.first, true);
    }
    // Locked again because the lock was released while the callbacks ran.
    std::lock_guard lock(mireva::test::mutex);
    // True only when the token was running and completes_before_show_now is off. With it on, the
    // held finish above still completes with true, but the caller hears false.
    return running && !mireva::test::completes_before_show_now;
}

extern "C" void mireva_launch_cancel_all(void) {
    // Recorded with token 0 because it names no single presentation.
    record_launch("cancel_all", 0);
    // The predicate picks every token, so all running presentations end and every held finish
    // hears false.
    end_launches([](uint64_t) { return true; });
}

extern "C" bool mireva_launch_stop_tracking(void* window) {
    record_launch("stop_tracking", 0, window);
    std::lock_guard lock(mireva::test::mutex);
    // Answers the test's setting whatever window is passed.
    return mireva::test::stop_tracking_answer;
}

// ---- Self-update

extern "C" bool mireva_update_toast_show(void* window, const char* version, UpdateToastRestartCallback) {
    // Succeeds when both a window and a version are given; the callback is not kept.
    return window != nullptr && version != nullptr;
}

extern "C" void mireva_update_toast_hide(void*) {}
