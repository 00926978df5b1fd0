#pragma once
// Running the tools of the test display (xdotool) from the window tests of the host and of the native layer, each
// under `timeout`: a tool that hangs on a display fails its test after the limit instead of holding it until the
// test runner kills it without a word. Header only, for the test programs that link GTK.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/wait.h>

#include <string>
#include <vector>

namespace mireva::test {

struct ToolRun {
    bool ok = false;      // it ran and exited with status 0
    std::string output;   // what it printed on standard output
    std::string failure;  // otherwise, why not: for the test's message
};

// Runs the tool (its name and arguments, found on PATH) for at most `limit_seconds`.
inline ToolRun run_display_tool(const std::vector<std::string>& arguments, int limit_seconds = 20) {
    ToolRun run;
    std::string command;
    for (const auto& argument : arguments) command += (command.empty() ? "" : " ") + argument;
    const std::string limit = std::to_string(limit_seconds);
    std::vector<char*> argv{const_cast<char*>("timeout"), const_cast<char*>(limit.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                      &error)) {
        run.failure = command + ": " + (error != nullptr ? error->message : "could not be started");
        if (error != nullptr) g_error_free(error);
        return run;
    }
    run.output = out != nullptr ? out : "";
    g_free(out);
    run.ok = g_spawn_check_wait_status(status, nullptr);
    if (!run.ok) {
        const bool timed_out = WIFEXITED(status) && WEXITSTATUS(status) == 124;
        run.failure = command + (timed_out ? ": did not end within " + limit + " s" : ": failed");
    }
    return run;
}

// Runs a tool for what it does on the display (xdotool's moves, clicks and keys); one that fails fails the test.
// Once it returns, the X server has handled the tool's requests and then this process's own.
inline void run_tool(const std::vector<std::string>& arguments) {
    const ToolRun run = run_display_tool(arguments);
    EXPECT_TRUE(run.ok) << run.failure;
    gdk_display_sync(gdk_display_get_default());
}

}  // namespace mireva::test
