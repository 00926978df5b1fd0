/*
 * Tests the JSON reader and writer. parse_strict and parse_lenient share the same rules for a
 * well-formed text: exactly one value, JSON white space only, no byte-order mark, comments or
 * trailing commas, valid UTF-8 without lone surrogates, and a byte cap and depth limit. They
 * differ in repeated keys: strict refuses them, lenient keeps the last. as_u64 accepts only plain
 * non-negative integer literals that fit in 64 bits. dump_compact writes compact UTF-8.
 */
#include <string>

#include <gtest/gtest.h>

#include "kernel/json.hpp"

namespace mireva::json {
namespace {

TEST(JsonStrict, RefusesARepeatedKeyAtEveryDepth) {
    const char* repeated[] = {
        R"({"a":1,"a":2})",
        R"({"a":1,"b":{"c":1,"c":1}})",
        R"([{"x":[{"k":null,"k":null}]}])",
        R"({"a":{"b":{"c":{"d":{"e":1,"e":{}}}}}})",
        R"({"a":1,"b":2,"a":1})",
        R"({"\u0061":1,"a":2})",  // the same key, once escaped
    };
    for (const char* text : repeated) {
        auto strict = parse_strict(text);
        ASSERT_FALSE(strict.ok()) << text;
        EXPECT_NE(strict.error().find("duplicate key"), std::string::npos) << strict.error();
        EXPECT_TRUE(parse_lenient(text).ok()) << text;
    }
    // Equal keys in different objects, or keys that differ only in case, are not repeats.
    EXPECT_TRUE(parse_strict(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}],"A":3})").ok());
}

TEST(JsonLenient, KeepsTheLastOfRepeatedKeys) {
    auto value = parse_lenient(R"({"a":1,"b":{"c":[1],"c":{"d":true}},"a":"last"})");
    ASSERT_TRUE(value.ok()) << value.error();
    // The later "a" replaces the earlier, and "b.c" takes the object rather than the array.
    EXPECT_EQ(*value, Json::parse(R"({"a":"last","b":{"c":{"d":true}}})"));
}

TEST(JsonRead, RefusesWhatIsNotExactlyOneValue) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"{} x", false},
        {"{}{}", false},
        {"1 2", false},
        {"{}\n\t\r ", true},  // JSON white space only
        {" \n{}", true},
        {std::string("{}\0", 3), false},
        {"{}\xC2\xA0", false},  // no-break space is not JSON white space
        {"{}\f", false},
        {"", false},
        {"   ", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"// c\n{}", false},
        {"/* c */{}", false},
        {"'a'", false},
        {"NaN", false},
        {"\"tab\tinside\"", false},
        {"null", true},
        {"\"text\"", true},
    };
    for (const auto& c : cases) {
        // The message prints the text with non-ASCII escaped and invalid bytes replaced, so a
        // failure stays readable.
        EXPECT_EQ(parse_strict(c.text).ok(), c.ok)
            << nlohmann::json(c.text).dump(-1, ' ', true, Json::error_handler_t::replace);
        EXPECT_EQ(parse_lenient(c.text).ok(), c.ok)
            << nlohmann::json(c.text).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
    EXPECT_NE(parse_strict("\xEF\xBB\xBF{}").error().find("byte-order mark"), std::string::npos);
}

TEST(JsonRead, RefusesInvalidUtf8AndLoneSurrogates) {
    const char* bad[] = {
        "\"\xFF\"",
        "\"\xC3\"",
        "\"\xC0\xAF\"",          // overlong
        "\"\xED\xA0\x80\"",      // an encoded surrogate
        "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\udbff\udbff")",
        R"({"\ud800":1})",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(parse_strict(text).ok()) << text;
        EXPECT_FALSE(parse_lenient(text).ok()) << text;
    }
    auto pair = parse_strict(R"("\ud83d\ude00 \u00e9 é")");
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->get<std::string>(), "\xF0\x9F\x98\x80 \xC3\xA9 \xC3\xA9");
}

// The byte cap is inclusive: the 10-byte text passes a cap of 10, fails a cap of 9, and the error
// names the cap. Depth counts nested containers: 64 arrays pass the default and 65 fail. Under a
// limit of 3, four nested objects are refused.
TEST(JsonRead, EnforcesTheByteCapAndTheDepth) {
    const std::string ten = R"(["123456"])";
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_TRUE(parse_strict(ten, {.max_bytes = 10, .max_depth = 64}).ok());
    auto over = parse_strict(ten, {.max_bytes = 9, .max_depth = 64});
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("9 bytes"), std::string::npos);

    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_strict(nested(64)).ok());
    EXPECT_FALSE(parse_strict(nested(65)).ok());
    EXPECT_TRUE(parse_strict(nested(3), {.max_bytes = 100, .max_depth = 3}).ok());
    EXPECT_FALSE(parse_lenient(nested(4), {.max_bytes = 100, .max_depth = 3}).ok());
    EXPECT_FALSE(parse_strict(R"({"a":{"b":{"c":{}}}})", {.max_bytes = 100, .max_depth = 3}).ok());
    // A deep text far past the cap is refused, not a stack overflow.
    EXPECT_FALSE(parse_strict(nested(200000), {.max_bytes = 1u << 20, .max_depth = 64}).ok());
}

// Every text here parses; as_u64 alone decides. 9007199254740993 is 2^53 + 1, which a double would
// round, so exactness shows it is read as an integer. "-0", "1.0" and exponent forms are refused
// even though their values are whole.
TEST(JsonNumbers, ReadsUnsigned64BitIntegersExactly) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"18446744073709551615", UINT64_MAX},
        {"9007199254740993", 9007199254740993ull},  // not representable as a double
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"1.5", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"1E0", std::nullopt},
        {"\"1\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = parse_strict(c.text);
        ASSERT_TRUE(value.ok()) << c.text;
        EXPECT_EQ(as_u64(*value), c.value) << c.text;
    }
    EXPECT_EQ(as_u64(Json(7)), 7u);
    EXPECT_EQ(as_u64(Json(-7)), std::nullopt);
    // Out-of-range exponents, leading zeros and a plus sign are parse errors, not as_u64 refusals.
    EXPECT_FALSE(parse_strict("1e400").ok());
    EXPECT_FALSE(parse_strict("-1e400").ok());
    EXPECT_FALSE(parse_strict("01").ok());
    EXPECT_FALSE(parse_strict("+1").ok());
}

// OrderedJson keeps insertion order, while the parsed Json comes out with keys sorted ("b" then
// "a" is written as "a","b"). Non-ASCII is written as raw UTF-8, U+2028 included. Only the quote
// and the newline are escaped, and no spaces are added.
TEST(JsonWrite, WritesCompactUtf8InTheGivenKeyOrder) {
    OrderedJson record;
    record["refresh_token"] = "t\u00e9\"\n";
    record["pending_revocations"] = OrderedJson::array({"a", "\xF0\x9F\x98\x80"});
    EXPECT_EQ(dump_compact(record),
              "{\"refresh_token\":\"t\xC3\xA9\\\"\\n\",\"pending_revocations\":[\"a\",\"\xF0\x9F\x98\x80\"]}");

    auto parsed = parse_strict(R"({ "b" : [ 1 , 2.5 , -3 , null ] , "a" : "\u2028" })");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(dump_compact(*parsed), "{\"a\":\"\xE2\x80\xA8\",\"b\":[1,2.5,-3,null]}");
    // A value built in code with invalid UTF-8 is still written, with the bad byte replaced.
    EXPECT_EQ(dump_compact(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace mireva::json
