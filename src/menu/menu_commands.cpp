#include "menu/menu_commands.hpp"

#include <mutex>
#include <set>

#include "account/auth_service.hpp"
#include "app/app.hpp"
#include "commands/guards.hpp"
#include "deployments/deployments.hpp"
#include "kernel/path_text.hpp"
#include "kernel/text.hpp"
#include "menu/app_menu.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

constexpr std::size_t kMaxMenuWorkspaces = 500;
constexpr std::size_t kMaxMenuIdBytes = 128;
constexpr std::size_t kMaxMenuNameBytes = 512;

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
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
        if (value.size() != keys.size()) return std::nullopt;
        for (const auto& element : value) out.push_back(&element);
        return out;
    }
    if (!value.is_object()) return std::nullopt;
    for (const char* key : keys) {
        auto it = value.find(key);
        if (it == value.end()) return std::nullopt;
        out.push_back(&*it);
    }
    return out;
}

bool name_within_limits(const std::string& name) {
    if (name.size() > kMaxMenuNameBytes || !is_valid_utf8(name)) return false;
    bool visible = false;
    for (char32_t c : utf8_code_points(name)) {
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
    if (!epoch || !revision || !f[2]->is_string() || !f[3]->is_array() || !f[4]->is_boolean()) return std::nullopt;
    out.session_epoch = *epoch;
    out.revision = *revision;
    out.current_workspace_id = f[2]->get<std::string>();
    out.enabled = f[4]->get<bool>();
    for (const auto& choice : *f[3]) {
        auto pair = fields_of(choice, {"id", "name"});
        if (!pair || !(*pair)[0]->is_string() || !(*pair)[1]->is_string()) return std::nullopt;
        out.workspaces.emplace_back((*pair)[0]->get<std::string>(), (*pair)[1]->get<std::string>());
    }
    return out;
}

void read_arg(CommandArgs& in, std::string_view key, AccountMenuSnapshot& out) {
    const nlohmann::json* value = in.required(key);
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
    if (update.current_workspace_id.size() > kMaxMenuIdBytes) return false;
    std::set<std::string_view> ids;
    for (const auto& choice : update.workspaces) {
        if (!is_path_id(choice.first) || choice.first.size() > kMaxMenuIdBytes) return false;
        if (!name_within_limits(choice.second)) return false;
        if (!ids.insert(choice.first).second) return false;
    }
    return true;
}

std::optional<std::string> apply_account_menu_update(App& app, const AccountMenuSnapshot& update) {
    if (!app.auth) return std::string(kNativeMenuUnavailableText);
    const std::uint64_t epoch = app.auth->session_epoch();
    // Held while the menu is built and installed, so a click never reads a half-replaced snapshot.
    std::lock_guard lock(app.account_menu.mutex);
    if (update.session_epoch != epoch) return std::nullopt;
    const auto& stored = app.account_menu.snapshot;
    if (stored && stored->session_epoch == epoch && stored->revision >= update.revision) return std::nullopt;
    if (!app.host.set_app_menu(build_app_menu(app, update))) return std::string(kAccountMenuUpdateFailedText);
    app.account_menu.snapshot = update;
    return std::nullopt;
}

rt::Task<CommandAnswer> sync_account_menu(App& app, CommandContext<AccountMenuUpdateArgs> context) {
    AccountMenuSnapshot update = std::move(context.args.update);
    if (!account_menu_update_within_limits(update)) co_return fail(kInvalidAccountMenuText);
    auto auth = app.auth;
    if (!auth) co_return fail(kAccountChangedText);

    std::optional<std::string> url_text;
    if (auth->session_epoch() == update.session_epoch) {
        std::string url = current_api_base_url(*auth).href();
        if (auth->session_epoch() == update.session_epoch) url_text = std::move(url);
    }

    std::optional<AccountIdentity> identity;
    {
        auto locking = auth->lock_session();
        auto session = co_await std::move(locking);
        if (session->profile) identity = profile_identity(*session->profile, auth->session_epoch());
    }
    if (!url_text || !identity || identity->session_epoch != update.session_epoch ||
        identity->workspace_id != update.current_workspace_id) {
        co_return fail(kAccountChangedText);
    }

    if (update.enabled && !update.workspaces.empty() && app.deployments) {
        update_cached_workspaces(*app.deployments, *url_text, update.workspaces);
    }

    auto applying = run_on_main(app.host, [&app, update] { return apply_account_menu_update(app, update); });
    auto answer = co_await std::move(applying);
    if (!answer.posted) co_return fail(kAccountMenuUpdateFailedText);
    if (!answer.value) co_return fail(kNativeMenuUnavailableText);
    if (*answer.value) co_return fail(**answer.value);
    co_return nlohmann::ordered_json(nullptr);
}

std::vector<CommandSpec> menu_commands() {
    return {task_command<AccountMenuUpdateArgs>("sync_account_menu", main_shell_guard, sync_account_menu)};
}

}  // namespace mireva
