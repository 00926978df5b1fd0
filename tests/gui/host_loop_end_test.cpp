// Posting to the main thread around the end of the host's event loop: a closure still queued when the loop
// ends is dropped unrun, so whoever awaits its answer sees "no answer" instead of waiting forever, and a
// post after the loop ended is refused. Each test runs its own host (its own process under ctest).

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "gtk/source.hpp"
#include "gui/message_context_watch.hpp"
#include "host/gtk_host.hpp"
#include "platform/main_thread.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "support/block_on.hpp"

namespace mireva::test {
namespace {

using namespace std::chrono_literals;

// How long a page may take to load and send its command: a busy machine takes seconds; the ctest TIMEOUT is 120 s.
constexpr std::chrono::milliseconds kCommandWait = 60s;

mireva::host::GtkHostOptions loop_end_options() {
    mireva::host::GtkHostOptions options;
    options.application_id = "com.halvoranlabs.mireva.desktop.loopendtest";
    options.single_instance = false;
    return options;
}

// Run-time tasks that await run_on_main, as the core's tasks do.
rt::Task<MainThreadAnswer<int>> ask_main(Host& host, std::atomic<bool>& ran) {
    auto step = run_on_main(host, [&ran] {
        ran = true;
        return 7;
    });
    co_return co_await std::move(step);
}

TEST(HostLoopEnd, AClosureQueuedWhenTheLoopEndsIsDroppedAndItsWaiterGetsNoAnswer) {
    rt::Runtime runtime(2, 1);
    mireva::host::GtkHost host(loop_end_options());
    std::atomic<bool> ran{false};
    auto channel = rt::OneShot<int>::make();
    auto receiver = std::move(channel.second);
    HostHandlers handlers;
    handlers.setup = [&]() -> Result<void> {
        // Posted from another thread while this handler runs: the closure can only be dispatched in a later
        // turn of the loop, which the quit below ends first.
        auto sender = std::make_shared<rt::OneShot<int>::Sender>(std::move(channel.first));
        auto posting = std::async(std::launch::async, [&host, &ran, sender]() mutable {
            const bool posted = host.post_to_main([&ran, sender] {
                ran = true;
                sender->send(7);
            });
            sender.reset();
            return posted;
        });
        sender.reset();
        EXPECT_EQ(posting.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(posting.get());
        host.quit();
        return success();
    };
    char program[] = "mireva_gui_loop_end_tests";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(host.run(1, argv, std::move(handlers)), 0);
    EXPECT_FALSE(ran.load());

    // The dropped closure took the sender with it: the waiter hears "no answer" instead of waiting forever.
    auto waiting = std::async(std::launch::async, [&] {
        return mireva::test::block_on(runtime, [](rt::OneShot<int>::Receiver r) -> rt::Task<std::optional<int>> {
            co_return co_await r.recv();
        }(std::move(receiver)));
    });
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the waiter still waits after the loop ended";
    EXPECT_EQ(waiting.get(), std::nullopt);

    // After the loop, a task's post is refused at once and never runs.
    const auto late = mireva::test::block_on(runtime, ask_main(host, ran));
    EXPECT_FALSE(late.posted);
    EXPECT_FALSE(late.value.has_value());
    EXPECT_FALSE(ran.load());
    runtime.shutdown();
}

// A page command answered from another thread once the loop has ended: its answer can no longer be posted, and
// what it holds of WebKit and JavaScriptCore is released on the main thread when the host goes, not on the
// thread that answered.
TEST(HostLoopEnd, ACommandAnsweredAfterTheLoopEndedReleasesNothingOnTheAnsweringThread) {
    MessageContextWatch contexts;
    std::optional<CommandResponder> kept;
    {
        mireva::host::GtkHost host(loop_end_options());
        HostHandlers handlers;
        handlers.schemes["mireva-app"] = [](SchemeRequest request, SchemeResponder respond) {
            SchemeResponse response;
            if (request.path == "/page.js") {
                response.content_type = "text/javascript";
                response.body = "window.__MIREVA__.core.invoke('late');";
            } else {
                response.content_type = "text/html";
                response.body = "<!doctype html><script src=\"/page.js\"></script>";
            }
            respond(std::move(response));
        };
        handlers.admit = [](const std::string&, const std::string&, const std::optional<std::string>&) {
            return success();
        };
        // The loop's own bound, well inside the test's: a page whose command never comes ends it too.
        gtk::Source deadline;
        bool out_of_time = false;
        handlers.command = [&](CommandCall& call) {
            kept.emplace(std::move(call.responder));
            deadline.cancel();
            host.quit();
            return true;
        };
        handlers.setup = [&]() -> Result<void> {
            deadline = gtk::Source::timeout(kCommandWait, [&] {
                out_of_time = true;
                host.quit();
            });
            WindowSpec spec;
            spec.label = "main";
            spec.url = "mireva-app://localhost/index.html";
            spec.title = "main";
            return host.create_window(spec);
        };
        char program[] = "mireva_gui_loop_end_tests";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(host.run(1, argv, std::move(handlers)), 0);
        ASSERT_FALSE(out_of_time) << "the page's command did not come within " << kCommandWait.count() << " ms";
        ASSERT_TRUE(kept.has_value()) << "the loop ended without the page's command";

        std::thread([&kept] { kept->resolve(nlohmann::ordered_json::object()); }).join();
        kept.reset();
    }
    EXPECT_TRUE(contexts.finalized_on_the_main_thread_only())
        << "the page message's JavaScript context must go with the host, on the main thread, not on the answering "
           "thread";
}

}  // namespace
}  // namespace mireva::test
