#pragma once
// The head of an HTTP answer as the server sends it: the status line, the header fields and the body length
// it announces, read line by line as libcurl hands the lines over. Nothing here logs a header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mireva::net {

// Header fields in arrival order; names compare without regard to ASCII case, values are the raw bytes
// with the surrounding blanks and tabs removed.
class HttpHeaders {
public:
    using Entry = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // The first value of the field, or nullptr.
    const std::string* find(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

struct HttpResponseHead {
    int status = 0;
    HttpHeaders headers;
    // The exact body length the answer announced (Content-Length without a transfer coding), if any.
    std::optional<std::uint64_t> announced_length;
};

// The final head of an answer from its header lines: interim 1xx heads are read and dropped, a line before
// the first status line is ignored, an obsolete folded line continues the field before it.
class ResponseHeadReader {
public:
    // One header line, its line end included or not. Answers the final head once the blank line that ends it
    // arrives, with the length it announces (none for an answer to a HEAD request).
    std::optional<HttpResponseHead> line(std::string_view line, bool head_request);

private:
    HttpResponseHead head_;
    std::vector<HttpHeaders::Entry> fields_;  // of the head being read
    bool in_head_ = false;                    // between a status line and the blank line that ends its head
};

// "HTTP/1.1 200 OK" or "HTTP/2 200": the status code, or nullopt when the line is no status line.
std::optional<int> parse_status_line(std::string_view line);

// The exact length an answer announces: a Content-Length (all copies agreeing) and no transfer coding.
// Answers that never carry a body announce nothing.
std::optional<std::uint64_t> announced_length_of(int status, const HttpHeaders& headers, bool head_request);

}  // namespace mireva::net
