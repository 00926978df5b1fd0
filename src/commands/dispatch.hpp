#pragma once
// The command machinery: how a command is declared, how its arguments are read into its own typed struct,
// how its caller guard runs, and how it is started. It knows no command by name: each feature declares its
// commands in a table of its own (`account_commands()`, `api_commands()`, ...) and the application merges
// the tables (app/app_commands.hpp).
//
// A command either runs at once on the main thread (`inline_command`) or as a task on the run time
// (`task_command`). Each reads its arguments first, then runs its caller guard, then its body.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "kernel/result.hpp"
#include "platform/host.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

struct App;

// A command without arguments.
struct NoArgs {
    void read(CommandArgs&) {}
};

// What a command body receives once its arguments are read and its guard admitted the caller.
template <class Args = NoArgs>
struct CommandContext {
    WebviewRef caller;
    Args args;
};

using CommandAnswer = Result<nlohmann::ordered_json>;

// What a caller guard looks at: the calling webview, the URL it shows now (none when it could not be read)
// and, for commands that carry one, the session epoch the page sent.
struct GuardInput {
    const WebviewRef& caller;
    const std::optional<std::string>& committed_url;
    std::optional<std::uint64_t> session_epoch;
};
using CallerGuard = Result<void> (*)(App& app, const GuardInput& input);

// A call whose arguments were read; the guard and then the body still have to run.
class ReadCommand {
public:
    virtual ~ReadCommand() = default;
    virtual std::optional<std::uint64_t> session_epoch() const = 0;
    virtual CommandAnswer run_inline(App& app, WebviewRef caller) = 0;
    virtual rt::Task<CommandAnswer> run_task(App& app, WebviewRef caller) = 0;
};

struct CommandSpec {
    std::string_view name;
    bool runs_inline = false;
    CallerGuard guard = nullptr;
    // Reads the arguments in the order the command declares them; the first refusal is left in the reader.
    std::function<std::unique_ptr<ReadCommand>(CommandArgs& reader)> read;
};

template <class Args>
using TaskBodyOf = rt::Task<CommandAnswer> (*)(App& app, CommandContext<Args> context);
template <class Args>
using InlineBodyOf = CommandAnswer (*)(App& app, const CommandContext<Args>& context);

namespace detail {

template <class Args>
std::optional<std::uint64_t> epoch_of(const Args& args) {
    if constexpr (requires { args.session_epoch; })
        return static_cast<std::uint64_t>(args.session_epoch);
    else
        return std::nullopt;
}

template <class Args>
class TypedCommand final : public ReadCommand {
public:
    TypedCommand(Args args, TaskBodyOf<Args> task, InlineBodyOf<Args> inline_body)
        : args_(std::move(args)), task_(task), inline_(inline_body) {}
    std::optional<std::uint64_t> session_epoch() const override { return epoch_of(args_); }
    CommandAnswer run_inline(App& app, WebviewRef caller) override {
        return inline_(app, CommandContext<Args>{std::move(caller), std::move(args_)});
    }
    rt::Task<CommandAnswer> run_task(App& app, WebviewRef caller) override {
        return task_(app, CommandContext<Args>{std::move(caller), std::move(args_)});
    }

private:
    Args args_;
    TaskBodyOf<Args> task_;
    InlineBodyOf<Args> inline_;
};

template <class Args>
std::function<std::unique_ptr<ReadCommand>(CommandArgs&)> reader_of(TaskBodyOf<Args> task, InlineBodyOf<Args> body) {
    return [task, body](CommandArgs& reader) -> std::unique_ptr<ReadCommand> {
        Args args{};
        args.read(reader);
        if (reader.refusal()) return nullptr;
        return std::make_unique<TypedCommand<Args>>(std::move(args), task, body);
    };
}

}  // namespace detail

template <class Args>
CommandSpec task_command(std::string_view name, CallerGuard guard, TaskBodyOf<Args> body) {
    return CommandSpec{name, false, guard, detail::reader_of<Args>(body, nullptr)};
}

template <class Args>
CommandSpec inline_command(std::string_view name, CallerGuard guard, InlineBodyOf<Args> body) {
    return CommandSpec{name, true, guard, detail::reader_of<Args>(nullptr, body)};
}

const CommandSpec* find_command_in(const std::vector<CommandSpec>& table, std::string_view name);

// The arguments as the command reads them, written back as JSON (only the declared keys): for diagnostics
// and tests. The first refusal names the command and the key.
Result<nlohmann::json> read_command_args(const CommandSpec& spec, const nlohmann::json& args);

// Reads, guards and starts a call of one of the table's commands; false when the name is none of them (the
// host then refuses the call). Inline commands answer before this returns.
bool dispatch_command(App& app, const std::vector<CommandSpec>& table, CommandCall& call);

}  // namespace mireva
