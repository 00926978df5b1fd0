#pragma once
// The native layer as unit tests see it: the entry points record their calls instead of drawing.

#include <cstdint>
#include <string>
#include <vector>

namespace mireva::test {

struct NativeLogLine {
    std::int32_t level;
    std::string text;
};

std::vector<NativeLogLine> native_log_lines();
int native_notch_show_calls();
void reset_native_fake();

}  // namespace mireva::test
