// The head of an answer read from its header lines as libcurl hands them over.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/response_head.hpp"

namespace mireva::net {
namespace {

std::optional<HttpResponseHead> read_head(const std::vector<std::string>& lines) {
    ResponseHeadReader reader;
    std::optional<HttpResponseHead> head;
    for (const auto& line : lines) {
        head = reader.line(line + "\r\n", false);
        if (head) break;
    }
    return head;
}

TEST(ResponseHead, FoldedLinesContinueTheFieldWithoutSurroundingBlanks) {
    struct Case {
        std::vector<std::string> fields;
        const char* value;
    };
    const Case cases[] = {
        {{"X-Note: one", " two"}, "one two"},
        {{"X-Note: one", " two ", "\tthree"}, "one two three"},
        // A folded line of blanks alone adds nothing.
        {{"X-Note: one", " "}, "one"},
        {{"X-Note: one", " \t "}, "one"},
        // A field whose value starts on the folded line.
        {{"X-Note:", "\t two"}, "two"},
        {{"Content-Type:", " application/json"}, "application/json"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = {"HTTP/1.1 200 OK"};
        lines.insert(lines.end(), c.fields.begin(), c.fields.end());
        lines.push_back("");
        auto head = read_head(lines);
        ASSERT_TRUE(head) << c.fields.front();
        ASSERT_EQ(head->headers.size(), 1u) << c.fields.front();
        EXPECT_EQ(head->headers.entries().front().second, c.value) << c.fields.front();
    }
    // A folded Content-Length announces its length.
    auto head = read_head({"HTTP/1.1 200 OK", "Content-Length:", " 42", ""});
    ASSERT_TRUE(head);
    EXPECT_EQ(head->announced_length, 42u);
}

}  // namespace
}  // namespace mireva::net
