/*
 * Turns the header lines libcurl hands over into the final head of an answer.
 * ResponseHeadReader::line gathers the fields of the current head until its blank line, drops
 * interim 1xx heads, then moves the fields into HttpHeaders and asks announced_length_of for the
 * body length, which uses the strict decimal parser below. Header lookups scan the fields in
 * arrival order without regard to ASCII case.
 */
#include "net/response_head.hpp"

#include <charconv>

#include "kernel/text.hpp"

namespace mireva::net {
namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Only an unsigned decimal that fills the whole text counts: "12 ", "+5" or a value past the
// 64-bit range give nullopt, since from_chars must end exactly at the text's end without error.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

const std::string* HttpHeaders::find(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (ascii_iequal(key, name)) return &value;
    }
    return nullptr;
}

std::vector<std::string_view> HttpHeaders::all(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& [key, value] : entries_) {
        if (ascii_iequal(key, name)) values.emplace_back(value);
    }
    return values;
}

std::optional<std::uint64_t> announced_length_of(int status, const HttpHeaders& headers, bool head_request) {
    // Answers to HEAD and 204 or 304 answers carry no body, and any Transfer-Encoding overrides
    // Content-Length.
    if (head_request || status == 204 || status == 304) return std::nullopt;
    if (headers.contains("Transfer-Encoding")) return std::nullopt;
    std::optional<std::uint64_t> length;
    for (auto value : headers.all("Content-Length")) {
        auto parsed = parse_decimal(value);
        // Content-Length 10 sent twice gives 10; 10 and 12, or an unparsable copy, announce
        // nothing at all.
        if (!parsed || (length && *length != *parsed)) return std::nullopt;
        length = parsed;
    }
    return length;
}

std::optional<int> parse_status_line(std::string_view line) {
    if (line.substr(0, 5) != "HTTP/") return std::nullopt;
    auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // For "HTTP/1.1 200 OK" the first space is at 8 and the code is "200"; "HTTP/2 20" yields only
    // two characters and fails.
    auto code = line.substr(space + 1, 3);
    if (code.size() != 3) return std::nullopt;
    auto value = parse_decimal(code);
    if (!value || *value < 100 || *value > 999) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<HttpResponseHead> ResponseHeadReader::line(std::string_view line, bool head_request) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a head only outside one; inside a head it has no colon handled as a
    // field and is ignored.
    if (auto status = parse_status_line(line); status && !in_head_) {
        head_ = HttpResponseHead{};
        head_.status = *status;
        fields_.clear();
        in_head_ = true;
        return std::nullopt;
    }
    if (!in_head_) return std::nullopt;
    if (!line.empty()) {
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation belongs to the field before it, joined by one space; blanks
            // alone continue nothing.
            const auto more = trim_blanks(line);
            if (!fields_.empty() && !more.empty()) {
                auto& value = fields_.back().second;
                if (!value.empty()) value += ' ';
                value += more;
            }
            return std::nullopt;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        fields_.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
        return std::nullopt;
    }
    // The blank line: an interim 1xx head is followed by the real one.
    in_head_ = false;
    // After "HTTP/1.1 100 Continue" the gathered fields stay until the next status line clears
    // them.
    if (head_.status < 200) return std::nullopt;
    for (auto& [name, value] : fields_) head_.headers.add(std::move(name), std::move(value));
    fields_.clear();
    head_.announced_length = announced_length_of(head_.status, head_.headers, head_request);
    // The moved-from head is reset when the next status line arrives.
    return std::move(head_);
}

}  // namespace mireva::net
