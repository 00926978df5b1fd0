// The page bridge under load: pages send a stream of commands, answered at once on the main thread, from
// other threads, after their window has gone, or not at all, while other windows load, reload, navigate and
// close. A fault in how an answer reaches the page (a JavaScriptCore object touched off the main thread, or
// one whose context is gone) may end the process, and this test fails by crashing; as such a crash needs an
// unlucky moment, it also fails on the fault itself, a message's context finalized off the main thread. It
// checks every answer the pages received. Its rounds run for a time, not a count (kRoundsTime, or
// MIREVA_STRESS_SECONDS for long runs by hand), so a slow or busy machine runs fewer of them within the test's limit.

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "gui/gui_harness.hpp"
#include "gui/message_context_watch.hpp"

namespace mireva::test {
namespace {

constexpr const char* kOtherPageUrl = "mireva-app://localhost/other.html";

// What a scheduling call that failed says: the call and the reason.
std::string failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Keeps the main thread on the processor it runs on, for the lifetime of the object; `error` says why it could
// not. Any process may narrow its own threads to a processor it is allowed to run on, the one it runs on now.
class MainThreadOnOneProcessor {
public:
    MainThreadOnOneProcessor() : cpu_(sched_getcpu()) {
        CPU_ZERO(&before_);
        if (cpu_ < 0) {
            error_ = failed("sched_getcpu");
        } else if (sched_getaffinity(0, sizeof before_, &before_) != 0) {
            error_ = failed("sched_getaffinity");
        } else {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu_, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) error_ = failed("sched_setaffinity (the main thread)");
        }
    }
    ~MainThreadOnOneProcessor() {
        if (error_.empty() && sched_setaffinity(0, sizeof before_, &before_) != 0)
            ADD_FAILURE() << failed("sched_setaffinity (the main thread's processors back)");
    }
    MainThreadOnOneProcessor(const MainThreadOnOneProcessor&) = delete;
    MainThreadOnOneProcessor& operator=(const MainThreadOnOneProcessor&) = delete;
    int cpu() const { return cpu_; }
    // Empty when the main thread is on its one processor.
    const std::string& error() const { return error_; }

private:
    int cpu_;
    cpu_set_t before_;
    std::string error_;
};

// A few threads that answer commands, as the run time's threads do. They share the main thread's processor at
// the idle priority, as on a busy machine: posting an answer wakes the main thread, which then runs before the
// posting thread has returned, and whatever that thread still holds of the answer it drops last. An unprivileged
// thread may put itself on an allowed processor and at the idle priority, so a failure of either is the test's.
class AnswerThreads {
public:
    AnswerThreads(int count, int cpu) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, cpu] {
                std::string error;
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                const sched_param idle{};
                if (cpu < 0) {
                    error = "no processor to share";
                } else if (sched_setaffinity(0, sizeof one, &one) != 0) {
                    error = failed("sched_setaffinity (an answering thread)");
                } else if (sched_setscheduler(0, SCHED_IDLE, &idle) != 0) {
                    error = failed("sched_setscheduler SCHED_IDLE (an answering thread)");
                }
                {
                    std::lock_guard lock(mutex_);
                    if (!error.empty()) errors_ += error + "\n";
                    ++placed_;
                }
                wake_.notify_all();
                work();
            });
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this, count] { return placed_ == count; });
    }
    ~AnswerThreads() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    // Empty when every thread is on the main thread's processor at the idle priority.
    std::string error() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    int placed_ = 0;
    std::string errors_;
    std::vector<std::thread> threads_;
};

// What every stream of commands starts with: the page counts the answers that came back as expected, keeps the
// first wrong one, and tells the test through a command of its own now and then and at the first wrong answer.
constexpr const char* kStreamCounting = R"(
    window.streamAnswered = 0;
    window.streamWrong = null;
    const report = () => window.__MIREVA__.core.invoke('progress',
        {answered: window.streamAnswered, wrong: window.streamWrong});
    const right = () => { if (++window.streamAnswered % 24 === 0) report(); };
    const wrong = (what) => {
        if (window.streamWrong !== null) return;
        window.streamWrong = what;
        report();
    };)";

// Batches of every kind of command until the page goes.
const std::string kStartStream = std::string(kStreamCounting) + R"(
    const send = (kind, n) => window.__MIREVA__.core.invoke(kind, {n}).then(
        (value) => (kind !== 'dropped' && value && value.n === n) ? right() : wrong({kind, n, value}),
        (error) => (kind === 'dropped' && error === 'The command ended without an answer.') ? right()
            : wrong({kind, n, error: String(error)}));
    (async () => {
        const kinds = ['inline', 'threaded', 'dropped'];
        for (let batch = 0; ; ++batch) {
            // A held command now and then, not awaited: its answer comes at the end of the round.
            if (batch % 8 === 0) send('held', batch * 100 + 99);
            await Promise.all(Array.from({length: 12}, (_, i) => send(kinds[i % kinds.length], batch * 100 + i)));
        }
    })();
    return true;)";

// One command at a time: between two of them no message of the page is alive, so the answer may hold the last
// reference to what WebKit made for its message.
std::string one_at_a_time(const std::string& kind) {
    return std::string(kStreamCounting) + R"(
    (async () => {
        for (let n = 0; ; ++n) {
            const value = await window.__MIREVA__.core.invoke(')" +
           kind + R"(', {n}).catch((e) => ({error: String(e)}));
            (value && value.n === n) ? right() : wrong({n, value});
        }
    })();
    return true;)";
}

using Clock = std::chrono::steady_clock;

// The time from now to the deadline, none once it has passed.
std::chrono::milliseconds time_to(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// Runs the main loop, blocked in it between events (an answer posted from another thread wakes it at once),
// until the condition holds or the deadline passes.
bool run_loop_until(const std::function<bool()>& condition, Clock::time_point deadline) {
    bool timed_out = false;
    const guint limit = g_timeout_add(
        static_cast<guint>(time_to(deadline).count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!condition() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(limit);
    return condition();
}

// What a round waits for of each stream before it goes on: of a page's stream of batches, and of a page sending
// one command at a time.
constexpr long kStreamAnswers = 240;
constexpr long kSingleAnswers = 480;

// The rounds' time. A round is a fixed amount of work: about 5 s on eight idle processors, 35 s on two beside a
// load of their own. A round starts only while the time left holds one as long as the longest so far, so the
// rounds end within this time; the first runs whatever it takes, and one round shows the fault the test was made
// for.
constexpr std::chrono::seconds kRoundsTime{40};

std::chrono::seconds rounds_time() {
    const char* text = std::getenv("MIREVA_STRESS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? std::chrono::seconds(seconds) : kRoundsTime;
}

// Every wait of a round ends by the rounds' time (at least the default) and this much more: 90 s in all by
// default, inside the ctest TIMEOUT of 120 s with room for the start, closing the windows and the report. A stream
// that stopped fails there with its message; one that is slow on a busy machine is given the time.
constexpr std::chrono::seconds kLastRoundRoom{50};

class PageBridgeStressTest : public ::testing::Test {
protected:
    struct Progress {
        long answered = 0;
        std::string wrong;
    };
    void SetUp() override {
        // The order the test relies on: an answering thread that posts is overtaken by the main thread at once.
        ASSERT_EQ(main_thread_.error(), "");
        ASSERT_EQ(threads_.error(), "");
        auto& world = gui();
        world.pages.clear();
        world.pages["/index.html"] = test_page("<p>page</p>");
        world.pages["/other.html"] = test_page("<p>other</p>");
        world.admit = [](const std::string&, const std::string&, const std::optional<std::string>&) -> Result<void> {
            return success();
        };
        world.window_events.clear();
        world.prevent_close = false;
        world.command = [this](CommandCall call) {
            nlohmann::ordered_json answer = {{"n", call.args.value("n", -1)}};
            if (call.name == "progress") {
                const auto& wrong = call.args["wrong"];
                progress_[call.caller.label] = {call.args.value("answered", 0L), wrong.is_null() ? "" : wrong.dump()};
                call.responder.resolve(nullptr);
            } else if (call.name == "inline") {
                call.responder.resolve(std::move(answer));
            } else if (call.name == "threaded") {
                threads_.run([responder = std::make_shared<CommandResponder>(std::move(call.responder)),
                              answer]() mutable { responder->resolve(std::move(answer)); });
            } else if (call.name == "dropped") {
                // Dropped unanswered on another thread.
                threads_.run([responder = std::make_shared<CommandResponder>(std::move(call.responder))]() mutable {
                    responder.reset();
                });
            } else {
                // Held until the window that asked has gone (or the round ends), then answered from a thread.
                std::lock_guard lock(held_mutex_);
                held_.push_back({call.caller.label, std::move(call.responder), std::move(answer)});
            }
        };
    }
    void TearDown() override {
        gui().command = nullptr;
        answer_held();
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        EXPECT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
    }

    void answer_held() {
        std::vector<Held> held;
        {
            std::lock_guard lock(held_mutex_);
            held.swap(held_);
        }
        for (auto& call : held) {
            threads_.run([responder = std::make_shared<CommandResponder>(std::move(call.responder)),
                          answer = std::move(call.answer)]() mutable { responder->resolve(std::move(answer)); });
        }
    }

    bool holds_a_call_of(const std::string& label) {
        std::lock_guard lock(held_mutex_);
        for (const auto& call : held_) {
            if (call.label == label) return true;
        }
        return false;
    }

    // The window's page, loaded, with its stream of commands started.
    void open_streaming_window(const std::string& label, const std::string& stream = kStartStream) {
        progress_.erase(label);
        // A page loads slowly beside the streams on a busy machine: it may take the rounds' time.
        ASSERT_NO_FATAL_FAILURE(open_test_window(label, kPageUrl, {}, {}, time_to(waits_end_)));
        auto started = evaluate(label, stream, time_to(waits_end_));
        ASSERT_TRUE(started.ok()) << started.error();
    }

    // Runs the loop until the page's stream has received at least that many answers, or a wrong one; what the
    // page last told.
    Progress await_answers(const std::string& label, long at_least) {
        run_loop_until([&] { return progress_[label].answered >= at_least || !progress_[label].wrong.empty(); },
                       waits_end_);
        return progress_[label];
    }

    struct Held {
        std::string label;
        CommandResponder responder;
        nlohmann::ordered_json answer;
    };
    const Clock::time_point started_ = Clock::now();
    const Clock::time_point waits_end_ = started_ + std::max(rounds_time(), kRoundsTime) + kLastRoundRoom;
    MessageContextWatch contexts_;
    MainThreadOnOneProcessor main_thread_;
    AnswerThreads threads_{3, main_thread_.cpu()};
    std::mutex held_mutex_;
    std::vector<Held> held_;
    std::map<std::string, Progress> progress_;  // by window label
};

TEST_F(PageBridgeStressTest, AnswersReachTheirPagesWhileOtherWindowsLoadNavigateAndClose) {
    const auto own_pages = [](const std::string& uri) { return uri.rfind("mireva-app://localhost/", 0) == 0; };
    const auto until = started_ + rounds_time();
    Clock::duration longest{};
    int round = 0;
    for (; round == 0 || Clock::now() + longest < until; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto round_started = Clock::now();
        ASSERT_NO_FATAL_FAILURE(open_streaming_window("steady"));
        ASSERT_NO_FATAL_FAILURE(open_streaming_window("closing"));

        // Windows beside the streams: created, sent to another page, reloaded and some closed at once.
        for (int i = 0; i < 4; ++i) {
            const std::string label = "churn" + std::to_string(i);
            WindowSpec spec;
            spec.label = label;
            spec.url = kPageUrl;
            spec.allow_navigation = own_pages;
            ASSERT_TRUE(gui().host->create_window(spec).ok());
            gui().host->evaluate_script(label, std::string("location.href = '") + kOtherPageUrl + "';",
                                        [](Result<std::string>) {});
            gui().host->reload_window(label);
            if (i % 2 == 0) gui().host->close_window(label);
        }
        auto state = await_answers("steady", kStreamAnswers);
        ASSERT_EQ(state.wrong, "");
        ASSERT_GE(state.answered, kStreamAnswers) << "the streaming page stopped getting answers";

        // The closing window goes with held commands outstanding; they are answered after it has gone.
        ASSERT_TRUE(run_loop_until([this] { return holds_a_call_of("closing"); }, waits_end_));
        ASSERT_TRUE(gui().host->close_window("closing"));
        ASSERT_TRUE(run_loop_until([] { return !gui().host->window_exists("closing"); }, waits_end_));
        answer_held();
        state = await_answers("steady", state.answered + kStreamAnswers);
        ASSERT_EQ(state.wrong, "");
        ASSERT_GE(state.answered, 2 * kStreamAnswers) << "the streaming page stopped getting answers";

        // The steady window closes with its stream in flight.
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        ASSERT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
        answer_held();

        // One command at a time, answered from another thread, beside a page whose commands are answered inline:
        // WebKit makes and drops message contexts on the main thread while an answer's thread may hold one.
        ASSERT_NO_FATAL_FAILURE(open_streaming_window("single", one_at_a_time("threaded")));
        ASSERT_NO_FATAL_FAILURE(open_streaming_window("single-inline", one_at_a_time("inline")));
        for (const auto* label : {"single", "single-inline"}) {
            state = await_answers(label, kSingleAnswers);
            ASSERT_EQ(state.wrong, "") << label;
            ASSERT_GE(state.answered, kSingleAnswers) << label << " stopped getting answers";
        }
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        ASSERT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
        ASSERT_TRUE(contexts_.finalized_on_the_main_thread_only());
        longest = std::max(longest, Clock::now() - round_started);
    }
    const auto seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    RecordProperty("rounds", round);
    std::printf("%d rounds in %.1f s\n", round, seconds);
}

}  // namespace
}  // namespace mireva::test
