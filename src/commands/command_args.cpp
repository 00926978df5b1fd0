/*
 * Turns a command's JSON arguments into typed values through a field reader and keeps only the
 * first refusal. Once a refusal is stored, every reader returns nothing, and refuse_missing and
 * refuse_type never overwrite it. The field reader's problems are worded here as command refusals;
 * one_of and record add their own checks on top of a plain read.
 */
#include "commands/command_args.hpp"

namespace mireva {

void CommandArgs::take_problem(std::string_view key) {
    const auto& problem = fields_.problem();
    // A field that read cleanly leaves nothing to word.
    if (!problem) return;
    switch (problem->kind) {
        // Arguments that are not an object, and a null argument, read as missing ones.
        case json::FieldProblem::Kind::not_an_object:
        case json::FieldProblem::Kind::missing:
        case json::FieldProblem::Kind::null_value: refuse_missing(key); break;
        case json::FieldProblem::Kind::wrong_kind:
        // A value of the wrong kind is refused with the kind the reader expected.
        case json::FieldProblem::Kind::unknown_key: refuse_type(key, problem->expected); break;
    }
}

const nlohmann::json* CommandArgs::required(std::string_view key) {
    // After a refusal no further key is looked at, so the first refusal stays the reported one.
    if (refusal_) return nullptr;
    const auto* value = fields_.optional_value(key);
    // optional_value gives nullptr both for a missing key and for a null one, and both are worded
    // as missing.
    if (value == nullptr) refuse_missing(key);
    return value;
}

void CommandArgs::refuse_missing(std::string_view key) {
    // Only the first refusal is kept; later ones are dropped.
    if (!refusal_) refusal_ = "Command " + command_ + " is missing its argument " + std::string(key) + ".";
}

void CommandArgs::refuse_type(std::string_view key, std::string_view expected) {
    if (!refusal_) {
        refusal_ = "Command " + command_ + " cannot read its argument " + std::string(key) + ": expected " +
                   std::string(expected) + ".";
    }
}

std::optional<std::string> CommandArgs::text(std::string_view key) {
    return read_field<std::string>(key, &json::FieldReader::text);
}

std::optional<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) {
    return read_field<std::optional<std::string>>(key, &json::FieldReader::optional_text);
}

std::optional<std::uint64_t> CommandArgs::u64(std::string_view key) {
    return read_field<std::uint64_t>(key, &json::FieldReader::u64);
}

std::optional<bool> CommandArgs::boolean(std::string_view key) {
    return read_field<bool>(key, &json::FieldReader::boolean);
}

std::optional<std::vector<std::string>> CommandArgs::text_list(std::string_view key) {
    return read_field<std::vector<std::string>>(key, &json::FieldReader::text_list);
}

std::optional<std::string> CommandArgs::one_of(std::string_view key, const std::vector<std::string_view>& allowed) {
    auto value = text(key);
    // text has already stored its refusal.
    if (!value) return std::nullopt;
    for (auto candidate : allowed) {
        if (*value == candidate) return value;
    }
    // The expected text lists the choices in order. Example: allowed {"a","b"} gives: expected one
    // of "a", "b".
    std::string expected = "one of";
    for (std::size_t i = 0; i < allowed.size(); ++i)
        expected += (i == 0 ? " \"" : ", \"") + std::string(allowed[i]) + "\"";
    refuse_type(key, expected);
    return std::nullopt;
}

std::optional<nlohmann::json> CommandArgs::record(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    // Arrays pass as well; anything else is refused with "an object".
    if (!value->is_object() && !value->is_array()) {
        refuse_type(key, "an object");
        return std::nullopt;
    }
    return *value;
}

}  // namespace mireva
