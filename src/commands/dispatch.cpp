#include "commands/dispatch.hpp"

#include <utility>

#include "agents/agent_window_guards.hpp"
#include "account/auth_commands.hpp"
#include "account/auth_service.hpp"
#include "api/cloud_commands.hpp"
#include "fennelwick/availability_command.hpp"
#include "fennelwick/hosted_window_guards.hpp"
#include "app/app.hpp"
#include "commands/command_args.hpp"
#include "commands/guards.hpp"
#include "platform/main_thread.hpp"
#include "app/shell_commands.hpp"
#include "deployments/deployment_commands.hpp"

namespace mireva {
namespace {

rt::Task<CommandAnswer> not_available_yet(App&, CommandContext) { co_return fail(kNotAvailableYetText); }

std::vector<CommandSpec> build_command_table() {
    using T = ArgType;
    using G = CallerGuard;
    auto task = [](std::string_view name, G guard, std::vector<ArgSpec> args, TaskBody body = not_available_yet) {
        return CommandSpec{name, false, guard, std::move(args), nullptr, body};
    };
    auto inline_command = [](std::string_view name, G guard, std::vector<ArgSpec> args, InlineBody body) {
        return CommandSpec{name, true, guard, std::move(args), body, nullptr};
    };
    return {
        inline_command("desktop_config", G::main_shell, {}, desktop_config),
        task("set_launcher_mode", G::main_shell, {{"mode", T::launcher_mode}, {"revision", T::u64}}),
        task("launcher_ready", G::main_shell, {{"revision", T::u64}}),
        task("sync_native_launcher", G::main_shell, {{"update", T::record}}),
        task("auth_status", G::main_shell, {}, auth_status),
        task("auth_login", G::main_shell, {}, auth_login),
        task("auth_logout", G::main_shell, {}, auth_logout),
        task("sync_account_menu", G::main_shell, {{"update", T::record}}),
        task("switch_workspace", G::main_shell, {{"workspaceId", T::text}}, switch_workspace),
        task("cloud_request", G::shell_or_agent_epoch, {{"request", T::api_request}, {"sessionEpoch", T::u64}}, cloud_request),
        task("cloud_asset", G::shell_or_agent_epoch, {{"path", T::text}, {"sessionEpoch", T::u64}}, cloud_asset),
        inline_command("open_external", G::shell_or_agent, {{"url", T::text}}, open_external),
        task("check_fennelwick_availability", G::main_shell, {{"fennelwickIds", T::text_list}, {"sessionEpoch", T::u64}},
             check_fennelwick_availability),
        task("open_fennelwick", G::main_shell,
             {{"fennelwickId", T::text}, {"sessionEpoch", T::u64}, {"title", T::optional_text}}),
        task("list_fennelwick_windows", G::shell_or_agent_epoch, {{"sessionEpoch", T::u64}}),
        task("open_agent_window", G::main_shell, {{"fennelwickId", T::text}, {"title", T::text}, {"sessionEpoch", T::u64}}),
        task("agent_window_session", G::agent_window, {}),
        task("select_deployment", G::main_shell, {{"key", T::text}}, select_deployment),
        task("add_deployment", G::main_shell, {}, add_deployment),
        task("remove_deployment", G::main_shell, {{"key", T::text}}, remove_deployment),
        inline_command("about_info", G::about_window, {}, about_info),
        inline_command("check_for_updates", G::about_window, {}, check_for_updates),
        inline_command("install_update", G::about_window, {}, install_update_command),
        task("fennelwick_bootstrap", G::hosted_window, {}),
        task("fennelwick_request", G::hosted_window, {{"request", T::api_request}}),
        task("fennelwick_ready", G::hosted_window, {{"ready", T::boolean}}),
    };
}

// The guard of a command, given the URL the caller's webview shows now. Agent and hosted guards also
// return the caller's registry entry.
Result<void> run_guard(App& app, const CommandSpec& spec, CommandContext& context,
                       const std::optional<std::string>& committed_url) {
    switch (spec.guard) {
        case CallerGuard::main_shell: return require_main_shell(context.caller, committed_url);
        case CallerGuard::about_window: return require_about_window(context.caller, committed_url);
        case CallerGuard::shell_or_agent_epoch:
        case CallerGuard::shell_or_agent: {
            const bool test_epoch = spec.guard == CallerGuard::shell_or_agent_epoch;
            const std::uint64_t epoch = test_epoch ? context.args.at("sessionEpoch").get<std::uint64_t>() : 0;
            return require_shell_or_agent_window(app.agent_windows, context.caller, committed_url, test_epoch, epoch);
        }
        case CallerGuard::agent_window: {
            auto entry = agent_window_access(app.agent_windows, context.caller, committed_url);
            if (!entry) return entry.failure();
            context.agent = std::move(*entry);
            return success();
        }
        case CallerGuard::hosted_window: {
            // Looks at the label only; the hosted page's URL is the private scheme's.
            if (!app.fennelwick) return fail(kHostedWindowGoneText);
            auto entry = hosted_window_access(*app.fennelwick, context.caller.label);
            if (!entry) return entry.failure();
            context.hosted = std::move(*entry);
            return success();
        }
    }
    return fail(kShellOnlyText);
}

void answer(CommandResponder& responder, CommandAnswer result) {
    if (result) responder.resolve(std::move(result.value()));
    else responder.reject(result.error());
}

rt::Task<void> run_task_command(App& app, const CommandSpec* spec, WebviewRef caller, nlohmann::json args,
                                CommandResponder responder) {
    auto read = read_command_args(*spec, args);
    if (!read) {
        responder.reject(read.error());
        co_return;
    }
    CommandContext context{std::move(caller), std::move(read.value()), std::nullopt, std::nullopt};
    // The guard asks the main thread for the URL the webview shows now.
    auto ask = run_on_main(app.host, [&app, ref = context.caller] { return app.host.committed_url(ref); });
    auto url_answer = co_await std::move(ask);
    std::optional<std::string> committed_url;
    if (url_answer.value) committed_url = std::move(*url_answer.value);
    if (auto guarded = run_guard(app, *spec, context, committed_url); !guarded) {
        responder.reject(guarded.error());
        co_return;
    }
    auto body = spec->task_body(app, std::move(context));
    auto result = co_await std::move(body);
    answer(responder, std::move(result));
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = build_command_table();
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_table()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

Result<nlohmann::json> read_command_args(const CommandSpec& spec, const nlohmann::json& args) {
    CommandArgs reader(spec.name, args);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& arg : spec.args) {
        switch (arg.type) {
            case ArgType::text:
                if (auto value = reader.text(arg.key)) out[arg.key] = *value;
                break;
            case ArgType::optional_text:
                if (auto value = reader.optional_text(arg.key)) {
                    out[arg.key] = *value ? nlohmann::json(**value) : nlohmann::json(nullptr);
                }
                break;
            case ArgType::u64:
                if (auto value = reader.u64(arg.key)) out[arg.key] = *value;
                break;
            case ArgType::boolean:
                if (auto value = reader.boolean(arg.key)) out[arg.key] = *value;
                break;
            case ArgType::text_list:
                if (auto value = reader.text_list(arg.key)) out[arg.key] = *value;
                break;
            case ArgType::record:
                if (auto value = reader.record(arg.key)) out[arg.key] = std::move(*value);
                break;
            case ArgType::api_request:
                if (auto value = reader.api_request(arg.key)) out[arg.key] = std::move(*value);
                break;
            case ArgType::launcher_mode:
                if (auto value = reader.one_of(arg.key, {"account", "collapsed", "expanded", "agent"})) out[arg.key] = *value;
                break;
        }
        if (reader.refusal()) return fail(*reader.refusal());
    }
    return out;
}

bool dispatch_invoke(App& app, CommandCall& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    if (!spec->runs_inline) {
        app.runtime.spawn(run_task_command(app, spec, std::move(call.caller), std::move(call.args), std::move(call.responder)));
        return true;
    }
    auto read = read_command_args(*spec, call.args);
    if (!read) {
        call.responder.reject(read.error());
        return true;
    }
    CommandContext context{call.caller, std::move(read.value()), std::nullopt, std::nullopt};
    if (auto guarded = run_guard(app, *spec, context, app.host.committed_url(call.caller)); !guarded) {
        call.responder.reject(guarded.error());
        return true;
    }
    answer(call.responder, spec->inline_body(app, context));
    return true;
}

}  // namespace mireva
