// One copy of the application at a time: the test build is quit and made slow to end (it outlives its application,
// whose bus name is then free, by --test-exit-delay-ms), and a copy started by hand in that window waits until the
// first has ended before it starts, or starts beside it only once it has waited as long as it waits for any
// earlier copy. A later launch while a copy runs still hands itself over and ends. Each test runs in a desktop
// session of its own (its own bus).

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "e2e/app_process.hpp"
#include "e2e/e2e_helpers.hpp"

namespace mireva::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStarting = "Mireva 0.1.2 starting";
constexpr const char* kStartingBeside = "The previous copy of Mireva is still running; starting beside it";

class OneCopyAtATime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "needs a session of its own (with-session.sh)";
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(bus_, nullptr) << (error != nullptr ? error->message : "no session bus");
    }
    void TearDown() override {
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, const std::string& name,
                                        const char* program = MIREVA_DESKTOP_E2E_BINARY) {
        return std::make_unique<ChildProcess>(program, arguments, home.environment(), home.root / "logs", name);
    }

    bool name_has_owner() {
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", "com.halvoranlabs.mireva.desktop"),
                                        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) return true;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // Starts the first copy, slow to end by `exit_delay_ms` (a later launch hands itself over to it and ends),
    // quits it, and once it has given the bus name up while it is still ending, starts a copy by hand and waits
    // until that one has started.
    void start_by_hand_while_the_first_ends(int exit_delay_ms) {
        first = start({"--test-watchdog-ms=1000", "--test-exit-delay-ms=" + std::to_string(exit_delay_ms)}, "first");
        ASSERT_TRUE(wait_for_log_line(*first, kStarting, 60s)) << first->errors();
        auto later = start({}, "later", MIREVA_DESKTOP_BINARY);
        ASSERT_TRUE(later->ends_with(0, 60s)) << "a later launch did not hand itself over and end";
        EXPECT_EQ(log_of(*later).find(kStarting), std::string::npos) << "a later launch started a copy of its own";
        ASSERT_TRUE(first->running()) << first->errors();

        // Its end is checked once the copy started by hand has shown what it does meanwhile.
        first->send(SIGTERM);
        ASSERT_TRUE(eventually([&] { return !name_has_owner(); }, 60s)) << "the bus name was never given up";
        ASSERT_TRUE(first->running()) << "the first copy ended before its name was seen free: " << first->errors();
        by_hand = start({"--test-watchdog-ms=1000"}, "by-hand");
        ASSERT_TRUE(wait_for_log_line(*by_hand, kStarting, 90s)) << by_hand->errors();
    }

    void end_by_hand() {
        if (!by_hand) return;
        EXPECT_TRUE(by_hand->running()) << by_hand->errors();
        EXPECT_TRUE(by_hand->terminate(30s));
    }

    PrivateHome home;
    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<ChildProcess> first;
    std::unique_ptr<ChildProcess> by_hand;
};

TEST_F(OneCopyAtATime, AStartWhileTheLastCopyIsStillEndingWaitsUntilItHasEnded) {
    // Long enough that a copy started by hand would be up before it ends, and short enough that it ends within
    // the time a start waits.
    start_by_hand_while_the_first_ends(12000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(first->running()) << "the copy started by hand ran beside the one still ending";
    EXPECT_TRUE(first->ends_with(0, 0ms));
    EXPECT_EQ(log_of(*by_hand).find(kStartingBeside), std::string::npos) << log_of(*by_hand);
    end_by_hand();
}

TEST_F(OneCopyAtATime, AStartWaitsForACopyThatDoesNotEndOnlySoLong) {
    // Far longer than a start waits.
    start_by_hand_while_the_first_ends(100000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(first->running()) << "the first copy ended too soon to show the limit";
    const std::string log = log_of(*by_hand);
    const auto gave_up = log.find(kStartingBeside);
    ASSERT_NE(gave_up, std::string::npos) << "it started at once beside the copy still ending:\n" << log;
    EXPECT_LT(gave_up, log.find(kStarting)) << log;
    end_by_hand();
    // The first copy still plays one slow to end, its application ended long since: only SIGKILL ends it sooner.
    EXPECT_TRUE(first->end_by(SIGKILL, 10s, 128 + SIGKILL));
}

}  // namespace
}  // namespace mireva::e2e
