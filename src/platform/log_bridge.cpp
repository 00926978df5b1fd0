/*
 * Passes core log lines to the native sink as C strings.
 */
#include "platform/log_bridge.hpp"

#include <string>

#include "mireva_native.h"

namespace mireva {

void log_to_native(std::int32_t level, std::string_view text) {
    // An embedded NUL would silently cut the C string short, so such text is dropped instead.
    if (text.find('\0') != std::string_view::npos) return;
    const std::string line(text);
    mireva_log(level, line.c_str());
}

}  // namespace mireva
