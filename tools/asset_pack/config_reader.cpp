/*
 * Implements ConfigObject, a strict view over one JSON object from a config file. load reads the
 * bytes, parses them with json::parse_strict and requires an object at the top. Callers check
 * only_keys first, then pull typed values through text, texts, flag and object. All of these go
 * through member, and every failure text starts with where_. A nested object is copied out with
 * its where text extended by the key name.
 */
#include "config_reader.hpp"

#include <fstream>
#include <sstream>

namespace mireva::asset_pack {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path.string() + ": cannot be read");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // bad() catches a read error during the copy. An empty file reads as an empty string and then
    // fails in JSON parsing.
    if (in.bad()) return fail(path.string() + ": cannot be read");
    return bytes.str();
}

Result<ConfigObject> ConfigObject::load(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes.failure();
    auto value = json::parse_strict(*bytes);
    if (!value) return fail(path.string() + ": not valid JSON: " + value.error());
    if (!value->is_object()) return fail(path.string() + ": must hold one JSON object");
    return ConfigObject(std::move(*value), path.string());
}

Result<void> ConfigObject::only_keys(std::initializer_list<std::string_view> known) const {
    for (const auto& [key, unused] : value_.items()) {
        bool found = false;
        // Linear scan of the known list for each key present; the first unknown key is the one
        // reported.
        for (std::string_view k : known) found = found || k == key;
        if (!found) return fail(where_ + ": unknown key \"" + key + "\"");
    }
    return success();
}

std::vector<std::string> ConfigObject::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, unused] : value_.items()) out.push_back(key);
    return out;
}

Failure ConfigObject::wrong(std::string_view key, std::string_view expected) const {
    return fail(where_ + ": \"" + std::string(key) + "\" must be " + std::string(expected));
}

Result<const json::Json*> ConfigObject::member(std::string_view key) const {
    const auto it = value_.find(key);
    // A missing key fails every typed getter; none of them has a default.
    if (it == value_.end()) return fail(where_ + ": \"" + std::string(key) + "\" is missing");
    return &*it;
}

Result<std::string> ConfigObject::text(std::string_view key) const {
    auto value = member(key);
    if (!value) return value.failure();
    // An empty string counts as the wrong kind, so "" for a required text fails with "must be a
    // non-empty string".
    if (!(*value)->is_string() || (*value)->get_ref<const std::string&>().empty())
        return wrong(key, "a non-empty string");
    return (*value)->get<std::string>();
}

Result<std::vector<std::string>> ConfigObject::texts(std::string_view key) const {
    auto value = member(key);
    if (!value) return value.failure();
    // An empty array passes. Each item must be a non-empty string, and the first bad item fails
    // the whole list.
    if (!(*value)->is_array()) return wrong(key, "an array of non-empty strings");
    std::vector<std::string> out;
    for (const auto& item : **value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty())
            return wrong(key, "an array of non-empty strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<bool> ConfigObject::flag(std::string_view key) const {
    auto value = member(key);
    if (!value) return value.failure();
    if (!(*value)->is_boolean()) return wrong(key, "true or false");
    return (*value)->get<bool>();
}

Result<ConfigObject> ConfigObject::object(std::string_view key) const {
    auto value = member(key);
    if (!value) return value.failure();
    if (!(*value)->is_object()) return wrong(key, "an object");
    return ConfigObject(**value, where_ + " \"" + std::string(key) + "\"");
}

}  // namespace mireva::asset_pack
