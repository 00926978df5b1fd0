#pragma once
// Reading a command's JSON arguments in the order the command declares them. The first argument that is
// missing or of the wrong kind ends the call with a text naming the command and the key; the body never runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"

namespace mireva {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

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
    // An API request ({method, path, body} or [method, path, body]); answered as the object form.
    std::optional<nlohmann::json> api_request(std::string_view key);

    // The first refusal, when one happened.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    const nlohmann::json* find(std::string_view key);
    // The value of a key that must be present and not null; refuses and answers nullptr otherwise.
    const nlohmann::json* required(std::string_view key);
    void refuse_missing(std::string_view key);
    void refuse_type(std::string_view key, std::string_view expected);

    std::string command_;
    const nlohmann::json& args_;
    std::optional<std::string> refusal_;
};

}  // namespace mireva
