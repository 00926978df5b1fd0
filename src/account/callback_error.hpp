#pragma once
// The text of the last failed sign-in callback, reported once by the next auth_status.

#include <mutex>
#include <optional>
#include <string>

namespace mireva {

struct CallbackError {
    std::mutex mutex;
    std::optional<std::string> text;
};

}  // namespace mireva
