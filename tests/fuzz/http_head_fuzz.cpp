// libFuzzer target of the HTTPS client's reading of an answer's head, line by line as libcurl hands the lines
// over: status lines, interim heads, header fields with folded lines, and the body length the answer
// announces, which the client reserves memory for and holds against a request's cap. No input may crash it; a
// final head has a final status; a length is announced only where every Content-Length field agrees on it,
// without a transfer coding, for an answer that may have a body; field values carry no surrounding blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_require.hpp"
#include "net/response_head.hpp"

using mireva::fuzz::require;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void check_head(const mireva::net::HttpResponseHead& head, bool head_request) {
    require(head.status >= 200 && head.status <= 999);
    for (const auto& [name, value] : head.headers.entries()) {
        require(name.find(':') == std::string::npos);
        require(value.empty() || (!is_blank(value.front()) && !is_blank(value.back())));
    }
    if (!head.announced_length) return;
    require(!head_request && head.status != 204 && head.status != 304);
    require(!head.headers.contains("Transfer-Encoding"));
    const auto lengths = head.headers.all("Content-Length");
    require(!lengths.empty());
    for (const auto length : lengths) {
        require(!length.empty() && length.find_first_not_of("0123456789") == std::string_view::npos);
        require(std::to_string(*head.announced_length) ==
                length.substr(std::min(length.find_first_not_of('0'), length.size() - 1)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool head_request : {false, true}) {
        mireva::net::ResponseHeadReader reader;
        std::optional<mireva::net::HttpResponseHead> head;
        // Each line with its line end, as libcurl's header callback gets it; nothing after the final head.
        for (std::size_t start = 0; start < text.size() && !head;) {
            const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
            head = reader.line(text.substr(start, end - start), head_request);
            start = end;
        }
        if (head) check_head(*head, head_request);
    }
    return 0;
}
