#pragma once
// Reading the named fields of one JSON object into a record. Reading stops at the first problem; the
// problem says which key and what was wrong, and each reader words its own text from it, since the texts
// belong to the formats (a command's arguments, a snapshot the page sends, a server's answer).

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json.hpp"

namespace mireva::json {

enum class UnknownKeys { refuse, ignore };

struct FieldProblem {
    enum class Kind {
        not_an_object,  // the value read is not an object (key is empty)
        missing,        // a required key is absent
        null_value,     // a required key holds null
        wrong_kind,     // the key holds another kind of value
        unknown_key,    // a key nobody read, when unknown keys are refused
    };
    Kind kind;
    std::string key;
    // What the key must hold: "a text", "true or false", "an unsigned 64-bit integer or null", …
    std::string_view expected;
};

class FieldReader {
public:
    explicit FieldReader(const Json& value, UnknownKeys unknown = UnknownKeys::refuse);
    FieldReader(Json&&, UnknownKeys = UnknownKeys::refuse) = delete;  // it reads the value in place

    // Required: absent, null or another kind is a problem. A refused value leaves `out` as it was.
    void text(std::string_view key, std::string& out);
    void boolean(std::string_view key, bool& out);
    void u64(std::string_view key, std::uint64_t& out);  // as_u64's rule
    const Json* array(std::string_view key);
    const Json* object(std::string_view key);
    void text_list(std::string_view key, std::vector<std::string>& out);  // an array of texts only

    // Optional: absent or null leaves `out` as it was; another kind is a problem.
    void optional_text(std::string_view key, std::optional<std::string>& out);
    void optional_boolean(std::string_view key, bool& out);
    void optional_u64(std::string_view key, std::optional<std::uint64_t>& out);
    // The value when present and not null, of any kind; the caller checks it further.
    const Json* optional_value(std::string_view key);

    // True when the object has the key, null included (for fields that may be left out but not nulled).
    bool has(std::string_view key) const;

    // The first problem. Unknown keys are looked for on the first call, so ask only once every field has
    // been read.
    const std::optional<FieldProblem>& problem();
    bool ok() { return !problem(); }

private:
    const Json* required(std::string_view key, std::string_view expected, bool (*fits)(const Json&));
    const Json* optional(std::string_view key, std::string_view expected, bool (*fits)(const Json&));
    void refuse(FieldProblem::Kind kind, std::string_view key, std::string_view expected);

    const Json& value_;
    UnknownKeys unknown_;
    std::set<std::string, std::less<>> read_;
    std::optional<FieldProblem> problem_;
    bool unknown_checked_ = false;
};

}  // namespace mireva::json
