#pragma once
// Reading the hand-written files of config/: strict JSON, every key known, every value of the expected
// kind. A typo in a key must stop the build rather than silently drop a setting.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/json.hpp"
#include "kernel/result.hpp"

namespace mireva::asset_pack {

Result<std::string> read_file_bytes(const std::filesystem::path& path);

// One JSON object of a config file; `where` names it in failure texts ("config/app.json", "… \"build\"").
class ConfigObject {
public:
    static Result<ConfigObject> load(const std::filesystem::path& path);

    // Fails when the object holds a key outside `known`.
    Result<void> only_keys(std::initializer_list<std::string_view> known) const;

    Result<std::string> text(std::string_view key) const;                // a non-empty string
    Result<std::vector<std::string>> texts(std::string_view key) const;  // an array of non-empty strings
    Result<bool> flag(std::string_view key) const;
    Result<ConfigObject> object(std::string_view key) const;
    std::vector<std::string> keys() const;
    const std::string& where() const { return where_; }

private:
    ConfigObject(json::Json value, std::string where) : value_(std::move(value)), where_(std::move(where)) {}
    Result<const json::Json*> member(std::string_view key) const;
    Failure wrong(std::string_view key, std::string_view expected) const;

    json::Json value_;
    std::string where_;
};

}  // namespace mireva::asset_pack
