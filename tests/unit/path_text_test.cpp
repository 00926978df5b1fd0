#include <gtest/gtest.h>

#include "kernel/path_text.hpp"

namespace mireva {
namespace {

TEST(PathText, SplitsAtEverySlashKeepingEmptySegments) {
    using Segments = std::vector<std::string_view>;
    EXPECT_EQ(split_path_segments(""), Segments{""});
    EXPECT_EQ(split_path_segments("a"), Segments{"a"});
    EXPECT_EQ(split_path_segments("/"), (Segments{"", ""}));
    EXPECT_EQ(split_path_segments("/api/chats"), (Segments{"", "api", "chats"}));
    EXPECT_EQ(split_path_segments("/a//b/"), (Segments{"", "a", "", "b", ""}));
}

TEST(PathText, TellsExactDotSegmentsFromDotsAnywhere) {
    struct Case {
        const char* text;
        bool dot_segment;
        bool dot_dot_anywhere;
    };
    const Case cases[] = {
        {"/api/chats", false, false},
        {"/api/./chats", true, false},
        {"/api/../chats", true, true},
        {"..", true, true},
        {".", true, false},
        {"/api/..", true, true},
        {"/api/x/.", true, false},
        {"/api/.hidden", false, false},
        {"/api/a..b", false, true},
        {"/api/...", false, true},
        {"/api/%2e%2e/x", false, true},
        {"/api/.%2E/x", false, true},
        {"/api/%2E./x", false, true},
        {"/api/%2e/x", false, false},
        {"/api/.a./x", false, false},
        {"/api/%2e%2f/x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_dot_segment(c.text), c.dot_segment) << c.text;
        EXPECT_EQ(has_encoded_or_plain_dot_dot(c.text), c.dot_dot_anywhere) << c.text;
    }
}

}  // namespace
}  // namespace mireva
