#pragma once
// Handing a URL to the user's default browser: `xdg-open` started with an argument vector (never through a
// shell), detached in a session of its own with standard input, output and error on /dev/null and no other
// descriptor of ours, and nobody waiting for it. What the browser then does is not observed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/result.hpp"

namespace mireva {

// Only a failure to start the opener is a failure. The URL must be one the caller checked (a parsed URL's
// text never starts with "-", so xdg-open, which takes no "--", cannot read it as an option).
Result<void> open_in_browser(const std::string& url_text);

// The first executable file `name` in the directories of PATH (a default search path when PATH is unset).
std::optional<std::string> find_program(std::string_view name);

// Starts the program (a path) with the arguments as described above; fails when it cannot be executed.
Result<void> start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace mireva
