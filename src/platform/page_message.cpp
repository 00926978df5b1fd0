#include "platform/page_message.hpp"

#include <utility>

#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"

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
    json::FieldReader envelope(*message, json::UnknownKeys::ignore);
    // Only the top frame's bridge knows the token; a subframe that reaches the handler is no caller we know.
    std::string token;
    envelope.text("token", token);
    if (!envelope.ok() || frame_token.empty() || token != frame_token) return fail(kCallerUnknownText);
    PageMessage read;
    envelope.text("cmd", read.command);
    if (!envelope.ok()) return fail(kMalformedPageMessageText);
    // Moved out rather than copied: the arguments may be megabytes (an API request body).
    read.arguments = envelope.has("args") ? std::move((*message)["args"]) : nlohmann::json::object();
    return read;
}

}  // namespace mireva
