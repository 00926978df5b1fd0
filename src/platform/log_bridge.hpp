#pragma once
// Log lines of the core go to the native log sink. Only start-up, window showing, launcher layout changes
// and launch presentations are logged.

#include <cstdint>
#include <string_view>

namespace mireva {

// level 0: default, 1: error. A text holding a NUL is dropped whole. Any thread.
void log_to_native(std::int32_t level, std::string_view text);

}  // namespace mireva
