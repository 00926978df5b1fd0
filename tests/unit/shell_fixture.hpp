#pragma once
// An application built on the fake host, with its own environment and folders, for tests of the shell.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/callback_error.hpp"
#include "agents/agent_windows.hpp"
#include "handle/app.hpp"
#include "launcher/launcher_state.hpp"
#include "launcher/native_launcher_state.hpp"
#include "menu/account_menu_state.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_host.hpp"
#include "support/fake_native.hpp"

namespace mireva::test {

class ShellFixture : public ::testing::Test {
protected:
    ShellFixture()
        : runtime(2, 1), app(host, runtime, [this](const char* name) -> std::optional<std::string> {
              auto it = environment.find(name);
              if (it == environment.end()) return std::nullopt;
              return it->second;
          }) {
        root = std::filesystem::temp_directory_path() /
               ("mireva-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "cache");
        host.data_dir = root / "data";
        host.cache_dir = root / "cache";
        reset_native_fake();
    }
    ~ShellFixture() override {
        // The application's own order: the loop ends first (its queued closures, which may hold a task's
        // completion, go while the run time still exists), then the run time.
        host.end_loop();
        runtime.shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Waits (pumping closures posted to the fake main thread) until the condition holds. The bound is generous:
    // a passing wait ends as soon as its condition holds, and a sanitized build on a loaded machine needs seconds
    // for one TLS request to the test service.
    bool eventually(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            host.run_posted();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host.run_posted();
        return condition();
    }

    static int& counter() {
        static int value = 0;
        return value;
    }

    std::map<std::string, std::string> environment;
    FakeHost host;
    rt::Runtime runtime;
    App app;
    std::filesystem::path root;
};

}  // namespace mireva::test
