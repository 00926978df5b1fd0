#include "commands/command_args.hpp"

#include "kernel/json.hpp"

namespace mireva {

const nlohmann::json* CommandArgs::find(std::string_view key) {
    if (refusal_) return nullptr;
    if (!args_.is_object()) {
        refuse_missing(key);
        return nullptr;
    }
    auto it = args_.find(std::string(key));
    if (it == args_.end()) return nullptr;
    return &*it;
}

const nlohmann::json* CommandArgs::required(std::string_view key) {
    if (refusal_) return nullptr;
    const auto* value = find(key);
    if (value == nullptr || value->is_null()) {
        refuse_missing(key);
        return nullptr;
    }
    return value;
}

void CommandArgs::refuse_missing(std::string_view key) {
    if (!refusal_) refusal_ = "Command " + command_ + " is missing its argument " + std::string(key) + ".";
}

void CommandArgs::refuse_type(std::string_view key, std::string_view expected) {
    if (!refusal_) {
        refusal_ = "Command " + command_ + " cannot read its argument " + std::string(key) + ": expected " +
                   std::string(expected) + ".";
    }
}

std::optional<std::string> CommandArgs::text(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
        refuse_type(key, "a text");
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) {
    const auto* value = find(key);
    if (refusal_) return std::nullopt;
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) {
        refuse_type(key, "a text or null");
        return std::nullopt;
    }
    return std::optional<std::string>(value->get<std::string>());
}

std::optional<std::uint64_t> CommandArgs::u64(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    auto number = json::as_u64(*value);
    if (!number) refuse_type(key, "an unsigned 64-bit integer");
    return number;
}

std::optional<bool> CommandArgs::boolean(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) {
        refuse_type(key, "true or false");
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::vector<std::string>> CommandArgs::text_list(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    std::vector<std::string> out;
    if (value->is_array()) {
        for (const auto& element : *value) {
            if (!element.is_string()) break;
            out.push_back(element.get<std::string>());
        }
    }
    if (!value->is_array() || out.size() != value->size()) {
        refuse_type(key, "a list of texts");
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> CommandArgs::one_of(std::string_view key, const std::vector<std::string_view>& allowed) {
    auto value = text(key);
    if (!value) return std::nullopt;
    for (auto candidate : allowed) {
        if (*value == candidate) return value;
    }
    std::string expected = "one of";
    for (std::size_t i = 0; i < allowed.size(); ++i)
        expected += (i == 0 ? " \"" : ", \"") + std::string(allowed[i]) + "\"";
    refuse_type(key, expected);
    return std::nullopt;
}

std::optional<nlohmann::json> CommandArgs::record(std::string_view key) {
    const auto* value = required(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_object() && !value->is_array()) {
        refuse_type(key, "an object");
        return std::nullopt;
    }
    return *value;
}

}  // namespace mireva
