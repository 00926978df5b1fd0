/*
 * Reads the fields of one JSON object by key, checks each against a kind test, and stops at the
 * first problem. Every read goes through required or optional, which records the key as read and
 * returns a pointer into the object or nullptr. The typed readers copy a value out only when that
 * pointer is set. The reader borrows the object, so the object must outlive it. problem() must be
 * asked last, because it compares the object's keys with those recorded.
 */
#include "kernel/json_fields.hpp"

#include <algorithm>

namespace mireva::json {
namespace {

bool is_text(const Json& v) { return v.is_string(); }
bool is_boolean(const Json& v) { return v.is_boolean(); }
bool is_u64(const Json& v) { return as_u64(v).has_value(); }
bool is_array(const Json& v) { return v.is_array(); }
bool is_object(const Json& v) { return v.is_object(); }
bool is_text_list(const Json& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

}  // namespace

FieldReader::FieldReader(const Json& value, UnknownKeys unknown) : value_(value), unknown_(unknown) {
    // A non-object is the problem from the start, so every later read returns at once and no key
    // is ever looked up in it.
    if (!value.is_object()) problem_ = FieldProblem{FieldProblem::Kind::not_an_object, {}, "an object"};
}

void FieldReader::refuse(FieldProblem::Kind kind, std::string_view key, std::string_view expected) {
    // Only the first problem is kept; later refusals are dropped.
    if (!problem_) problem_ = FieldProblem{kind, std::string(key), expected};
}

const Json* FieldReader::required(std::string_view key, std::string_view expected, bool (*fits)(const Json&)) {
    if (problem_) return nullptr;
    // The key counts as read even when it turns out absent or of the wrong kind, so the
    // unknown-key check never reports it.
    read_.emplace(key);
    const auto it = value_.find(key);
    if (it == value_.end()) {
        refuse(FieldProblem::Kind::missing, key, expected);
    } else if (!fits(*it)) {
        // Null gets its own kind, so a caller can word "may not be null" apart from "holds the
        // wrong kind".
        refuse(it->is_null() ? FieldProblem::Kind::null_value : FieldProblem::Kind::wrong_kind, key, expected);
    } else {
        return &*it;
    }
    return nullptr;
}

const Json* FieldReader::optional(std::string_view key, std::string_view expected, bool (*fits)(const Json&)) {
    if (problem_) return nullptr;
    read_.emplace(key);
    const auto it = value_.find(key);
    // Null is treated like an absent key: there is no problem and the result is nullptr.
    if (it == value_.end() || it->is_null()) return nullptr;
    if (fits(*it)) return &*it;
    refuse(FieldProblem::Kind::wrong_kind, key, expected);
    return nullptr;
}

void FieldReader::text(std::string_view key, std::string& out) {
    if (const Json* v = required(key, "a text", is_text)) out = v->get<std::string>();
}

void FieldReader::boolean(std::string_view key, bool& out) {
    if (const Json* v = required(key, "true or false", is_boolean)) out = v->get<bool>();
}

void FieldReader::u64(std::string_view key, std::uint64_t& out) {
    if (const Json* v = required(key, "an unsigned 64-bit integer", is_u64)) out = *as_u64(*v);
}

const Json* FieldReader::array(std::string_view key) { return required(key, "an array", is_array); }

const Json* FieldReader::object(std::string_view key) { return required(key, "an object", is_object); }

void FieldReader::text_list(std::string_view key, std::vector<std::string>& out) {
    if (const Json* v = required(key, "a list of texts", is_text_list)) out = v->get<std::vector<std::string>>();
}

void FieldReader::optional_text(std::string_view key, std::optional<std::string>& out) {
    if (const Json* v = optional(key, "a text or null", is_text)) out = v->get<std::string>();
}

void FieldReader::optional_boolean(std::string_view key, bool& out) {
    if (const Json* v = optional(key, "true, false or null", is_boolean)) out = v->get<bool>();
}

void FieldReader::optional_u64(std::string_view key, std::optional<std::uint64_t>& out) {
    if (const Json* v = optional(key, "an unsigned 64-bit integer or null", is_u64)) out = *as_u64(*v);
}

const Json* FieldReader::optional_value(std::string_view key) {
    // The test accepts anything and the expectation is empty, so this only records the key and
    // skips null. It never refuses.
    return optional(key, {}, [](const Json&) { return true; });
}

bool FieldReader::has(std::string_view key) const { return value_.is_object() && value_.contains(key); }

const std::optional<FieldProblem>& FieldReader::problem() {
    if (!problem_ && !unknown_checked_ && unknown_ == UnknownKeys::refuse) {
        unknown_checked_ = true;
        // Keys are checked in the object's iteration order, and the first one never read is
        // reported: reading only "a" from {"a":1,"b":2} gives unknown_key "b".
        for (const auto& item : value_.items()) {
            if (!read_.contains(item.key())) {
                refuse(FieldProblem::Kind::unknown_key, item.key(), {});
                break;
            }
        }
    }
    return problem_;
}

}  // namespace mireva::json
