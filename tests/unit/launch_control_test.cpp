// The launch presentation's control over the recording native layer: tickets, the pending completions
// and what dropping a pending launch cancels.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "launch_presentation/launch_control.hpp"

namespace mireva::test {
namespace {

using namespace std::chrono_literals;

class LaunchControlTest : public AccountFixture {
protected:
    LaunchControlTest() {
        WindowSpec spec;
        spec.label = "fennelwick-0123456789abcdef0123456789abcdef";
        EXPECT_TRUE(host.create_window(spec).ok());
        app.launch_finish_wait = 5s;
    }

    // Runs a task, pumping the fake main thread until it ends.
    template <class T>
    T drive(rt::Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        runtime.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> slot) -> rt::Task<void> {
            auto value = co_await std::move(inner);
            slot->emplace(std::move(value));
        }(std::move(task), out));
        EXPECT_TRUE(eventually([&] { return out->has_value(); }, 10s)) << "the task never ended";
        return std::move(**out);
    }

    LaunchTicket ticket() { return new_launch_ticket(counter, auth->session_epoch()); }

    PendingLaunch begin_attached() {
        auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", ticket()));
        EXPECT_TRUE(begun.ok());
        PendingLaunch pending = std::move(begun).value();
        EXPECT_TRUE(drive(attach_launch(pending, window)).ok());
        return pending;
    }

    // Starts finishing the launch on the run time without waiting for it; the slot holds the result once it ends.
    std::shared_ptr<std::optional<Result<void>>> start_finish(PendingLaunch& pending) {
        auto out = std::make_shared<std::optional<Result<void>>>();
        runtime.spawn([](PendingLaunch& p, std::string label,
                         std::shared_ptr<std::optional<Result<void>>> slot) -> rt::Task<void> {
            auto finishing = finish_launch(p, label);
            auto value = co_await std::move(finishing);
            slot->emplace(std::move(value));
        }(pending, window, out));
        return out;
    }

    int count_calls(const std::string& kind) {
        int n = 0;
        for (const auto& c : native_launch_calls()) n += c.kind == kind ? 1 : 0;
        return n;
    }

    LaunchGenerationCounter counter = new_launch_generation_counter();
    std::string window = "fennelwick-0123456789abcdef0123456789abcdef";
};

TEST_F(LaunchControlTest, ACompletedPresentationIsNotCancelledWhenItsRecordGoes) {
    {
        PendingLaunch pending = begin_attached();
        ASSERT_TRUE(pending.token().has_value());
        EXPECT_TRUE(drive(finish_launch(pending, window)).ok());
        EXPECT_FALSE(pending.token().has_value());
    }
    host.run_posted();
    EXPECT_EQ(count_calls("cancel"), 0);
}

TEST_F(LaunchControlTest, TextsThatCannotCrossTheBridgeAreRefused) {
    auto key = drive(begin_launch(app, std::nullopt, std::string("ab\0cd", 5), "Notes", ticket()));
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "Could not identify the window placement");
    auto title = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), std::string("a\0b", 3), ticket()));
    ASSERT_FALSE(title.ok());
    EXPECT_EQ(title.error(), "Could not prepare the window title");
    EXPECT_TRUE(native_launch_calls().empty());
}

TEST_F(LaunchControlTest, AStaleTicketStopsEveryStep) {
    LaunchTicket stale = ticket();
    counter->fetch_add(1);
    auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", stale));
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error(), kLaunchCancelledText);
    EXPECT_TRUE(native_launch_calls().empty());
}

TEST_F(LaunchControlTest, AnEpochChangeBetweenBeginAndFinishCancelsThePresentation) {
    std::optional<PendingLaunch> pending = begin_attached();
    const auto token = *pending->token();
    auth->advance_session_epoch();
    auto finished = drive(finish_launch(*pending, window));
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), kLaunchCancelledText);
    EXPECT_EQ(count_calls("finish"), 0);
    pending.reset();
    host.run_posted();
    ASSERT_EQ(count_calls("cancel"), 1);
    EXPECT_EQ(native_launch_calls().back().token, token);
}

TEST_F(LaunchControlTest, CancellingEveryLaunchEndsAWaitingFinishAtOnce) {
    set_native_launch_finish(NativeFinish::held);
    PendingLaunch pending = begin_attached();
    auto out = start_finish(pending);
    ASSERT_TRUE(eventually([&] { return count_calls("finish") == 1; }));
    cancel_all_launches(app);
    ASSERT_TRUE(eventually([&] { return out->has_value(); }, 2s)) << "the finish waited past the cancel";
    EXPECT_FALSE(out->value().ok());
    EXPECT_EQ(count_calls("cancel_all"), 1);
    const auto token = *pending.token();
    // The native layer ended the presentation too and answered its finish with false; nothing is held back.
    EXPECT_EQ(complete_held_native_launches(true), 0);
    EXPECT_FALSE(native_launch_running(token));
    // A completion nobody waits for is ignored: the finish stays failed and the launch keeps its token, so
    // dropping its record still cancels the overlay.
    resolve_launch_completion(987654, true);
    EXPECT_FALSE(out->value().ok());
    ASSERT_TRUE(pending.token().has_value());
    EXPECT_EQ(*pending.token(), token);
}

// A busy machine draws the window slowly: a presentation still drawing when the finish's wait runs out has not
// failed. It is ended there and the window shown at once, and the launch succeeds; only one that ended without
// showing the window (false, a cancel) fails.
TEST_F(LaunchControlTest, APresentationStillDrawingAfterTheWaitIsEndedAndItsWindowShownAtOnce) {
    app.launch_finish_wait = 100ms;
    set_native_launch_finish(NativeFinish::held);
    PendingLaunch pending = begin_attached();
    const auto token = *pending.token();
    const auto started = std::chrono::steady_clock::now();
    auto finished = drive(finish_launch(pending, window));
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    // The native layer was told to end the animation and show the window, and reported it shown.
    EXPECT_EQ(count_calls("show_now"), 1);
    EXPECT_EQ(native_launch_calls().back().token, token);
    EXPECT_FALSE(native_launch_running(token));
    EXPECT_EQ(count_calls("cancel"), 0);
    EXPECT_FALSE(pending.token().has_value()) << "nothing is left to cancel when the record goes";

    // Past the wait, a session that changed meanwhile is still a cancelled launch: the window is not shown.
    app.launch_finish_wait = 2s;
    PendingLaunch stale = begin_attached();
    auto out = start_finish(stale);
    ASSERT_TRUE(eventually([&] { return count_calls("finish") == 2; }));
    auth->advance_session_epoch();
    ASSERT_TRUE(eventually([&] { return out->has_value(); }, 10s));
    ASSERT_FALSE(out->value().ok());
    EXPECT_EQ(out->value().error(), kLaunchCancelledText);
    EXPECT_EQ(count_calls("show_now"), 1);
    EXPECT_TRUE(stale.token().has_value()) << "the token stays, so dropping the record cancels the overlay";
}

TEST_F(LaunchControlTest, APresentationThatCompletesJustAsItIsToldToShowAtOnceCountsAsShown) {
    app.launch_finish_wait = 100ms;
    set_native_launch_finish(NativeFinish::held);
    set_native_launch_completes_before_show_now(true);
    PendingLaunch pending = begin_attached();
    auto finished = drive(finish_launch(pending, window));
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(count_calls("show_now"), 1);
    EXPECT_EQ(count_calls("cancel"), 0);
    EXPECT_FALSE(pending.token().has_value());
}

// The presentation completes, shown, at the very moment the finish's wait runs out: the completion finds the slot
// without its waiter and is kept for the reveal, which then counts the launch as shown instead of cancelling it.
TEST_F(LaunchControlTest, ACompletionArrivingJustAsTheWaitRunsOutIsKept) {
    app.launch_finish_wait = 100ms;
    set_native_launch_finish(NativeFinish::held);
    PendingLaunch pending = begin_attached();
    int completed = 0;
    launch_testing::set_expiry_probe([&completed] { completed += complete_held_native_launches(true); });
    auto finished = drive(finish_launch(pending, window));
    launch_testing::set_expiry_probe(nullptr);
    ASSERT_EQ(completed, 1) << "the presentation was not completed at the expiry";
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_FALSE(pending.token().has_value()) << "a shown window is not cancelled when its record goes";
    host.run_posted();
    EXPECT_EQ(count_calls("cancel"), 0);
}

TEST_F(LaunchControlTest, ARefusedPresentationOpensTheWindowWithoutIt) {
    set_native_launch_refused(true);
    auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", ticket()));
    ASSERT_TRUE(begun.ok());
    PendingLaunch pending = std::move(begun).value();
    EXPECT_FALSE(pending.token().has_value());
    EXPECT_TRUE(drive(attach_launch(pending, window)).ok());
    EXPECT_TRUE(drive(finish_launch(pending, window)).ok());
    EXPECT_TRUE(host.windows.at(window).visible);
    EXPECT_EQ(count_calls("attach") + count_calls("finish"), 0);
}

TEST_F(LaunchControlTest, ARefusedPresentationNamesTheStepOfShowingTheWindowThatFailed) {
    set_native_launch_refused(true);
    struct Row {
        const char* failing;
        const char* text;
    };
    const std::vector<Row> rows = {
        {"show_window", "Could not show the window"},
        {"restore_window", "Could not restore the window"},
        {"focus_window", "Could not focus the window"},
    };
    for (const auto& row : rows) {
        host.failing = {row.failing};
        auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", ticket()));
        ASSERT_TRUE(begun.ok());
        PendingLaunch pending = std::move(begun).value();
        auto finished = drive(finish_launch(pending, window));
        ASSERT_FALSE(finished.ok()) << row.failing;
        EXPECT_EQ(finished.error(), row.text);
    }
    host.failing.clear();
    host.windows.at(window).minimized = true;
    auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", ticket()));
    ASSERT_TRUE(begun.ok());
    PendingLaunch pending = std::move(begun).value();
    ASSERT_TRUE(drive(finish_launch(pending, window)).ok());
    EXPECT_TRUE(host.windows.at(window).visible);
    EXPECT_FALSE(host.windows.at(window).minimized);
}

TEST_F(LaunchControlTest, AttachRefusedByTheNativeLayerIsACancelledLaunch) {
    set_native_launch_attach_answer(false);
    auto begun = drive(begin_launch(app, std::nullopt, std::string(64, 'a'), "Notes", ticket()));
    ASSERT_TRUE(begun.ok());
    PendingLaunch pending = std::move(begun).value();
    auto attached = drive(attach_launch(pending, window));
    ASSERT_FALSE(attached.ok());
    EXPECT_EQ(attached.error(), kLaunchCancelledText);
    auto missing = drive(attach_launch(pending, "fennelwick-gone"));
    EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace mireva::test
