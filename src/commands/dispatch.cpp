/*
 * Runs a command call through its spec. It finds the name, reads the arguments into a ReadCommand,
 * runs the caller guard with the webview's committed URL, then runs the body and sends its answer
 * to the responder. Inline commands finish before dispatch_command returns. Task commands are
 * spawned on the runtime and get the committed URL from the main thread first. Once a name is
 * found, a refusal at reading or at the guard rejects the call; otherwise the body's result
 * answers it.
 */
#include "commands/dispatch.hpp"

#include <utility>

#include "handle/app.hpp"
#include "platform/main_thread.hpp"

namespace mireva {
namespace {

void answer(CommandResponder& responder, CommandAnswer result) {
    if (result)
        responder.resolve(std::move(result.value()));
    else
        responder.reject(result.error());
}

std::string refusal_of(const CommandSpec& spec, const CommandArgs& reader) {
    // A read that gives nullptr without storing a refusal still gets a text naming the command.
    return reader.refusal().value_or("Command " + std::string(spec.name) + " cannot read its arguments.");
}

// Reads the arguments; a refusal answers the call and gives nullptr.
std::unique_ptr<ReadCommand> read_call(const CommandSpec& spec, const nlohmann::json& args,
                                       CommandResponder& responder) {
    CommandArgs reader(spec.name, args);
    auto read = spec.read(reader);
    if (read == nullptr) responder.reject(refusal_of(spec, reader));
    return read;
}

Result<void> run_guard(App& app, const CommandSpec& spec, const ReadCommand& read, const WebviewRef& caller,
                       const std::optional<std::string>& committed_url) {
    // The epoch comes from the read arguments, so the guard checks the epoch the page sent.
    const GuardInput input{caller, committed_url, read.session_epoch()};
    return spec.guard(app, input);
}

rt::Task<void> run_task_command(App& app, const CommandSpec* spec, WebviewRef caller, nlohmann::json args,
                                CommandResponder responder) {
    auto read = read_call(*spec, args, responder);
    if (read == nullptr) co_return;
    // The guard asks the main thread for the URL the webview shows now.
    auto ask = run_on_main(app.host, [&app, ref = caller] { return app.host.committed_url(ref); });
    auto url_answer = co_await std::move(ask);
    std::optional<std::string> committed_url;
    // A URL that could not be read leaves committed_url empty, and the guard then sees no URL.
    if (url_answer.value) committed_url = std::move(*url_answer.value);
    if (auto guarded = run_guard(app, *spec, *read, caller, committed_url); !guarded) {
        responder.reject(guarded.error());
        co_return;
    }
    // caller is moved only after the guard has used it.
    auto body = read->run_task(app, std::move(caller));
    auto result = co_await std::move(body);
    answer(responder, std::move(result));
}

}  // namespace

const CommandSpec* find_command_in(const std::vector<CommandSpec>& table, std::string_view name) {
    // A linear scan where the first match wins, so a later entry with the same name is never
    // reached.
    for (const auto& spec : table) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

Result<nlohmann::json> read_command_args(const CommandSpec& spec, const nlohmann::json& args) {
    CommandArgs reader(spec.name, args);
    // Reading is done only to fill as_read; the ReadCommand is discarded.
    if (spec.read(reader) == nullptr) return fail(refusal_of(spec, reader));
    return reader.as_read();
}

bool dispatch_command(App& app, const std::vector<CommandSpec>& table, CommandCall& call) {
    const CommandSpec* spec = find_command_in(table, call.name);
    if (spec == nullptr) return false;
    // The call's caller, arguments and responder are moved into the task, which leaves call
    // emptied of them.
    if (!spec->runs_inline) {
        app.runtime.spawn(
            run_task_command(app, spec, std::move(call.caller), std::move(call.args), std::move(call.responder)));
        return true;
    }
    auto read = read_call(*spec, call.args, call.responder);
    // Still true: the command exists, and the refusal has already answered it.
    if (read == nullptr) return true;
    // Inline calls already run on the main thread, so the URL is read directly.
    if (auto guarded = run_guard(app, *spec, *read, call.caller, app.host.committed_url(call.caller)); !guarded) {
        call.responder.reject(guarded.error());
        return true;
    }
    answer(call.responder, read->run_inline(app, call.caller));
    return true;
}

}  // namespace mireva
