// Sources and ticks with an owner: cancelled or dropped work never runs, work may drop or re-arm its own owner,
// and the work's function (with what it holds) is destroyed when the source ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "gtk/source.hpp"
#include "native_gui/gui_support.hpp"

namespace mireva::gtk {
namespace {

using namespace std::chrono_literals;

// Every wait in this file passes the same bound of 5 to the shared run_until, so a source that
// never fires ends the wait instead of stalling the suite.
bool spin_until(const std::function<bool()>& done) { return native::test::run_until(done, 5); }

// Dispatches everything that is ready now, without waiting.
void drain() {
    // With may_block FALSE the call returns TRUE only when it dispatched something, so the loop
    // stops at the first turn that found nothing ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(GtkSource, IdleRunsOnceAndIsInactiveWhileItRuns) {
    int runs = 0;
    bool active_inside = true;
    Source source;
    // The work captures source by reference, so it can read the state of its own Source while it
    // runs.
    source = Source::idle(G_PRIORITY_DEFAULT, [&] {
        ++runs;
        // Expected false: the idle counts as ended by the time its work runs, not after.
        active_inside = source.active();
    });
    EXPECT_TRUE(source.active());
    ASSERT_TRUE(spin_until([&] { return runs > 0; }));
    // Extra turns after the first run would show a second dispatch; runs must stay at 1.
    drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(active_inside);
    EXPECT_FALSE(source.active());
}

// Both sources are due in the same loop turn: the first cancels (or drops) the second, which must not run.
TEST(GtkSource, CancelledOrDroppedWorkNeverRunsEvenWhenDueInTheSameTurn) {
    // The same scenario is run once with cancel() and once with an empty Source assigned over the
    // second.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "cancelled");
        int second_runs = 0;
        Source second;
        // Both idles use G_PRIORITY_HIGH, so they are ready in the same loop turn; second's work
        // must be skipped even then.
        Source first = Source::idle(G_PRIORITY_HIGH, [&] {
            if (drop) {
                second = Source();
            } else {
                second.cancel();
            }
        });
        // second is assigned after first captured it by reference, so first's work acts on this
        // source.
        second = Source::idle(G_PRIORITY_HIGH, [&] { ++second_runs; });
        ASSERT_TRUE(spin_until([&] { return !first.active(); }));
        // Draining after first has ended gives second's work every chance to run if it had not
        // been stopped.
        drain();
        EXPECT_EQ(second_runs, 0);
        EXPECT_FALSE(second.active());
    }
}

TEST(GtkSource, EndingASourceDestroysItsWorkRunOrNot) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        // The ten-minute timeout never fires during the test, so only dropping the Source can free
        // the lambda and its copy of held.
        Source unrun = Source::timeout(10min, [held] { ++*held; });
        held.reset();
        // With held reset, the lambda's copy is the only owner, so watch stays alive only because
        // the source keeps its work.
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired()) << "a dropped source keeps its work alive";

    held = std::make_shared<int>(0);
    watch = held;
    // This idle does run; after its one run the work is destroyed even though `run` stays in
    // scope, which expires watch.
    Source run = Source::idle(G_PRIORITY_DEFAULT, [held] { ++*held; });
    held.reset();
    ASSERT_TRUE(spin_until([&] { return watch.expired(); }));
}

// Work that drops its own owner keeps running on what it captured; work that re-arms its owner gets a new run.
TEST(GtkSource, WorkMayDropOrReArmItsOwner) {
    // The owner lives on the heap so the work can destroy its own Source from inside its run.
    auto owner = std::make_unique<Source>();
    auto captured = std::make_shared<int>(7);
    int seen = 0;
    *owner = Source::idle(G_PRIORITY_DEFAULT, [&owner, captured, &seen] {
        // Resetting destroys the running Source; the work must still read its captured copy, which
        // is the int's last owner after the reset below, so seen becomes 7.
        owner.reset();
        seen = *captured;
    });
    captured.reset();
    ASSERT_TRUE(spin_until([&] { return seen != 0; }));
    EXPECT_EQ(seen, 7);

    int runs = 0;
    Source again;
    // The work refers to itself through `work` and re-arms `again` from inside the run of the
    // Source it replaces: runs 1 and 2 re-arm, run 3 does not.
    std::function<void()> work = [&] {
        if (++runs < 3) again = Source::idle(G_PRIORITY_DEFAULT, work);
    };
    again = Source::idle(G_PRIORITY_DEFAULT, work);
    ASSERT_TRUE(spin_until([&] { return runs == 3; }));
    drain();
    EXPECT_EQ(runs, 3);
    // Nothing was re-armed after the third run, so the last source has ended.
    EXPECT_FALSE(again.active());
}

TEST(GtkSource, TimeoutWaitsForItsDelay) {
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    Source source = Source::timeout(60ms, [&] { waited = std::chrono::steady_clock::now() - start; });
    ASSERT_TRUE(spin_until([&] { return !source.active(); }));
    // The timeout must never fire early; late is allowed.
    EXPECT_GE(waited, 60ms);
}

TEST(GtkSource, FdSourceRunsWhileReadyAndEndsWhenTheWorkSaysSo) {
    int pipe_ends[2];
    // The read end is non-blocking so the read loop in the work stops once the pipe is empty
    // instead of blocking the main loop.
    ASSERT_EQ(pipe2(pipe_ends, O_NONBLOCK), 0);
    int reads = 0;
    Source source = Source::fd(pipe_ends[0], G_IO_IN, [&] {
        char byte = 0;
        while (read(pipe_ends[0], &byte, 1) == 1) {
        }
        // Returning true keeps the source armed: after the first read 1 < 2 keeps it, after the
        // second 2 < 2 ends it.
        return ++reads < 2;
    });
    ASSERT_EQ(write(pipe_ends[1], "a", 1), 1);
    ASSERT_TRUE(spin_until([&] { return reads == 1; }));
    EXPECT_TRUE(source.active());
    ASSERT_EQ(write(pipe_ends[1], "b", 1), 1);
    ASSERT_TRUE(spin_until([&] { return reads == 2; }));
    EXPECT_FALSE(source.active());
    // A third byte is written after the source ended; draining must not call the work again, so
    // reads stays 2.
    ASSERT_EQ(write(pipe_ends[1], "c", 1), 1);
    drain();
    EXPECT_EQ(reads, 2);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(GtkSource, UnixSignalIsDeliveredOnTheLoopUntilDropped) {
    int deliveries = 0;
    {
        Source source = Source::unix_signal(SIGUSR1, [&] { ++deliveries; });
        // raise sends SIGUSR1 to this process; the work is expected to run on the loop, which
        // spin_until drives.
        ASSERT_EQ(raise(SIGUSR1), 0);
        ASSERT_TRUE(spin_until([&] { return deliveries == 1; }));
        ASSERT_EQ(raise(SIGUSR1), 0);
        ASSERT_TRUE(spin_until([&] { return deliveries == 2; }));
    }
    // The dropped watch no longer hears the signal: only the new one counts.
    Source again = Source::unix_signal(SIGUSR1, [&] { deliveries += 10; });
    // Only the new watch should count: 2 from before plus 10 makes 12.
    ASSERT_EQ(raise(SIGUSR1), 0);
    ASSERT_TRUE(spin_until([&] { return deliveries == 12; }));
}

TEST(GtkSource, RunSoonRunsWorkPostedFromAnotherThreadOnTheLoop) {
    const auto loop_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // held is moved into the thread, so after the thread resets its copy the work's copy is the
    // int's last owner.
    std::thread poster([&, held = std::move(held)]() mutable {
        // run_soon is called off the loop thread; ran_on records whichever thread runs the work.
        run_soon(G_PRIORITY_DEFAULT, [&ran_on, held] { ran_on = std::this_thread::get_id(); });
        held.reset();
    });
    poster.join();
    // watch expires once the work has run and been destroyed, so ran_on is set by then.
    ASSERT_TRUE(spin_until([&] { return watch.expired(); }));
    // The test's own thread drives the loop in spin_until, so the work must have run there.
    EXPECT_EQ(ran_on, loop_thread);
}

// A shown toplevel, so the widget has a frame clock whose frames drive tick callbacks.
struct ShownWindow {
    ShownWindow() : widget(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_default_size(GTK_WINDOW(widget), 40, 40);
        gtk_widget_show(widget);
    }
    ~ShownWindow() {
        // A test may take the widget and destroy it itself, leaving nullptr so it is not destroyed
        // twice.
        if (widget != nullptr) gtk_widget_destroy(widget);
    }
    GtkWidget* widget;
};

TEST(GtkTickCallback, TicksUntilTheCallbackSaysStopOrItIsDropped) {
    ShownWindow window;
    int ticks = 0;
    TickCallback tick(window.widget, [&](GdkFrameClock* clock) {
        EXPECT_NE(clock, nullptr);
        // Ticks 1 and 2 return true; tick 3 returns false and ends the callback.
        return ++ticks < 3;
    });
    EXPECT_TRUE(tick.active());
    ASSERT_TRUE(spin_until([&] { return ticks == 3; }));
    EXPECT_FALSE(tick.active());

    int dropped_ticks = 0;
    // This callback never stops itself; only dropping it can end it.
    auto dropped = std::make_unique<TickCallback>(window.widget, [&](GdkFrameClock*) {
        ++dropped_ticks;
        return true;
    });
    ASSERT_TRUE(spin_until([&] { return dropped_ticks > 0; }));
    dropped.reset();
    const int at_drop = dropped_ticks;
    int later = 0;
    // The witness proves frames kept coming for five more ticks while the dropped callback's count
    // stayed where it was.
    TickCallback witness(window.widget, [&](GdkFrameClock*) { return ++later < 5; });
    ASSERT_TRUE(spin_until([&] { return later == 5; }));
    EXPECT_EQ(dropped_ticks, at_drop);
}

TEST(GtkTickCallback, AWidgetDestroyedFirstEndsTheTick) {
    ShownWindow window;
    int ticks = 0;
    TickCallback tick(window.widget, [&](GdkFrameClock*) {
        ++ticks;
        return true;
    });
    ASSERT_TRUE(spin_until([&] { return ticks > 0; }));
    // exchange leaves nullptr in the window so its destructor skips the destroy.
    gtk_widget_destroy(std::exchange(window.widget, nullptr));
    drain();
    EXPECT_FALSE(tick.active());
    tick.cancel();  // nothing left to remove: no critical from GTK
}

}  // namespace
}  // namespace mireva::gtk
