#include "platform/page_message.hpp"

#include <utility>

#include "kernel/json.hpp"

namespace mireva {
namespace {

// True when arrays and objects nest deeper than the limit (brackets inside strings do not count).
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view text, std::string_view frame_token) {
    if (text.size() > kMaxPageMessageBytes || nests_deeper_than(text, kMaxPageMessageDepth))
        return fail(kPageMessageTooLargeText);
    json::ReadLimits limits;
    limits.max_bytes = kMaxPageMessageBytes;
    limits.max_depth = kMaxPageMessageDepth;
    auto message = json::parse_lenient(text, limits);
    if (!message || !message->is_object()) return fail(kMalformedPageMessageText);
    // Only the top frame's bridge knows the token; a subframe that reaches the handler is no caller we know.
    auto token = message->find("token");
    if (token == message->end() || !token->is_string() || frame_token.empty() ||
        token->get_ref<const std::string&>() != frame_token) {
        return fail(kCallerUnknownText);
    }
    auto cmd = message->find("cmd");
    auto args = message->find("args");
    if (cmd == message->end() || !cmd->is_string()) return fail(kMalformedPageMessageText);
    PageMessage read;
    read.command = cmd->get<std::string>();
    read.arguments = args != message->end() ? std::move(*args) : nlohmann::json::object();
    return read;
}

}  // namespace mireva
