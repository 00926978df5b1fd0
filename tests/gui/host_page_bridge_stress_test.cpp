// The page bridge under load: pages send a stream of commands, answered at once on the main thread, from
// other threads, after their window has gone, or not at all, while other windows load, reload, navigate and
// close. A fault in how an answer reaches the page (a JavaScriptCore object touched off the main thread, or
// one whose context is gone) may end the process, and this test fails by crashing; as such a crash needs an
// unlucky moment, it also fails on the fault itself, a message's context finalized off the main thread. It
// checks every answer the pages received. Bounded by its round count and by MIREVA_STRESS_SECONDS (for long
// runs by hand).

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

constexpr const char* kPageUrl = "mireva-app://localhost/index.html";
constexpr const char* kOtherPageUrl = "mireva-app://localhost/other.html";

// Keeps the main thread on the processor it runs on, for the lifetime of the object.
class MainThreadOnOneProcessor {
public:
    MainThreadOnOneProcessor() : cpu_(sched_getcpu()) {
        CPU_ZERO(&before_);
        sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~MainThreadOnOneProcessor() { sched_setaffinity(0, sizeof before_, &before_); }
    MainThreadOnOneProcessor(const MainThreadOnOneProcessor&) = delete;
    MainThreadOnOneProcessor& operator=(const MainThreadOnOneProcessor&) = delete;
    int cpu() const { return cpu_; }

private:
    int cpu_;
    cpu_set_t before_;
};

// A few threads that answer commands, as the run time's threads do. They share the main thread's processor at
// the idle priority, as on a busy machine: posting an answer wakes the main thread, which then runs before the
// posting thread has returned, and whatever that thread still holds of the answer it drops last.
class AnswerThreads {
public:
    AnswerThreads(int count, int cpu) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, cpu] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                const sched_param idle{};
                sched_setscheduler(0, SCHED_IDLE, &idle);
                work();
            });
        }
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

// Runs the main loop, blocked in it between events (an answer posted from another thread wakes it at once),
// until the condition holds or the time is up.
bool run_loop_until(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    bool timed_out = false;
    const guint limit = g_timeout_add_seconds(
        static_cast<guint>(timeout.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!condition() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(limit);
    return condition();
}

int stress_seconds() {
    const char* text = std::getenv("MIREVA_STRESS_SECONDS");
    return text != nullptr ? std::atoi(text) : 0;
}

class PageBridgeStressTest : public ::testing::Test {
protected:
    struct Progress {
        long answered = 0;
        std::string wrong;
    };
    void SetUp() override {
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
        open_test_window(label, kPageUrl);
        auto started = evaluate(label, stream);
        ASSERT_TRUE(started.ok()) << started.error();
    }

    // Runs the loop until the page's stream has received at least that many answers, or a wrong one; what the
    // page last told.
    Progress await_answers(const std::string& label, long at_least) {
        run_loop_until([&] { return progress_[label].answered >= at_least || !progress_[label].wrong.empty(); });
        return progress_[label];
    }

    struct Held {
        std::string label;
        CommandResponder responder;
        nlohmann::ordered_json answer;
    };
    MessageContextWatch contexts_;
    MainThreadOnOneProcessor main_thread_;
    AnswerThreads threads_{3, main_thread_.cpu()};
    std::mutex held_mutex_;
    std::vector<Held> held_;
    std::map<std::string, Progress> progress_;  // by window label
};

TEST_F(PageBridgeStressTest, AnswersReachTheirPagesWhileOtherWindowsLoadNavigateAndClose) {
    const auto own_pages = [](const std::string& uri) { return uri.rfind("mireva-app://localhost/", 0) == 0; };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(stress_seconds());
    for (int round = 0; round < 4 || std::chrono::steady_clock::now() < until; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        open_streaming_window("steady");
        open_streaming_window("closing");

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
        auto state = await_answers("steady", 240);
        ASSERT_EQ(state.wrong, "");
        ASSERT_GE(state.answered, 240) << "the streaming page stopped getting answers";

        // The closing window goes with held commands outstanding; they are answered after it has gone.
        ASSERT_TRUE(run_loop_until([this] { return holds_a_call_of("closing"); }));
        ASSERT_TRUE(gui().host->close_window("closing"));
        ASSERT_TRUE(run_loop_until([] { return !gui().host->window_exists("closing"); }));
        answer_held();
        state = await_answers("steady", state.answered + 240);
        ASSERT_EQ(state.wrong, "");
        ASSERT_GE(state.answered, 480) << "the streaming page stopped getting answers";

        // The steady window closes with its stream in flight.
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        ASSERT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
        answer_held();

        // One command at a time, answered from another thread, beside a page whose commands are answered inline:
        // WebKit makes and drops message contexts on the main thread while an answer's thread may hold one.
        open_streaming_window("single", one_at_a_time("threaded"));
        open_streaming_window("single-inline", one_at_a_time("inline"));
        for (const auto* label : {"single", "single-inline"}) {
            state = await_answers(label, 480);
            ASSERT_EQ(state.wrong, "") << label;
            ASSERT_GE(state.answered, 480) << label << " stopped getting answers";
        }
        for (const auto& label : gui().host->window_labels()) gui().host->close_window(label);
        ASSERT_TRUE(spin_until([] { return gui().host->window_labels().empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(contexts_.finalized_off_the_main_thread(), 0)
            << "a page message's JavaScript context was released off the main thread";
    }
}

}  // namespace
}  // namespace mireva::test
