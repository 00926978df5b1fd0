#pragma once
// Reading a command's JSON arguments, once, into the command's own typed struct, in the order the struct's
// `read` asks for them. The first argument that is missing or of the wrong kind ends the call with a text
// naming the command and the key; the body never runs. Kinds that belong to a feature (an API request) are
// read by a `read_arg(CommandArgs&, key, T&)` overload in that feature's room.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/json_fields.hpp"
#include "kernel/result.hpp"

namespace mireva {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args)
        : command_(command), fields_(args, json::UnknownKeys::ignore) {}

    std::optional<std::string> text(std::string_view key);
    // A text, or none when the key is missing or null.
    std::optional<std::optional<std::string>> optional_text(std::string_view key);
    // An unsigned 64-bit integer exactly as written: -1, 1.5, 1e3 and "1" are refused.
    std::optional<std::uint64_t> u64(std::string_view key);
    std::optional<bool> boolean(std::string_view key);
    std::optional<std::vector<std::string>> text_list(std::string_view key);
    // One of the given texts.
    std::optional<std::string> one_of(std::string_view key, const std::vector<std::string_view>& allowed);
    // Any JSON object or array (records whose own reader checks them further).
    std::optional<nlohmann::json> record(std::string_view key);

    // Typed reading into a field; a refused value leaves the field as it was.
    void read(std::string_view key, std::string& out) { assign(key, out, text(key)); }
    void read(std::string_view key, std::optional<std::string>& out) { assign(key, out, optional_text(key)); }
    void read(std::string_view key, std::uint64_t& out) { assign(key, out, u64(key)); }
    void read(std::string_view key, bool& out) { assign(key, out, boolean(key)); }
    void read(std::string_view key, std::vector<std::string>& out) { assign(key, out, text_list(key)); }
    void read(std::string_view key, nlohmann::json& out) { assign(key, out, record(key)); }
    void read_one_of(std::string_view key, std::string& out, const std::vector<std::string_view>& allowed) {
        assign(key, out, one_of(key, allowed));
    }

    // The first refusal, when one happened.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Every value read so far, under its key, as JSON.
    const nlohmann::json& as_read() const { return as_read_; }

    // For the readers of feature kinds.
    // The value of a key that must be present and not null; refuses and answers nullptr otherwise.
    const nlohmann::json* required(std::string_view key);
    void refuse_type(std::string_view key, std::string_view expected);
    void note_read(std::string_view key, nlohmann::json value) { as_read_[std::string(key)] = std::move(value); }

private:
    template <class T>
    void assign(std::string_view key, T& out, std::optional<T> value) {
        if (!value) return;
        out = std::move(*value);
        if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            note_read(key, out ? nlohmann::json(*out) : nlohmann::json(nullptr));
        } else {
            note_read(key, out);
        }
    }
    template <class T>
    std::optional<T> read_field(std::string_view key, void (json::FieldReader::*reader)(std::string_view, T&)) {
        if (refusal_) return std::nullopt;
        T out{};
        (fields_.*reader)(key, out);
        take_problem(key);
        if (refusal_) return std::nullopt;
        return out;
    }
    // Words the field reader's first problem as the command's refusal.
    void take_problem(std::string_view key);
    void refuse_missing(std::string_view key);

    std::string command_;
    json::FieldReader fields_;
    std::optional<std::string> refusal_;
    nlohmann::json as_read_ = nlohmann::json::object();
};

}  // namespace mireva
