#pragma once
// What an HTTP status says, for the readers of answers (no transfer needed).

namespace mireva::net {

// A 2xx status: the request was accepted.
constexpr bool is_success_status(int status) { return status >= 200 && status <= 299; }

}  // namespace mireva::net
