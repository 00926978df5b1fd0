/*
 * Decodes the page's account-menu update from JSON and checks it against its limits.
 * `decode_account_menu_update` only checks shape and types; sizes, id syntax, name content and
 * duplicate ids are left to `account_menu_update_within_limits`, which has to run before the
 * snapshot is used.
 */
#include "menu/account_menu_records.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kernel/text.hpp"

namespace mireva {
namespace {

constexpr std::size_t kMaxMenuWorkspaces = 500;
constexpr std::size_t kMaxMenuIdBytes = 128;
constexpr std::size_t kMaxMenuNameBytes = 512;

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
    // Accepts unsigned numbers and signed ones that are not negative; -1, 2.5 and "3" all give no
    // value.
    if (!value.is_number_unsigned()) {
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
        return std::nullopt;
    }
    return value.get<std::uint64_t>();
}

// The value of each key in order, from an object (all required, others ignored) or an array of exactly
// that many values.
std::optional<std::vector<const nlohmann::json*>> fields_of(const nlohmann::json& value,
                                                            const std::vector<const char*>& keys) {
    std::vector<const nlohmann::json*> out;
    if (value.is_array()) {
        // The array form is taken by position; only its length is checked here, the types are
        // checked by the caller.
        if (value.size() != keys.size()) return std::nullopt;
        for (const auto& element : value) out.push_back(&element);
        return out;
    }
    if (!value.is_object()) return std::nullopt;
    for (const char* key : keys) {
        auto it = value.find(key);
        // Any missing key fails the whole read; extra keys are skipped, and the output follows the
        // order of `keys`, not the object.
        if (it == value.end()) return std::nullopt;
        out.push_back(&*it);
    }
    return out;
}

bool name_within_limits(const std::string& name) {
    if (name.size() > kMaxMenuNameBytes || !is_valid_utf8(name)) return false;
    bool visible = false;
    for (char32_t c : utf8_code_points(name)) {
        // Rejects C0 controls, DEL and the C1 range. At least one non-whitespace code point is
        // required, so "   " and "" are both refused.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        if (!is_unicode_white_space(c)) visible = true;
    }
    return visible;
}

}  // namespace

std::optional<AccountMenuSnapshot> decode_account_menu_update(const nlohmann::json& value) {
    auto fields = fields_of(value, {"sessionEpoch", "revision", "currentWorkspaceId", "workspaces", "enabled"});
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    AccountMenuSnapshot out;
    auto epoch = unsigned_of(*f[0]);
    auto revision = unsigned_of(*f[1]);
    // Every field's type is checked before anything is copied into the snapshot.
    if (!epoch || !revision || !f[2]->is_string() || !f[3]->is_array() || !f[4]->is_boolean()) return std::nullopt;
    out.session_epoch = *epoch;
    out.revision = *revision;
    out.current_workspace_id = f[2]->get<std::string>();
    out.enabled = f[4]->get<bool>();
    for (const auto& choice : *f[3]) {
        auto pair = fields_of(choice, {"id", "name"});
        // One malformed workspace entry rejects the whole update rather than being skipped.
        if (!pair || !(*pair)[0]->is_string() || !(*pair)[1]->is_string()) return std::nullopt;
        out.workspaces.emplace_back((*pair)[0]->get<std::string>(), (*pair)[1]->get<std::string>());
    }
    return out;
}

void read_arg(CommandArgs& in, std::string_view key, AccountMenuSnapshot& out) {
    const nlohmann::json* value = in.required(key);
    // A missing key leaves `out` unchanged; the missing key is left to `required` to report.
    if (value == nullptr) return;
    auto decoded = decode_account_menu_update(*value);
    if (!decoded) {
        in.refuse_type(key, "an account menu update");
        return;
    }
    out = std::move(*decoded);
}

bool account_menu_update_within_limits(const AccountMenuSnapshot& update) {
    if (update.workspaces.size() > kMaxMenuWorkspaces) return false;
    // The current workspace id is only length-checked; it may be empty or absent from the list.
    if (update.current_workspace_id.size() > kMaxMenuIdBytes) return false;
    // The views point into `update`'s strings and stay valid only while `update` does; an id seen
    // twice fails the check.
    std::set<std::string_view> ids;
    for (const auto& choice : update.workspaces) {
        if (!is_path_id(choice.first) || choice.first.size() > kMaxMenuIdBytes) return false;
        if (!name_within_limits(choice.second)) return false;
        if (!ids.insert(choice.first).second) return false;
    }
    return true;
}

}  // namespace mireva
