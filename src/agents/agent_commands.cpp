/*
 * Implements the three agent-window commands and lists them with their guards. open_agent_window
 * refuses a stale epoch, validates and cleans the request, then presents the window on the main
 * thread. agent_window_session reads the caller's table entry on the main thread, loads the
 * profile quietly and answers with the profile, the API base URL and the bound mini-app, but only
 * while the session epoch still equals the entry's. agent_window_ready lets the window's held keys
 * through.
 */
#include "agents/agent_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "account/auth_service.hpp"
#include "account/tokens.hpp"
#include "agents/agent_window.hpp"
#include "agents/agent_window_guards.hpp"
#include "commands/guards.hpp"
#include "handle/app.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

// sessionEpoch is the epoch the main page saw; open_agent_window compares it with the service's
// current one.
struct OpenAgentWindowArgs {
    std::string fennelwick_id;
    std::string title;
    std::uint64_t session_epoch = 0;
    void read(CommandArgs& in) {
        in.read("fennelwickId", fennelwick_id);
        in.read("title", title);
        in.read("sessionEpoch", session_epoch);
    }
};

rt::Task<CommandAnswer> open_agent_window(App& app, CommandContext<OpenAgentWindowArgs> context) {
    // Checked before anything else, so a page acting on an older account view opens no window.
    if (context.args.session_epoch != app.auth->session_epoch()) co_return fail(kAgentRetryText);
    auto request = agent_window_request(context.args.fennelwick_id, context.args.title, context.args.session_epoch);
    if (!request) co_return request.failure();
    auto presenting = present_agent_window(app, std::move(*request));
    auto presented = co_await std::move(presenting);
    if (!presented) co_return presented.failure();
    co_return nlohmann::ordered_json(nullptr);
}

rt::Task<CommandAnswer> agent_window_session(App& app, CommandContext<NoArgs> context) {
    // The guard admitted the caller; the binding is read again here, as the table may have changed since.
    auto reading = run_on_main(app.host, [&app, caller = context.caller] {
        return agent_window_access(app.agent_windows, caller, app.host.committed_url(caller));
    });
    auto read = co_await std::move(reading);
    // An empty value from run_on_main is answered as an unknown caller.
    if (!read.value) co_return fail(kCallerUnknownText);
    auto binding = std::move(*read.value);
    if (!binding) co_return binding.failure();

    auto auth = app.auth;
    // Not interactive: a credential store that cannot be read quietly counts as signed out, so the
    // page gets kAgentSignInText and no dialog appears.
    auto loading = current_profile(*auth, false);
    auto profile = co_await std::move(loading);
    if (!profile) co_return profile.failure();
    if (!*profile) co_return fail(kAgentSignInText);
    // The profile is loaded after the binding was read, so the epoch is compared last: a window
    // bound at epoch 3 asking after a sign-out moved it to 4 is refused.
    if (auth->session_epoch() != binding->session_epoch) co_return fail(kAgentAccountChangedText);

    nlohmann::ordered_json answer;
    answer["profile"] = std::move(**profile);
    answer["apiBaseUrl"] = current_api_base_url(*auth).href();
    answer["fennelwick"] = {{"id", binding->fennelwick_id}, {"name", binding->title}};
    co_return std::move(answer);
}

// The page of an agent window is ready for the person: the guard has found its window registered. Like every
// agent command it runs as a task; the held keys are delivered on the main thread.
rt::Task<CommandAnswer> agent_window_ready(App& app, CommandContext<NoArgs> context) {
    auto releasing =
        run_on_main(app.host, [&app, label = context.caller.label] { return release_agent_window_keys(app, label); });
    (void)co_await std::move(releasing);
    co_return nlohmann::ordered_json(nullptr);
}

}  // namespace

// open_agent_window is open only to the main shell; the other two only to a registered agent
// window.
std::vector<CommandSpec> agent_commands() {
    return {
        task_command<OpenAgentWindowArgs>("open_agent_window", main_shell_guard, open_agent_window),
        task_command<NoArgs>("agent_window_session", agent_window_guard, agent_window_session),
        task_command<NoArgs>("agent_window_ready", agent_window_guard, agent_window_ready),
    };
}

}  // namespace mireva
