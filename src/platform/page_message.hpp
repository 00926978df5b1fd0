#pragma once
// What a page posts to the host's message handler: {"cmd": name, "args": arguments, "token": frame token},
// from the page bridge or from any script of the page, a hostile mini-app's included. Reading it needs no
// webview, so it is checked here apart from the host that receives it.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"

namespace mireva {

// Page messages are capped well above the largest command argument (an API request body of 4 MiB), and
// nested no deeper than any command needs.
inline constexpr std::size_t kMaxPageMessageBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxPageMessageDepth = 64;
// The answer to a message over either cap: the text the API proxy gives an oversized request body.
inline constexpr const char* kPageMessageTooLargeText = "The Mireva request is too large.";
inline constexpr const char* kMalformedPageMessageText = "Malformed page message";
// A message from a frame other than the one the bridge was given to, or a command from a window that is gone.
inline constexpr const char* kCallerUnknownText = "Could not identify the calling webview";

struct PageMessage {
    std::string command;
    // The "args" value as the page sent it (any kind: the command's own reading decides); an empty object
    // when the message has none.
    nlohmann::json arguments;
};

// The command and arguments of a message from the frame that holds `frame_token`. The failure is the text the
// page's call is rejected with: too large, malformed, or the caller-unknown text when the token is not the
// frame's (an empty frame token matches nothing).
Result<PageMessage> read_page_message(std::string_view text, std::string_view frame_token);

}  // namespace mireva
