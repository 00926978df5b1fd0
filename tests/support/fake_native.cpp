#include "support/fake_native.hpp"

#include <mutex>

#include "mireva_native.h"

namespace mireva::test {
namespace {

std::mutex mutex;
std::vector<NativeLogLine> lines;
int notch_show_calls = 0;

}  // namespace

std::vector<NativeLogLine> native_log_lines() {
    std::lock_guard lock(mutex);
    return lines;
}

int native_notch_show_calls() {
    std::lock_guard lock(mutex);
    return notch_show_calls;
}

void reset_native_fake() {
    std::lock_guard lock(mutex);
    lines.clear();
    notch_show_calls = 0;
}

}  // namespace mireva::test

// ---- Log sink

extern "C" void mireva_log(int32_t level, const char* text) {
    std::lock_guard lock(mireva::test::mutex);
    mireva::test::lines.push_back({level, text});
}

// ---- Desktop services

// ---- Launcher panel

extern "C" void mireva_notch_show(void) {
    std::lock_guard lock(mireva::test::mutex);
    ++mireva::test::notch_show_calls;
}

// ---- Launch presentation

// ---- Self-update
