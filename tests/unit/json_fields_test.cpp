/*
 * Tests FieldReader, which reads named fields of a parsed JSON object into caller variables, one
 * call per field. It keeps only the first problem it meets, and stops writing targets after it.
 * read_record drives a reader in a fixed order, so the tests can check which problem wins when
 * several exist and that later fields stay untouched. They also check that keys no call read show
 * up as unknown_key when problem() is asked. Optional readers treat absent and null alike; nested
 * accessors return pointers for the caller to check.
 */
#include <gtest/gtest.h>

#include "kernel/json_fields.hpp"

namespace mireva::json {
namespace {

using Kind = FieldProblem::Kind;

// The defaults are distinct values, so a test can tell a field left alone from one that was
// written. For example, count stays 7 when reading stopped before it.
struct Record {
    std::string name = "unset";
    bool pinned = false;
    std::uint64_t count = 7;
    std::optional<std::string> note;
    bool hidden = false;
    std::optional<std::uint64_t> limit;
};

// Reads every field the way a record reader would, in a fixed order.
std::optional<FieldProblem> read_record(const Json& value, Record& out, UnknownKeys unknown = UnknownKeys::refuse) {
    // The call order below is the reading order. When several fields are wrong, the reported
    // problem is that of the first failing call, not the first key in the text. A key no call read
    // is reported only if no earlier problem was recorded.
    FieldReader in(value, unknown);
    in.text("name", out.name);
    in.boolean("pinned", out.pinned);
    in.u64("count", out.count);
    in.optional_text("note", out.note);
    in.optional_boolean("hidden", out.hidden);
    in.optional_u64("limit", out.limit);
    return in.problem();
}

TEST(JsonFieldReader, ReadsEveryKindOfField) {
    Record record;
    const auto problem = read_record(
        Json::parse(R"({"name":"Ada","pinned":true,"count":18446744073709551615,"note":"n","hidden":true,"limit":0})"),
        record);
    // The streamed message is evaluated only when the assertion fails, that is, when a problem is
    // present.
    ASSERT_FALSE(problem) << problem->key;
    EXPECT_EQ(record.name, "Ada");
    EXPECT_TRUE(record.pinned);
    // The largest uint64 value must survive exactly.
    EXPECT_EQ(record.count, 18446744073709551615u);
    EXPECT_EQ(record.note, "n");
    EXPECT_TRUE(record.hidden);
    // A limit of 0 must be stored as a value, not treated as absent.
    EXPECT_EQ(record.limit, 0u);
}

// Both an absent key and an explicit null leave optional targets as they were. Each target is
// preset to a non-default value to show this.
TEST(JsonFieldReader, OptionalFieldsMayBeAbsentOrNull) {
    for (const char* text : {R"({"name":"a","pinned":false,"count":1})",
                             R"({"name":"a","pinned":false,"count":1,"note":null,"hidden":null,"limit":null})"}) {
        Record record;
        record.note = "kept";
        record.hidden = true;
        record.limit = 9;
        EXPECT_FALSE(read_record(Json::parse(text), record)) << text;
        EXPECT_EQ(record.note, "kept") << text;
        EXPECT_TRUE(record.hidden) << text;
        EXPECT_EQ(record.limit, 9u) << text;
    }
}

TEST(JsonFieldReader, NamesTheFirstProblem) {
    struct Case {
        const char* text;
        Kind kind;
        const char* key;
        const char* expected;
    };
    // Each row names the kind, the key and the expected-type text of the first problem. Negative,
    // fractional, quoted and 2^64 counts all count as wrong_kind with the same text.
    const Case cases[] = {
        {R"([])", Kind::not_an_object, "", "an object"},
        {R"("name")", Kind::not_an_object, "", "an object"},
        {R"({"pinned":true,"count":1})", Kind::missing, "name", "a text"},
        {R"({"name":null,"pinned":true,"count":1})", Kind::null_value, "name", "a text"},
        {R"({"name":1,"pinned":true,"count":1})", Kind::wrong_kind, "name", "a text"},
        {R"({"name":"a","pinned":"true","count":1})", Kind::wrong_kind, "pinned", "true or false"},
        {R"({"name":"a","pinned":true,"count":-1})", Kind::wrong_kind, "count", "an unsigned 64-bit integer"},
        {R"({"name":"a","pinned":true,"count":1.5})", Kind::wrong_kind, "count", "an unsigned 64-bit integer"},
        {R"({"name":"a","pinned":true,"count":"1"})", Kind::wrong_kind, "count", "an unsigned 64-bit integer"},
        {R"({"name":"a","pinned":true,"count":18446744073709551616})", Kind::wrong_kind, "count",
         "an unsigned 64-bit integer"},
        {R"({"name":"a","pinned":true,"count":1,"note":false})", Kind::wrong_kind, "note", "a text or null"},
        {R"({"name":"a","pinned":true,"count":1,"hidden":0})", Kind::wrong_kind, "hidden", "true, false or null"},
        {R"({"name":"a","pinned":true,"count":1,"limit":-2})", Kind::wrong_kind, "limit",
         "an unsigned 64-bit integer or null"},
        // The first problem in reading order wins, wherever the keys stand in the text.
        {R"({"count":"x","name":2,"pinned":true})", Kind::wrong_kind, "name", "a text"},
        {R"({"name":"a","pinned":true,"count":1,"extra":1})", Kind::unknown_key, "extra", ""},
        {R"({"name":1,"pinned":true,"count":1,"extra":1})", Kind::wrong_kind, "name", "a text"},
    };
    for (const auto& c : cases) {
        Record record;
        const auto problem = read_record(Json::parse(c.text), record);
        ASSERT_TRUE(problem) << c.text;
        EXPECT_EQ(problem->kind, c.kind) << c.text;
        EXPECT_EQ(problem->key, c.key) << c.text;
        EXPECT_EQ(problem->expected, c.expected) << c.text;
    }
}

TEST(JsonFieldReader, StopsReadingAtTheFirstProblem) {
    Record record;
    const auto problem = read_record(Json::parse(R"({"name":"a","pinned":1,"count":3,"note":"n"})"), record);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->key, "pinned");
    EXPECT_EQ(record.name, "a");
    // Reading stopped at pinned, so count keeps its default 7 and note stays empty even though the
    // text has values for both.
    EXPECT_EQ(record.count, 7u);  // read after the problem: left as it was
    EXPECT_FALSE(record.note);
}

TEST(JsonFieldReader, IgnoresUnknownKeysWhenAsked) {
    Record record;
    EXPECT_FALSE(
        read_record(Json::parse(R"({"name":"a","pinned":true,"count":1,"extra":1})"), record, UnknownKeys::ignore));
    EXPECT_EQ(record.name, "a");
}

// array and object return pointers into the parsed value. optional_value gives nullptr for both
// null and absent keys, and has tells those two apart. A key read through any of these counts as
// read, so only "num" is left unknown.
TEST(JsonFieldReader, HandsOutNestedValuesForTheCallerToCheck) {
    const auto value = Json::parse(R"({"list":[1],"map":{"k":2},"any":"x","gone":null,"num":3})");
    FieldReader in(value);
    const Json* list = in.array("list");
    const Json* map = in.object("map");
    ASSERT_TRUE(list && map);
    EXPECT_EQ(*list, Json::array({1}));
    EXPECT_EQ(map->at("k"), 2);
    ASSERT_TRUE(in.optional_value("any"));
    EXPECT_EQ(*in.optional_value("any"), "x");
    EXPECT_EQ(in.optional_value("gone"), nullptr);
    EXPECT_EQ(in.optional_value("absent"), nullptr);
    EXPECT_TRUE(in.has("gone"));
    EXPECT_FALSE(in.has("absent"));
    // "num" was never read.
    ASSERT_TRUE(in.problem());
    EXPECT_EQ(in.problem()->kind, Kind::unknown_key);
    EXPECT_EQ(in.problem()->key, "num");

    // text_list refuses a list with a non-text item, a bare text and null alike. The target vector
    // keeps its old content in each case.
    for (const char* text : {R"({"l":["a",1]})", R"({"l":"a"})", R"({"l":null})"}) {
        std::vector<std::string> kept{"kept"};
        const auto parsed = Json::parse(text);
        FieldReader texts(parsed);
        texts.text_list("l", kept);
        ASSERT_TRUE(texts.problem()) << text;
        EXPECT_EQ(texts.problem()->expected, "a list of texts");
        EXPECT_EQ(kept, std::vector<std::string>{"kept"}) << text;
    }
    std::vector<std::string> read;
    const auto two = Json::parse(R"({"l":["a","b"]})");
    FieldReader texts(two);
    texts.text_list("l", read);
    EXPECT_TRUE(texts.ok());
    EXPECT_EQ(read, (std::vector<std::string>{"a", "b"}));

    // Asking for an object where an array stands records a problem. The next call then returns
    // nullptr without recording anything, so the reported key stays "list".
    FieldReader wrong(value);
    EXPECT_EQ(wrong.object("list"), nullptr);
    ASSERT_TRUE(wrong.problem());
    EXPECT_EQ(wrong.problem()->expected, "an object");
    EXPECT_EQ(wrong.array("map"), nullptr);  // reading has stopped
    EXPECT_EQ(wrong.problem()->key, "list");
}

}  // namespace
}  // namespace mireva::json
