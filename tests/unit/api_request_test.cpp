/*
 * Checks read_api_request, which turns JSON into an API request in either an object form or a
 * three-element array form. It also checks that the cloud_request command reads its request
 * argument with that reader and nests the reader's refusal inside its own message. Two smaller
 * tests pin down the output side: api_content_type falls back to application/octet-stream, and
 * api_response_json writes its keys in a fixed order.
 */
#include <gtest/gtest.h>

#include "api/api_request.hpp"
#include "app/app_commands.hpp"

namespace mireva {
namespace {

// The object form needs method and path, and body is optional. The array form must have exactly
// three elements. Extra fields, missing fields, a method that is not a string and a bare string
// are each refused with their own text.
TEST(ApiRequestReading, TakesTheObjectOrTheThreeElementArray) {
    struct Case {
        const char* json;
        const char* refusal;  // nullptr: read
    };
    const Case cases[] = {
        {R"({"method": "GET", "path": "/api/chats"})", nullptr},
        {R"({"method": "POST", "path": "/api/chats", "body": {"b": 1, "a": [2]}})", nullptr},
        {R"({"method": "GET", "path": "/api/chats", "body": null})", nullptr},
        {R"(["GET", "/api/chats", null])", nullptr},
        {R"(["GET", "/api/chats"])", "expected the array [method, path, body]"},
        {R"({"method": "GET", "path": "/api/chats", "headers": {}})",
         "unknown field `headers`, expected one of `method`, `path`, `body`"},
        {R"({"path": "/api/chats"})", "missing field `method`"},
        {R"({"method": "GET"})", "missing field `path`"},
        {R"({"method": 1, "path": "/api/chats"})", "the field `method` must be a text"},
        {R"("GET /api/chats")", "expected an object with `method`, `path` and `body`"},
    };
    for (const auto& c : cases) {
        // nlohmann::json::parse throws on malformed text, so every entry must be valid JSON; any
        // refusal here comes from read_api_request.
        auto request = read_api_request(nlohmann::json::parse(c.json));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(request.ok()) << c.json;
        } else {
            ASSERT_FALSE(request.ok()) << c.json;
            EXPECT_EQ(request.error(), c.refusal);
        }
    }
    // A null body reads as an empty optional rather than as a stored JSON null. An object body is
    // kept and can be indexed by key.
    auto without_body = read_api_request(nlohmann::json::parse(R"({"method": "GET", "path": "/x", "body": null})"));
    EXPECT_FALSE(without_body->body.has_value());
    auto with_body = read_api_request(nlohmann::json::parse(R"(["PUT", "/x", {"k": "v"}])"));
    ASSERT_TRUE(with_body->body.has_value());
    EXPECT_EQ((*with_body->body)["k"], "v");
}

TEST(ApiRequestReading, IsTheArgumentReaderOfCloudRequest) {
    const CommandSpec* spec = find_command("cloud_request");
    ASSERT_NE(spec, nullptr);
    // The refusal is nested: the command names the argument, adds "expected an API request", puts
    // the reader's own text in parentheses and ends with a period.
    auto bad = read_command_args(
        *spec, nlohmann::json::parse(R"({"request": {"method": "GET", "path": "/x", "x": 1}, "sessionEpoch": 1})"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(),
              "Command cloud_request cannot read its argument request: expected an API request (unknown field `x`, "
              "expected one of `method`, `path`, `body`).");
    auto good =
        read_command_args(*spec, nlohmann::json::parse(R"({"request": ["GET", "/x", null], "sessionEpoch": 3})"));
    ASSERT_TRUE(good.ok());
    // The input used the array form, yet the stored argument is indexed by "path", so the read
    // value is kept in the object shape.
    EXPECT_EQ(good.value()["request"]["path"], "/x");
}

// Visible ASCII and tabs pass through unchanged, and an empty string stays empty. A null pointer,
// any byte above 0x7F or a control byte such as 0x01 falls back to application/octet-stream.
TEST(ApiContentType, PassesVisibleAsciiAndTabsUnchanged) {
    const std::string plain = "text/plain; charset=utf-8";
    const std::string tabbed = "text/plain;\tcharset=utf-8";
    const std::string empty;
    const std::string high = "text/plain; name=\xc3\xa9";
    const std::string control = std::string("text/plain\x01");
    EXPECT_EQ(api_content_type(&plain), plain);
    EXPECT_EQ(api_content_type(&tabbed), tabbed);
    EXPECT_EQ(api_content_type(&empty), "");
    EXPECT_EQ(api_content_type(nullptr), "application/octet-stream");
    EXPECT_EQ(api_content_type(&high), "application/octet-stream");
    EXPECT_EQ(api_content_type(&control), "application/octet-stream");
}

TEST(ApiResponseWriting, KeepsTheKeyOrder) {
    // A plain nlohmann::json object would print its keys in alphabetical order. Matching status,
    // body, content_type therefore shows that the returned value keeps the order in which the keys
    // were inserted.
    EXPECT_EQ(api_response_json(ApiResponse{204, "", "text/plain"}).dump(),
              R"({"status":204,"body":"","content_type":"text/plain"})");
}

}  // namespace
}  // namespace mireva
