// The availability check of the launcher, artifact downloads and the package fetch: the runner's bounds and
// order on scripted checks, then the real command, proxy and client against the local HTTPS test service.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/tokens.hpp"
#include "fennelwick/package/artifact_download.hpp"
#include "fennelwick/package/availability.hpp"
#include "fennelwick/package/package_cache.hpp"
#include "fennelwick/package/package_store.hpp"
#include "net/http_client.hpp"
#include "proxy_fixture.hpp"
#include "testservice/fennelwick_packages.hpp"

namespace mireva::test {
namespace {

using testservice::FennelwickPackages;
using testservice::PreviewPackage;

// Writes n in hex into the first and last groups around fixed middle groups, so n=1 gives
// "00000001-0000-4000-8000-000000000001"; that is 36 characters, and the buffer holds 37 to leave
// room for the terminating NUL.
std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n, n);
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// The runner, on checks the test ends one by one.

class ScriptedChecks {
public:
    // Each check holds a permit of the run's gate until the test ends it, as a real check holds one across its
    // request.
    PreviewCheck check() {
        // The check takes a permit before it registers anything. If the take yields no slot, it
        // fails with kChecksUnavailableText, and the test never sees it start. The permit stays in
        // the local `permit` until the coroutine frame is destroyed, so the check holds its permit
        // until the test ends or drops it.
        return [this](std::string id, std::shared_ptr<CheckPermits> permits) -> rt::Task<Result<PreviewAvailability>> {
            auto taking = permits->take();
            std::optional<CheckPermits::Slot> permit = co_await std::move(taking);
            if (!permit) co_return fail(kChecksUnavailableText);
            auto channel = rt::OneShot<Result<PreviewAvailability>>::make();
            {
                std::lock_guard lock(mutex_);
                // One sender per started, not-yet-ended check; end() and drop() look it up by id.
                enders_.emplace(id, std::move(channel.first));
                started_.push_back(id);
                // The peak is recorded while the lock is held, so max_alive_ never misses a moment
                // when more checks were alive together.
                max_alive_ = std::max(max_alive_, ++alive_);
            }
            // Leave's destructor runs whenever the frame is destroyed: on return, on the throw
            // below, or while the frame is still suspended at the co_await. So alive_ falls even
            // for checks the runner stopped waiting for. It is declared after the increment, so
            // only registered checks are counted down.
            struct Leave {
                ScriptedChecks* self;
                ~Leave() {
                    std::lock_guard lock(self->mutex_);
                    --self->alive_;
                }
            } leave{this};
            auto receiving = channel.second.recv();
            auto result = co_await std::move(receiving);
            // An empty result means the sender went away without sending, as drop() causes. The
            // throw makes the check end abnormally instead of returning a result.
            if (!result) throw std::runtime_error("the check was dropped");
            co_return std::move(*result);
        };
    }

    // Polls started_ every millisecond for up to 10 s. On timeout it returns false, so a test
    // fails its assertion instead of hanging.
    bool wait_started(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (started_.size() >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Waits until every started check has run to its end, so none outlives this object.
    bool wait_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (alive_ == 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // at() throws for an id that never started or was already ended. The sender is moved out under
    // the lock and used after the lock is released, so a resumed check that reaches Leave can take
    // mutex_ without this thread still holding it.
    void end(const std::string& id, Result<PreviewAvailability> result) {
        rt::OneShot<Result<PreviewAvailability>>::Sender sender;
        {
            std::lock_guard lock(mutex_);
            sender = std::move(enders_.at(id));
            enders_.erase(id);
        }
        sender.send(std::move(result));
    }
    // Erases the sender without sending, so the waiting check wakes with an empty result and
    // throws.
    void drop(const std::string& id) {
        std::lock_guard lock(mutex_);
        enders_.erase(id);
    }

    std::vector<std::string> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::size_t max_alive() {
        std::lock_guard lock(mutex_);
        return max_alive_;
    }

private:
    std::mutex mutex_;
    // Holds only the checks still waiting; an entry leaves on end() or drop().
    std::map<std::string, rt::OneShot<Result<PreviewAvailability>>::Sender> enders_;
    // Ids in the order they got a permit and registered, which is the start order the tests
    // compare.
    std::vector<std::string> started_;
    // Counts registered checks whose frames still exist; max_alive_ is the highest value it has
    // reached.
    std::size_t alive_ = 0;
    std::size_t max_alive_ = 0;
};

// A launchable answer with no unavailable reason.
PreviewAvailability launchable(const std::string& id) { return {id, true, std::nullopt}; }

// Polls what run-time threads change, for at most 10 s.
bool eventually_true(const std::function<bool()>& condition) {
    // The condition is tested before the deadline, so a condition already true returns at once,
    // and one that turns true on the last poll still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using RunResult = Result<std::vector<PreviewAvailability>>;

// Results have no empty state, so the run is carried out of the run time in an optional.
rt::Task<std::optional<RunResult>> carried(rt::Task<RunResult> inner) {
    auto value = co_await std::move(inner);
    co_return std::optional<RunResult>(std::move(value));
}

// Spawns the run on the runtime's executor and hands its outcome to a std::future the test thread
// can wait on with a timeout.
std::future<std::optional<RunResult>> start_run(rt::Runtime& runtime, std::vector<std::string> ids, PreviewCheck check,
                                                rt::CountingGate& gate) {
    return asio::co_spawn(runtime.executor(), carried(run_preview_checks(std::move(ids), std::move(check), gate)),
                          asio::use_future);
}

class PreviewRunnerTest : public ::testing::Test {
protected:
    // Shutting the runtime down in the destructor body stops its threads before the members go,
    // since members are destroyed only after the body runs. No check then touches checks or gate
    // after they are destroyed.
    ~PreviewRunnerTest() override { runtime.shutdown(); }

    std::future<std::optional<RunResult>> start(std::vector<std::string> ids) {
        return start_run(runtime, std::move(ids), checks.check(), gate);
    }

    rt::Runtime runtime{2, 1};
    // Four permits: the bound on checks alive at once that these tests assert.
    rt::CountingGate gate{4};
    ScriptedChecks checks;
};

// Nine ids against four permits. Each end before the last four frees one permit, and the test
// waits for exactly one more start. So id2's end lets id4 start, id0's lets id5 start, and so on
// up to id8. This one-at-a-time pace fixes the order of the first five answers.
TEST_F(PreviewRunnerTest, KeepsFourChecksAliveAndAnswersInTheOrderTheyEnded) {
    std::vector<std::string> ids;
    for (int i = 0; i < 9; ++i) ids.push_back("id" + std::to_string(i));
    auto answer = start(ids);
    ASSERT_TRUE(checks.wait_started(4));
    // The first four start at once on the run time's threads, so only their set is certain.
    const auto first_four = [&] {
        const auto started = checks.started();
        return std::set<std::string>(started.begin(), started.begin() + 4);
    };
    EXPECT_EQ(first_four(), (std::set<std::string>{"id0", "id1", "id2", "id3"}));
    // End them out of order; each end lets exactly the next id in, which shows the run took that end.
    // The last four end with nothing left to start, so only their set is certain.
    const std::vector<std::string> end_order = {"id2", "id0", "id4", "id3", "id1", "id8", "id6", "id7", "id5"};
    std::size_t started = 4;
    for (const auto& id : end_order) {
        checks.end(id, launchable(id));
        if (started < ids.size()) {
            ASSERT_TRUE(checks.wait_started(++started)) << "after " << id;
        }
    }
    ASSERT_TRUE(checks.wait_idle());
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = *answer.get();
    ASSERT_TRUE(result.ok()) << result.error();
    std::vector<std::string> answered;
    for (const auto& a : *result) answered.push_back(a.id);
    ASSERT_EQ(answered.size(), end_order.size());
    // The first five answers follow end_order exactly, because the test paced those ends. The last
    // four ends were sent without waiting, so only their set is compared.
    EXPECT_EQ(std::vector<std::string>(answered.begin(), answered.begin() + 5),
              std::vector<std::string>(end_order.begin(), end_order.begin() + 5));
    EXPECT_EQ(std::set<std::string>(answered.begin() + 5, answered.end()),
              std::set<std::string>(end_order.begin() + 5, end_order.end()));
    EXPECT_EQ(first_four(), std::set<std::string>(ids.begin(), ids.begin() + 4));
    const auto started_in_turn = checks.started();
    // The checks after the first four start strictly in id order, one per freed permit.
    EXPECT_EQ(std::vector<std::string>(started_in_turn.begin() + 4, started_in_turn.end()),
              std::vector<std::string>(ids.begin() + 4, ids.end()));
    EXPECT_EQ(checks.max_alive(), 4u);
    // Permits return as each frame is destroyed, which can come just after the run answered, so
    // this polls.
    EXPECT_TRUE(eventually_true([&] { return gate.free_permits() == 4; }));
}

// Six ids: a to d take the four permits, and ending a lets e in, so b, c, d and e hold every
// permit when the fault hits b. f never starts.
TEST_F(PreviewRunnerTest, TheFirstFailureEndsTheRunWithoutWaitingForTheOthers) {
    struct FailureCase {
        const char* name;
        std::function<void(ScriptedChecks&)> fault;
        const char* text;
    };
    const FailureCase cases[] = {
        {"a check's own text", [](ScriptedChecks& c) { c.end("b", fail(kAvailabilityAccountChangedText)); },
         kAvailabilityAccountChangedText},
        {"a check that ended abnormally", [](ScriptedChecks& c) { c.drop("b"); }, kChecksFailedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own checks and gate, so senders and permits from one case cannot leak
        // into the next. wait_idle below keeps any check frame from outliving `local`.
        ScriptedChecks local;
        rt::CountingGate local_gate(4);
        auto answer = start_run(runtime, {"a", "b", "c", "d", "e", "f"}, local.check(), local_gate);
        ASSERT_TRUE(local.wait_started(4));
        local.end("a", launchable("a"));
        ASSERT_TRUE(local.wait_started(5));
        // The gate is empty here, so the later reading of four shows the permits came back when
        // the run gave up, not from checks that ended.
        EXPECT_EQ(local_gate.free_permits(), 0u);
        c.fault(local);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto result = *answer.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
        // c, d and e are still running, but nobody waits for them: their permits are back already, so the
        // checks of another command would not queue behind them.
        EXPECT_EQ(local_gate.free_permits(), 4u);
        local.end("c", launchable("c"));
        local.end("d", launchable("d"));
        local.end("e", launchable("e"));
        ASSERT_TRUE(local.wait_idle());
        EXPECT_EQ(local.started().size(), 5u);
        // Each check's frame, and with it its permit, goes just after it ended.
        EXPECT_TRUE(eventually_true([&] { return local_gate.free_permits() == 4; }));
        // Reading again after the wait catches a count above four, which only a permit returned
        // twice could give.
        EXPECT_EQ(local_gate.free_permits(), 4u) << "a permit went back twice";
    }
}

// A holder run takes all four permits first. This run's "b" and "c" must then queue at the gate,
// while "x" fails without ever asking for a permit.
TEST_F(PreviewRunnerTest, ChecksStillWaitingForAPermitWhenTheRunGivesUpNeverStartTheirWork) {
    // Another command's checks hold every permit.
    auto holding = start({"h1", "h2", "h3", "h4"});
    ASSERT_TRUE(checks.wait_started(4));
    ASSERT_EQ(gate.free_permits(), 0u);

    // This command's "x" fails when the test says so (before it needs a permit); "b" and "c" queue for one.
    auto x_channel = rt::OneShot<bool>::make();
    auto x_ends = std::make_shared<rt::OneShot<bool>::Receiver>(std::move(x_channel.second));
    // The counters are atomic because run-time threads change them while the test thread polls
    // them.
    std::atomic<int> queued{0}, worked{0}, ended{0};
    PreviewCheck check = [&, x_ends](std::string id,
                                     std::shared_ptr<CheckPermits> permits) -> rt::Task<Result<PreviewAvailability>> {
        // "x" waits only on the test's one-shot and then fails with the account-changed text.
        if (id == "x") {
            auto waiting = x_ends->recv();
            (void)co_await std::move(waiting);
            co_return fail(kAvailabilityAccountChangedText);
        }
        ++queued;
        auto taking = permits->take();
        std::optional<CheckPermits::Slot> permit = co_await std::move(taking);
        ++ended;
        // A take that yields no slot ends the check here, so `worked` counts only checks that went
        // past the gate.
        if (!permit) co_return fail(kChecksUnavailableText);
        ++worked;
        co_return launchable(id);
    };
    auto answer = start_run(runtime, {"x", "b", "c"}, check, gate);
    // Both queued checks must be waiting before x fails, so the failure finds them still in the
    // gate's queue.
    ASSERT_TRUE(eventually_true([&] { return queued == 2; }));
    x_channel.first.send(true);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get()->error(), kAvailabilityAccountChangedText);

    // The holder's checks end: each permit passes through "b" and "c", which give it straight back.
    for (const char* id : {"h1", "h2", "h3", "h4"}) checks.end(id, launchable(id));
    ASSERT_EQ(holding.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Both queued takes resolve once the holder's permits come free, yet neither does its work,
    // and all four permits end up free again.
    ASSERT_TRUE(eventually_true([&] { return ended == 2; }));
    EXPECT_EQ(worked, 0);
    EXPECT_TRUE(eventually_true([&] { return gate.free_permits() == 4; }));
}

TEST_F(PreviewRunnerTest, AnEmptyListAnswersAtOnceAndRepeatsAreDroppedInOrder) {
    auto answer = start({});
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto result = *answer.get();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
    // Repeats are dropped keeping each id's first place, and the comparison is case-sensitive, so
    // "B" stays beside "b".
    EXPECT_EQ(unique_ids({"b", "a", "b", "B", "a", "c"}), (std::vector<std::string>{"b", "a", "B", "c"}));
}

// ---------------------------------------------------------------------------------------------------------
// Against the test service.

class PackageServiceTest : public AccountFixture {
protected:
    PackageServiceTest()
        : packages(service, [this](const testservice::ServiceRequest& request) {
              const std::string* header = request.header("Authorization");
              return header != nullptr && header->starts_with("Bearer ") &&
                     service.access_token_active(header->substr(7));
          }) {
        // The command is issued from the "main" window, so the fixture signs in and opens that
        // window before any test runs.
        start_signed_in();
        WindowSpec main_window;
        main_window.label = "main";
        main_window.url = "mireva-app://localhost/index.html";
        EXPECT_TRUE(host.create_window(main_window).ok());
    }

    // The epoch defaults to the current session's. Passing any other value makes the command see a
    // changed account.
    CommandAnswerRecord availability(nlohmann::json ids, std::optional<std::uint64_t> epoch = std::nullopt) {
        auto future = start_availability(std::move(ids), epoch);
        return finish_command(host, future);
    }
    std::future<CommandAnswerRecord> start_availability(nlohmann::json ids,
                                                        std::optional<std::uint64_t> epoch = std::nullopt) {
        return start_command(
            app, host, "main", "check_fennelwick_availability",
            {{"fennelwickIds", std::move(ids)}, {"sessionEpoch", epoch.value_or(auth->session_epoch())}});
    }

    std::size_t manifest_requests() const {
        std::size_t count = 0;
        // The bool from ends_with adds 0 or 1, so this counts only manifest requests and ignores
        // artifact requests.
        for (const auto& request : service.requests()) count += request.path.ends_with("/preview-manifest");
        return count;
    }

    // Answer elements by id (their order is the order the checks ended).
    static std::map<std::string, nlohmann::ordered_json> by_id(const nlohmann::ordered_json& answer) {
        std::map<std::string, nlohmann::ordered_json> out;
        // A later element with the same id replaces an earlier one. The tests check the answer's
        // size apart from this, so a repeat would still be caught.
        for (const auto& element : answer) out[element.at("id").get<std::string>()] = element;
        return out;
    }

    FennelwickPackages packages;
};

// Each refusal is checked before any request leaves, as the manifest count of zero shows. An empty
// list is a valid catalogue and answers with an empty array.
TEST_F(PackageServiceTest, ACatalogueOfTooManyIdsOrOneNonIdIsRefusedWhole) {
    nlohmann::json too_many = nlohmann::json::array();
    for (int i = 0; i < 5'001; ++i) too_many.push_back(uuid(i));
    EXPECT_EQ(availability(too_many).error, kInvalidCatalogText);

    nlohmann::json one_bad = {uuid(1), uuid(2), "not-a-uuid", uuid(3)};
    EXPECT_EQ(availability(one_bad).error, kInvalidCatalogText);
    // A trailing space makes the id another text, which is refused as a non-id.
    EXPECT_EQ(availability({uuid(1) + " "}).error, kInvalidCatalogText);
    EXPECT_EQ(availability({uuid(1)}, auth->session_epoch() + 1).error, kAvailabilityAccountChangedText);
    EXPECT_EQ(manifest_requests(), 0u);

    auto empty = availability(nlohmann::json::array());
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value, nlohmann::ordered_json::array());
}

// Each row scripts one package and the reason expected for it. A 204, a 500, or a body with a
// repeated key reads as a check that could not be made. A manifest with a 63-character build key,
// or one naming another id, reads as unavailable.
TEST_F(PackageServiceTest, EachIdIsCheckedOnceAndTheAnswerSaysWhyABuildCannotOpen) {
    struct Row {
        std::string id;
        std::function<void(PreviewPackage&)> script;
        bool launchable;
        const char* reason;
    };
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::vector<Row> rows = {
        {uuid(1), [](PreviewPackage&) {}, true, nullptr},
        {upper, [](PreviewPackage&) {}, true, nullptr},
        {uuid(2), [](PreviewPackage& p) { p.status = "building"; }, false, kReasonBuilding},
        {uuid(3), [](PreviewPackage& p) { p.status = "error"; }, false, kReasonBuildFailed},
        {uuid(4), [](PreviewPackage& p) { p.manifest_status = 204; }, false, kReasonCouldNotCheck},
        {uuid(5), [](PreviewPackage& p) { p.manifest_status = 500; }, false, kReasonCouldNotCheck},
        {uuid(6),
         [](PreviewPackage& p) { p.manifest_body = R"({"fennelwickId":"x","status":"ready","status":"ready"})"; },
         false, kReasonCouldNotCheck},
        {uuid(7), [](PreviewPackage& p) { p.edit_manifest = [](auto& m) { m["buildKey"] = std::string(63, 'a'); }; },
         false, kReasonUnavailable},
        {uuid(8), [&](PreviewPackage& p) { p.edit_manifest = [&](auto& m) { m["fennelwickId"] = uuid(9); }; }, false,
         kReasonUnavailable},
    };
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& row : rows) {
        PreviewPackage package;
        row.script(package);
        packages.set(row.id, package);
        ids.push_back(row.id);
    }
    // Not served at all: the service answers 404.
    ids.push_back(uuid(10));
    // Repeats, and the lower-case spelling of the upper-case id (another text, so another check).
    ids.push_back(uuid(1));
    ids.push_back(uuid(3));
    packages.set("0f8fad5b-d9cb-469f-a165-70867728950e", PreviewPackage{});
    ids.push_back("0f8fad5b-d9cb-469f-a165-70867728950e");

    auto answer = availability(ids);
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_EQ(answer.value.size(), rows.size() + 2);
    auto found = by_id(answer.value);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(found.count(row.id));
        const auto& element = found.at(row.id);
        // ordered_json keeps insertion order, so this checks that "id" is the first key of each
        // element.
        EXPECT_EQ(element.begin().key(), "id");
        EXPECT_EQ(element.at("launchable"), row.launchable);
        EXPECT_EQ(element.at("unavailableReason"),
                  row.reason ? nlohmann::ordered_json(row.reason) : nlohmann::ordered_json(nullptr));
        EXPECT_EQ(packages.manifest_hits(row.id), 1u);
    }
    EXPECT_EQ(found.at(uuid(10)).at("unavailableReason"), kReasonCouldNotCheck);
    EXPECT_EQ(found.at("0f8fad5b-d9cb-469f-a165-70867728950e").at("launchable"), true);
    // Availability reads manifests only; no artifact is fetched.
    EXPECT_EQ(packages.artifact_hits(), 0u);
}

// The demo's catalogue as the service serves it: a mini-app without a build to run is described by a manifest
// that names none, and its card says why (building, not built, no published version, a failed build); only the
// one whose manifest the service fails to give reads as a check that failed.
TEST_F(PackageServiceTest, TheDemoCatalogueSaysWhyEachMiniAppWithoutABuildCannotOpenAndOneCheckFails) {
    std::vector<std::string> ids;
    nlohmann::json requested = nlohmann::json::array();
    for (int n = 100; n < 120; ++n) {
        ids.push_back(uuid(n));
        requested.push_back(uuid(n));
    }
    // The catalogue served for these twenty ids makes even positions launchable and gives each odd
    // position one of the reasons counted below.
    packages.serve_catalogue(ids, PreviewPackage{});

    auto answer = availability(requested);
    ASSERT_TRUE(answer.ok) << answer.error;
    auto found = by_id(answer.value);
    // Twenty distinct ids give twenty answers, one per id.
    ASSERT_EQ(found.size(), ids.size());
    std::map<std::string, int> reasons;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& element = found.at(ids[i]);
        SCOPED_TRACE(element.dump());
        EXPECT_EQ(element.at("launchable"), i % 2 == 0);
        if (i % 2 == 1) ++reasons[element.at("unavailableReason").get<std::string>()];
    }
    // Ten odd positions split 2 + 3 + 2 + 2 + 1 across the five reasons.
    EXPECT_EQ(reasons, (std::map<std::string, int>{{kReasonBuilding, 2},
                                                   {kReasonNotBuilt, 3},
                                                   {kReasonNoVersion, 2},
                                                   {kReasonBuildFailed, 2},
                                                   {kReasonCouldNotCheck, 1}}));
    // The first of each kind lies among the first ten, where the launcher shows them.
    EXPECT_EQ(found.at(ids[9]).at("unavailableReason"), kReasonCouldNotCheck);
    for (std::size_t i : {1u, 3u, 5u, 7u}) EXPECT_NE(found.at(ids[i]).at("unavailableReason"), kReasonCouldNotCheck);
}

// Ten ids per command, twenty in all, run through the gate both commands share, whose four permits
// cap manifest requests in flight.
TEST_F(PackageServiceTest, TwoCommandsAtOnceNeverHaveMoreThanFourManifestRequestsInFlight) {
    nlohmann::json first = nlohmann::json::array(), second = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) {
        packages.set(uuid(100 + i), PreviewPackage{});
        packages.set(uuid(200 + i), PreviewPackage{});
        first.push_back(uuid(100 + i));
        second.push_back(uuid(200 + i));
    }
    // Every manifest answer waits until four are in flight together (the last ones until all 20 have come) and
    // then a little longer, so a client that let a fifth go would be seen on the gauge.
    packages.hold_manifests_until(4, 20, std::chrono::milliseconds(40));
    auto a = start_availability(first);
    auto b = start_availability(second);
    auto answer_a = finish_command(host, a);
    auto answer_b = finish_command(host, b);
    ASSERT_TRUE(answer_a.ok) << answer_a.error;
    ASSERT_TRUE(answer_b.ok) << answer_b.error;
    EXPECT_EQ(answer_a.value.size(), 10u);
    EXPECT_EQ(answer_b.value.size(), 10u);
    for (const auto& element : answer_a.value) EXPECT_EQ(element.at("launchable"), true);
    // The service's gauge peaked at exactly four, so the cap was reached and never exceeded.
    EXPECT_EQ(packages.manifest_peak(), 4u);
    // Both commands have answered and returned all four permits of the shared gate.
    EXPECT_EQ(preview_check_gate().free_permits(), 4u);
}

TEST_F(PackageServiceTest, ASessionChangeDuringTheChecksFailsTheCommandAndItsOtherChecksGiveTheirPermitsBack) {
    // The first id's manifest answers when the test says so; the others stay held at the service throughout.
    auto first = std::make_shared<testservice::Gate>();
    auto rest = std::make_shared<testservice::Gate>();
    nlohmann::json ids = nlohmann::json::array();
    // Six ids against four permits: the first id and three of the rest get their requests out, and
    // two ids wait at the gate.
    for (int i = 0; i < 6; ++i) {
        PreviewPackage package;
        package.manifest_hold = i == 0 ? first : rest;
        packages.set(uuid(300 + i), package);
        ids.push_back(uuid(300 + i));
    }
    auto pending = start_availability(ids);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Posted host work is pumped while waiting, so the command keeps moving until one request has
    // reached `first` and three have reached `rest`.
    while (!(first->arrivals() == 1 && rest->arrivals() == 3) && std::chrono::steady_clock::now() < deadline) {
        host.run_posted(0, std::chrono::milliseconds(5));
        rest->wait_for_arrivals(3, std::chrono::milliseconds(5));
    }
    ASSERT_EQ(first->arrivals(), 1u);
    ASSERT_EQ(rest->arrivals(), 3u);
    EXPECT_EQ(preview_check_gate().free_permits(), 0u);

    // The session is logged out before the first manifest is released, so that answer arrives
    // after the account has changed.
    ASSERT_TRUE(run(logout_session(*auth)).ok());
    first->release();
    auto answer = finish_command(host, pending);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, kAvailabilityAccountChangedText);
    // Three requests of the old command are still held at the service, yet every permit is back.
    EXPECT_EQ(preview_check_gate().free_permits(), 4u);
    EXPECT_EQ(rest->arrivals(), 3u);

    // So the next session's check goes out at once instead of queueing behind them.
    ASSERT_FALSE(sign_in().has_value());
    packages.set(uuid(400), PreviewPackage{});
    auto next = availability({uuid(400)});
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(next.value.at(0).at("launchable"), true);
    // The two ids that never got a permit stay unsent after the command failed.
    EXPECT_EQ(rest->arrivals(), 3u) << "the abandoned checks sent nothing more";

    rest->release();
    EXPECT_TRUE(eventually([] { return preview_check_gate().free_permits() == 4; }));
    // Five manifest requests: one through `first`, three through `rest`, and the new session's
    // one.
    EXPECT_EQ(manifest_requests(), 5u);
}

// ---------------------------------------------------------------------------------------------------------
// Downloads and the package fetch.

TEST_F(PackageServiceTest, AnArtifactIsTakenOnlyAsJavaScriptOfOneByteTo32MiBFromA2xxAnswer) {
    // A body of exactly kArtifactCap bytes is the largest accepted, and one byte more is refused
    // by the HTTP client's own size limit.
    const std::string full(kArtifactCap, 'j');
    struct Row {
        std::optional<std::string> content_type;
        std::string body;
        int status;
        std::string outcome;  // "" : accepted
    };
    const std::string not_js = kArtifactNotJavaScriptText;
    const std::string size = kArtifactSizeText;
    // Accepted: exact content type text/javascript or application/javascript, with parameters
    // allowed and matched case-sensitively, plus a non-empty body and a 2xx status. An empty body
    // fails on size even with 200 or 204. Any non-2xx status, 302 included, fails with the status
    // in the text.
    const std::vector<Row> rows = {
        {"text/javascript; charset=utf-8", "x", 200, ""},
        {"application/javascript", full, 200, ""},
        {"text/javascript", "export{}", 201, ""},
        {"text/javascript", "", 200, size},
        {"text/javascript", "", 204, size},
        {"text/javascript", full + "j", 200, std::string(net::kResponseTooLargeText)},
        {"text/plain", "x", 200, not_js},
        {"application/json", "{}", 200, not_js},
        {"TEXT/JAVASCRIPT", "x", 200, not_js},
        {"application/x-javascript", "x", 200, not_js},
        {std::nullopt, "x", 200, not_js},
        {"text/javascript", "x", 404, "Could not download the Fennelwick (HTTP 404)"},
        {"text/javascript", "x", 500, "Could not download the Fennelwick (HTTP 500)"},
        {"text/javascript", "", 302, "Could not download the Fennelwick (HTTP 302)"},
    };
    int n = 400;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.content_type.value_or("(none)") + " " +
                     std::to_string(row.body.size()));
        // A fresh id per row keeps one row's package from answering another row's request.
        const std::string id = uuid(n++);
        PreviewPackage package;
        package.runtime = row.body;
        package.artifact_status = row.status;
        package.artifact_content_type = row.content_type;
        packages.set(id, package);
        auto text =
            run(download_artifact(*auth, "/api/fennelwicks/" + id + "/preview-runtime/rt-1", auth->session_epoch()));
        if (row.outcome.empty()) {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(*text, row.body);
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), row.outcome);
        }
    }
}

TEST_F(PackageServiceTest, ACacheHitMakesNoArtifactRequestAndABrokenRecordIsFetchedAgain) {
    const std::string id = uuid(500);
    packages.set(id, PreviewPackage{});
    // The manifest is fetched and verified the way the launcher does it, to build a real
    // PackageRequest for fetch_package.
    auto answer = run(proxy_cloud_request(*auth, api_get_request(preview_manifest_path(id)), auth->session_epoch()));
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto manifest = read_preview_manifest(answer->body);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    auto key = run(account_key(*auth));
    ASSERT_TRUE(key.ok()) << key.error();
    const PreviewPackage package = packages.get(id);
    auto verified = verify_manifest(*manifest, id);
    ASSERT_TRUE(verified.ok());
    const auto cache_dir = app.fennelwick->package_cache_dir;
    PackageRequest request{cache_dir, *key, id, *verified, auth->session_epoch()};
    std::atomic<int> confirmations{0};
    AccountCheck confirm = [&]() -> rt::Task<Result<void>> {
        ++confirmations;
        co_return success();
    };

    // On the first fetch the runtime and module are each requested once, the account check runs
    // once, and a cache record is written.
    auto first = run(fetch_package(runtime, *auth, request, confirm));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)->runtime, package.runtime);
    EXPECT_EQ((*first)->module, package.module);
    EXPECT_EQ(packages.runtime_hits(id), 1u);
    EXPECT_EQ(packages.module_hits(id), 1u);
    const auto path = cached_package_path(cache_dir, *key, id, verified->build_key);
    ASSERT_TRUE(std::filesystem::is_regular_file(path));

    // The second fetch is served from the cache: artifact hits stay at two, and the account check
    // is not run again.
    auto second = run(fetch_package(runtime, *auth, request, confirm));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ((*second)->module, package.module);
    EXPECT_EQ(packages.artifact_hits(), 2u);
    EXPECT_EQ(confirmations.load(), 1);

    // One byte changed on disk: the record is a miss, fetched again and rewritten.
    {
        // Opening with in and out together does not truncate the file, so the put changes a single
        // byte five bytes before its end.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(-5, std::ios::end);
        file.put('#');
    }
    auto third = run(fetch_package(runtime, *auth, request, confirm));
    ASSERT_TRUE(third.ok()) << third.error();
    // The changed record is treated as a miss: both artifacts are requested again (four hits in
    // all) and the record is rewritten so it reads back.
    EXPECT_EQ(packages.artifact_hits(), 4u);
    EXPECT_TRUE(read_cached_package(path, *key, id, verified->build_key, verified->runtime_version).has_value());

    // An account that changed before the write: nothing is written, the check's text is the answer.
    std::filesystem::remove(path);
    AccountCheck refuse = []() -> rt::Task<Result<void>> { co_return fail("account moved"); };
    auto refused = run(fetch_package(runtime, *auth, request, refuse));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "account moved");
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace mireva::test
