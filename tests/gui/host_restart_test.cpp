// The host's restart on the real session bus: the next instance is started through the desktop's launcher
// after this one has given up the application's name (a launch that finds the name owned hands itself over
// and ends), and a start that fails keeps the name and the loop. Each test runs its own host (its own process
// under ctest) under an application id of its own.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "host/gtk_host.hpp"

namespace mireva::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mireva::host::GtkHostOptions unique_options(const std::string& id) {
    mireva::host::GtkHostOptions options;
    options.application_id = id;
    options.single_instance = true;
    return options;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool name_has_owner(GDBusConnection* bus, const std::string& id) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/mireva-restart-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
};

TEST(HostRestart, TheNextInstanceStartsWithTheNameFreeAndTheLoopEnds) {
    const std::string id = "com.halvoranlabs.mireva.desktop.restarttest" + std::to_string(::getpid());
    Folder folder;
    // The next instance: asks the bus whether anybody owns the application's name, while this one still runs.
    const fs::path next = folder.path / "next instance";
    const fs::path answer = folder.path / "answer";
    {
        std::ofstream script(next);
        script << "#!/bin/sh\n"
               << "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
               << "org.freedesktop.DBus.NameHasOwner string:" << id << " > '" << answer.string() << ".part'\n"
               << "mv '" << answer.string() << ".part' '" << answer.string() << "'\n";
    }
    fs::permissions(next, fs::perms(0755));

    mireva::host::GtkHost host(unique_options(id));
    bool restarted = false;
    std::string seen_by_next;
    HostHandlers handlers;
    handlers.setup = [&]() -> Result<void> {
        EXPECT_TRUE(name_has_owner(g_application_get_dbus_connection(g_application_get_default()), id));
        restarted = host.restart(next);
        // This instance's loop is still running: the answer is what the next one saw before this one ended.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(answer) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        seen_by_next = read_file(answer);
        return success();
    };
    char program[] = "mireva_gui_restart_tests";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(host.run(1, argv, std::move(handlers)), 0) << "the restart ends the loop";
    EXPECT_TRUE(restarted);
    EXPECT_NE(seen_by_next.find("boolean false"), std::string::npos) << seen_by_next;
}

TEST(HostRestart, AStartThatFailsKeepsTheNameAndTheLoop) {
    const std::string id = "com.halvoranlabs.mireva.desktop.restartfails" + std::to_string(::getpid());
    mireva::host::GtkHost host(unique_options(id));
    bool restarted = true;
    bool owned_after = false;
    bool loop_ran_on = false;
    HostHandlers handlers;
    handlers.setup = [&]() -> Result<void> {
        restarted = host.restart("/nonexistent/mireva-desktop");
        owned_after = name_has_owner(g_application_get_dbus_connection(g_application_get_default()), id);
        // The loop goes on: a closure posted now still runs, and only the quit below ends it.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* state = static_cast<std::pair<bool*, mireva::host::GtkHost*>*>(data);
                *state->first = true;
                state->second->quit();
                delete state;
                return G_SOURCE_REMOVE;
            },
            new std::pair<bool*, mireva::host::GtkHost*>(&loop_ran_on, &host));
        return success();
    };
    char program[] = "mireva_gui_restart_tests";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(host.run(1, argv, std::move(handlers)), 0);
    EXPECT_FALSE(restarted);
    EXPECT_TRUE(owned_after) << "the name was taken back";
    EXPECT_TRUE(loop_ran_on);
}

}  // namespace
}  // namespace mireva::test
