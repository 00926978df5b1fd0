#pragma once
// Bringing an existing window forward as three steps, each with its own failure text: a window that cannot be
// shown, one that stays minimized and one that does not take the focus are different troubles for the user.

#include <string>

#include "kernel/result.hpp"
#include "platform/host.hpp"

namespace mireva {

struct BringForwardTexts {
    const char* show;
    const char* restore;
    const char* focus;
};

// [main] Shows, un-minimizes and focuses the window, in this order; the first step that fails ends it with its
// text.
Result<void> bring_window_forward(Host& host, const std::string& label, const BringForwardTexts& texts);

}  // namespace mireva
