// Deployment changes (connect link, add, select, remove) on the fake host with the recording native layer,
// against two deployments of the local HTTPS test service (api.test and api2.test, each with its own
// accounts) through the real HTTP client. Each deployment keeps its saved account in a store of its own.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account/tokens.hpp"
#include "account_fixture.hpp"
#include "app/shell_commands.hpp"
#include "deployment_changes/connect_links.hpp"
#include "deployment_changes/deployment_actions.hpp"
#include "deployments/deployments.hpp"
#include "deployments/deployments_writer.hpp"
#include "kernel/text.hpp"
#include "platform/replace_file.hpp"
#include "support/block_on.hpp"

namespace mireva::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kSecondAccountId = testservice::second_deployment_account().id;
const std::string kSecondWorkspace = testservice::second_deployment_account().workspace_id;

// Fixture adding a second HTTPS test service to AccountFixture, a deployments list backed by a
// file under the fixture root, and one credential store per deployment URL keyed by its href. The
// built-in deployment reuses the fixture's own `store`, so tests can prove that work on the second
// deployment never touches the first one's record.
class DeploymentChangeTest : public AccountFixture {
protected:
    DeploymentChangeTest() {
        // The second service is seeded so that a sign-in there yields kSecondAccountId. A
        // different address on each service lets tests tell which service answered the profile
        // request.
        second.add_account(testservice::second_deployment_account());
        second.set_signing_in_account(kSecondAccountId);

        // The account service of the built-in deployment, reaching both deployments.
        app.test_network = test_network_for_deployments(service, second);
        // Built on the built-in deployment with the fixture's store, so the first deployment's
        // account lives in `store`. The app is given this service in place of its own.
        auth = new_auth_service(runtime, built_in(), store, app.test_network, clock).value();
        app.auth = auth;
        arm_followup_probes();

        file = root / "data" / "deployments.json";
        // Registering the fixture's store under the built-in href makes store_for hand back this
        // same object. That is why `store->secret()` shows the built-in deployment's saved record.
        stores[built_in().href()] = store;
        app.deployments = load_deployments(built_in(), file);
        // Each deployment gets its store from store_for, keyed by href. The lambda captures this,
        // so the deployments object must not be used after the fixture is gone.
        app.deployments->credential_store_for = [this](const Url& url) { return store_for(url.href()); };
    }

    // Asker threads from config_within are joined first, because each still calls into app. Only
    // then is the runtime stopped and both handles on the auth service released.
    ~DeploymentChangeTest() override {
        for (auto& asker : askers) asker.join();
        runtime.shutdown();
        app.auth.reset();
        auth.reset();
    }

    Url built_in() const { return *Url::parse(service.base_url("api.test")); }
    Url second_url() const { return *Url::parse(second.base_url("api2.test")); }
    // The host with its port, as the prompts print it. For example, it is api2.test:8443 when the
    // second service listens on 8443.
    std::string second_host() const { return "api2.test:" + std::to_string(second.port()); }
    // Deployments are addressed by a short SHA-256 hex of their href. The select and remove flows
    // take this key, and a key matching no entry yields kDeploymentGoneText.
    static std::string key_of(const Url& url) { return short_sha256_hex(url.href()); }

    // Creates an empty store the first time a URL is asked for and returns that same store after.
    // The mutex is needed because flows on the runtime ask for stores while the test thread asks
    // too.
    std::shared_ptr<MemoryCredentialStore> store_for(const std::string& url_text) {
        std::lock_guard lock(stores_mutex);
        auto& slot = stores[url_text];
        if (!slot) slot = std::make_shared<MemoryCredentialStore>();
        return slot;
    }

    // Appends straight to the in-memory list under its mutex. It neither writes the file nor
    // changes the selection, so tests can seed saved deployments cheaply; the entry's third field
    // is left empty.
    void add_saved(const Url& url, const std::string& name) {
        std::lock_guard lock(app.deployments->mutex);
        app.deployments->list.push_back(DeploymentEntry{url, name, {}});
    }

    // The second service's base URL is percent-encoded into url= and the name is Second. `extra`
    // appends further query pairs, for example &workspace=...&workspaceName=Harbour.
    std::string connect_link(const std::string& extra = "") const {
        return "com.halvoranlabs.mireva.desktop://connect?url=" + percent(second.base_url("api2.test")) +
               "&name=Second" + extra;
    }
    // Form-encodes the single pair x=<text> and drops the leading "x=", which leaves only the
    // encoded value.
    static std::string percent(const std::string& text) { return form_urlencode({{"x", text}}).substr(2); }

    // Runs a flow on the run time while this thread plays the main thread, answering its prompts.
    template <class T>
    T finish(rt::Task<T> task) {
        // The result and flag are held in shared pointers, so the spawned wrapper keeps them alive
        // even if this frame returns first after a timeout.
        auto out = std::make_shared<std::optional<T>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        runtime.spawn([](rt::Task<T> inner, std::shared_ptr<std::optional<T>> result,
                         std::shared_ptr<std::atomic<bool>> finished) -> rt::Task<void> {
            auto value = co_await std::move(inner);
            *result = std::move(value);
            finished->store(true);
        }(std::move(task), out, done));
        // If the flow never ends, out stays empty and the value() below throws
        // bad_optional_access. The failure is therefore reported twice rather than hanging the
        // test.
        EXPECT_TRUE(eventually([&] { return done->load(); })) << "the flow did not end";
        return std::move(out->value());
    }
    void finish_connect(const std::string& link) {
        // The connect flow is wrapped in a task returning bool because finish needs a value to
        // carry. Its outcome is read afterwards from prompts, events and the saved file.
        finish([](App& flow_app, std::string text) -> rt::Task<bool> {
            auto running = run_connect_link(flow_app, std::move(text));
            co_await std::move(running);
            co_return true;
        }(app, link));
    }

    // Keeps, in emission order, every host event whose name starts with desktop-deployment. rfind
    // at position 0 is used here as a prefix test.
    std::vector<EmittedEvent> deployment_events() const {
        std::vector<EmittedEvent> out;
        for (auto& event : host.events()) {
            if (event.event.rfind("desktop-deployment", 0) == 0) out.push_back(event);
        }
        return out;
    }
    // The payload expected for desktop-deployment-changed, where a null workspace becomes JSON
    // null. For example, changed(nullptr, false) is {"workspaceId":null,"signIn":false}.
    static json changed(const char* workspace, bool sign_in) {
        return json{{"workspaceId", workspace ? json(workspace) : json(nullptr)}, {"signIn", sign_in}};
    }

    std::string read_file() const {
        // Read in binary mode so that the text compared is exactly the text the writer put on
        // disk.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    json saved_file() const { return json::parse(read_file()); }
    // The base URL the auth service is using now. A switch that has completed moves it; a switch
    // that failed or was held leaves it unchanged.
    std::string active_url() const { return current_api_base_url(*auth).href(); }
    // Returns nullopt either when the call failed, which is also recorded as a test failure, or
    // when nobody is signed in on the active deployment. The dump is re-parsed into plain json for
    // indexing.
    std::optional<json> profile() {
        auto answer = run(current_profile(*auth, false));
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
        if (!answer.ok() || !answer->has_value()) return std::nullopt;
        return json::parse((*answer)->dump());
    }

    // A flow started on the run time, which the test follows while it plays the main thread.
    template <class T>
    struct Started {
        // done is atomic because the runtime thread sets it while the test polls it. result is
        // written before done is stored, so once done reads true the result can be read.
        std::atomic<bool> done{false};
        std::optional<T> result;
    };
    template <class T>
    std::shared_ptr<Started<T>> start(rt::Task<T> task) {
        auto started = std::make_shared<Started<T>>();
        runtime.spawn([](rt::Task<T> inner, std::shared_ptr<Started<T>> out) -> rt::Task<void> {
            auto value = co_await std::move(inner);
            out->result = std::move(value);
            out->done.store(true);
        }(std::move(task), started));
        return started;
    }

    // A step of a change that waits until the test lets it go on.
    class HeldStep {
    public:
        // Runs on the thread doing the step. It marks entry and wakes wait_entered, then blocks
        // that thread until release is called.
        void enter_and_wait() {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        bool wait_entered() {
            std::unique_lock lock(mutex_);
            // Gives up after 30 seconds and returns false, so a step that never begins fails the
            // test instead of hanging it.
            return changed_.wait_for(lock, 30s, [&] { return entered_; });
        }
        void release() {
            std::lock_guard lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        // The same for a task, which waits without holding a thread.
        rt::Task<void> entered_then_released() {
            {
                std::lock_guard lock(mutex_);
                entered_ = true;
                changed_.notify_all();
            }
            // Polls every 10 ms with a coroutine sleep instead of waiting on the condition
            // variable, so the runtime thread is not blocked while the step is held.
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (released_) co_return;
                }
                co_await rt::sleep_for(10ms);
            }
        }
        // Releasing on destruction lets a held step go on if the test leaves early, so no thread
        // stays blocked on a mutex that is being destroyed.
        ~HeldStep() { release(); }

    private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool entered_ = false;
        bool released_ = false;
    };

    // The page's configuration as the main thread answers it, if it answers within `limit` (the answer is asked on
    // a thread of its own so that a configuration waiting for a lock fails the test instead of hanging it).
    std::optional<json> config_within(std::chrono::milliseconds limit) {
        // The promise is shared with the asking thread, which may finish after this has already
        // returned nullopt. That thread is kept in askers and joined by the destructor.
        auto answer = std::make_shared<std::promise<json>>();
        auto arrived = answer->get_future();
        askers.emplace_back([this, answer] {
            auto value = desktop_config(app, command_args());
            // An error is turned into a JSON string holding its message, so the caller gets a
            // value in either case.
            answer->set_value(value.ok() ? json::parse(value->dump()) : json(value.error()));
        });
        if (arrived.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return arrived.get();
    }
    // Concatenates every selected URL. Two selected deployments would show as both hrefs run
    // together and none as the empty string, so a sound configuration yields exactly one href.
    static std::string selected_of(const json& config) {
        std::string selected;
        for (const auto& deployment : config["deployments"]) {
            if (deployment["selected"] == true) selected += deployment["url"].get<std::string>();
        }
        return selected;
    }
    std::string selected_in_config() {
        auto config = config_within(30s);
        // Yields "(no answer)" when the configuration does not come within 30 s, so the mismatch
        // appears in the failure message.
        return config ? selected_of(*config) : "(no answer)";
    }

    // The second service is built with the first service's certificates and is reached by the same
    // HTTP client.
    testservice::TestService second{testservice::HttpsServer::Options{.certificates = service.certificates()}};
    std::vector<std::thread> askers;
    std::filesystem::path file;
    std::mutex stores_mutex;
    // Keyed by href text; guarded by stores_mutex.
    std::map<std::string, std::shared_ptr<MemoryCredentialStore>> stores;
};

// The link carries a workspace, so the confirmation names it and the changed event asks the page
// to open it with signIn true. The session epoch goes from 1 to 2 as the auth service moves to the
// second deployment.
TEST_F(DeploymentChangeTest, AConfirmedConnectLinkAddsTheDeploymentSwitchesAndTellsThePage) {
    start_signed_in();
    // Snapshot of the built-in deployment's saved record. It is compared at the end to show that
    // the switch did not write to it.
    const auto saved_record_before = store->secret();
    set_native_confirm_answer(true);
    finish_connect(connect_link("&workspace=" + std::string(kSecondWorkspace) + "&workspaceName=Harbour"));

    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, "confirm");
    EXPECT_EQ(prompts[0].message, "Connect to Second?");
    EXPECT_EQ(prompts[0].informative, "Mireva will add the deployment at " + second_url().href() +
                                          " and open its sign-in page in your browser and open the Harbour workspace. "
                                          "Only connect to deployments you trust.");
    EXPECT_EQ(prompts[0].confirm_title, "Connect");
    EXPECT_FALSE(prompts[0].destructive);

    auto events = deployment_events();
    // The order is fixed: the list update comes before the change event when a deployment is
    // added.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, "main");
    EXPECT_EQ(events[0].event, "desktop-deployments-updated");
    EXPECT_EQ(events[1].event, "desktop-deployment-changed");
    EXPECT_EQ(json::parse(events[1].payload.dump()), changed(kSecondWorkspace.c_str(), true));
    // The exact text is checked as well, so the key order workspaceId then signIn is part of what
    // the page receives.
    EXPECT_EQ(events[1].payload.dump(), R"({"workspaceId":")" + std::string(kSecondWorkspace) + R"(","signIn":true})");

    EXPECT_EQ(active_url(), second_url().href());
    EXPECT_EQ(auth->session_epoch(), 2u);
    EXPECT_TRUE(followups_ran());
    auto saved = saved_file();
    EXPECT_EQ(saved["selected"], second_url().href());
    ASSERT_EQ(saved["deployments"].size(), 2u);
    EXPECT_EQ(saved["deployments"][1]["name"], "Second");
    EXPECT_EQ(store->secret(), saved_record_before) << "the first deployment's saved account was touched";
    // The change permit is given back once the flow ends.
    EXPECT_FALSE(app.deployment_changes.is_taken());
}

TEST_F(DeploymentChangeTest, ALinkToASavedDeploymentAsksToSwitchUnderItsSavedName) {
    // A link to a URL already in the list keeps the saved name instead of the link's Second and
    // adds no entry. The changed event carries no workspace because the link has none.
    add_saved(second_url(), "Saved Name");
    set_native_confirm_answer(true);
    finish_connect(connect_link());

    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Switch to Saved Name?");
    EXPECT_EQ(prompts[0].informative, "Mireva will switch to Saved Name (" + second_host() + ").");
    auto events = deployment_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "desktop-deployments-updated");
    EXPECT_EQ(json::parse(events[1].payload.dump()), changed(nullptr, true));
    EXPECT_EQ(saved_file()["deployments"][1]["name"], "Saved Name");
    EXPECT_EQ(app.deployments->list.size(), 2u);
}

// Covers three cases: a declined confirmation, an http link refused during parsing, and a full
// list refused after the confirmation.
TEST_F(DeploymentChangeTest, DecliningAConnectLinkChangesNothingAndFailuresAreAlerted) {
    set_native_confirm_answer(false);
    finish_connect(connect_link());
    EXPECT_TRUE(deployment_events().empty());
    EXPECT_EQ(app.deployments->list.size(), 1u);
    // Declining writes nothing, so the deployments file is never created.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(active_url(), built_in().href());

    reset_native_fake();
    // The http URL is refused while the link is parsed, so the only prompt is the alert and no
    // confirmation is shown.
    finish_connect("mireva://connect?url=http%3A%2F%2Fapi2.test");
    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].kind, "message");
    EXPECT_EQ(prompts[0].message, "Could Not Add Deployment");
    EXPECT_EQ(prompts[0].informative, "Mireva deployments must use an https:// address.");

    // Adding d1..d19 to the built-in entry gives 20, the limit the alert names. The confirmation
    // is still asked first, which is why two prompts appear.
    for (int i = 1; i < 20; ++i) add_saved(*Url::parse("https://d" + std::to_string(i) + ".example/"), "D");
    reset_native_fake();
    set_native_confirm_answer(true);
    finish_connect(connect_link());
    prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].message, "Could Not Add Deployment");
    EXPECT_EQ(prompts[1].informative, "Mireva can remember up to 20 deployments. Remove one first.");
    EXPECT_TRUE(deployment_events().empty());
    EXPECT_FALSE(app.deployment_changes.is_taken());
}

TEST_F(DeploymentChangeTest, OneChangeAtATimeEveryOtherIsRefusedAtOnce) {
    // The first connect link takes the change permit and then waits for its confirmation, which
    // this thread does not yet answer. Every other flow must fail at once with
    // kDeploymentChangeBusyText rather than wait its turn.
    add_saved(second_url(), "Second");
    set_native_confirm_answer(false);
    auto first_done = std::make_shared<std::atomic<bool>>(false);
    runtime.spawn([](App& flow_app, std::string link, std::shared_ptr<std::atomic<bool>> done) -> rt::Task<void> {
        auto running = run_connect_link(flow_app, std::move(link));
        co_await std::move(running);
        done->store(true);
    }(app, connect_link(), first_done));

    // The first change now waits for its confirmation, which this thread has not shown yet.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!app.deployment_changes.is_taken() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(app.deployment_changes.is_taken());
    // Each block_on can complete while the main thread is idle because a refused flow asks it
    // nothing.
    auto refused = [&](rt::Task<Result<void>> task) {
        auto result = mireva::test::block_on(runtime, std::move(task));
        return result.ok() ? std::string("succeeded") : result.error();
    };
    EXPECT_EQ(refused(select_deployment_flow(app, key_of(second_url()), std::nullopt, false)),
              kDeploymentChangeBusyText);
    EXPECT_EQ(refused(add_deployment_flow(app)), kDeploymentChangeBusyText);
    EXPECT_EQ(refused(remove_deployment_flow(app, key_of(second_url()))), kDeploymentChangeBusyText);
    auto second_done = std::make_shared<std::atomic<bool>>(false);
    runtime.spawn([](App& flow_app, std::string link, std::shared_ptr<std::atomic<bool>> done) -> rt::Task<void> {
        auto running = run_connect_link(flow_app, std::move(link));
        co_await std::move(running);
        done->store(true);
    }(app, connect_link(), second_done));

    // Nothing runs on the main thread until the second change has been turned away and has posted its alert
    // behind the first change's confirmation; answering the confirmation earlier would free the permit.
    const auto posted_by = std::chrono::steady_clock::now() + 5s;
    while (host.queued() < 2 && std::chrono::steady_clock::now() < posted_by) std::this_thread::sleep_for(1ms);
    // Exactly two items are queued: the first flow's confirmation and the second flow's busy
    // alert.
    ASSERT_EQ(host.queued(), 2u);
    // Polling here services the main thread. The queued confirmation is answered with no and both
    // connect flows end.
    ASSERT_TRUE(eventually([&] { return first_done->load() && second_done->load(); }));
    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 2u);
    int busy_alerts = 0, confirms = 0;
    for (const auto& prompt : prompts) {
        busy_alerts += prompt.kind == "message" && prompt.message == "Could Not Add Deployment" &&
                       prompt.informative == kDeploymentChangeBusyText;
        confirms += prompt.kind == "confirm";
    }
    EXPECT_EQ(busy_alerts, 1);
    EXPECT_EQ(confirms, 1);
    // Declined: the permit is back and the next change runs.
    EXPECT_FALSE(app.deployment_changes.is_taken());
    // With the permit free again, the select runs through and moves the auth service to the second
    // deployment.
    EXPECT_TRUE(finish(select_deployment_flow(app, key_of(second_url()), std::nullopt, false)).ok());
    EXPECT_EQ(active_url(), second_url().href());
}

TEST_F(DeploymentChangeTest, TheAddPromptComesBackWithTheFailureUntilCancelled) {
    // The second answer is too long for the field, so it arrives as the empty text.
    queue_native_deployment_link_answers({"  http://api2.test  ", std::string(5000, 'a'), std::nullopt});
    EXPECT_TRUE(finish(add_deployment_flow(app)).ok());

    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].kind, "deployment_link");
    EXPECT_EQ(
        prompts[0].informative,
        "Paste the connect link from a Mireva workspace (Workspace > Connect a device), or enter the deployment's "
        "address.");
    EXPECT_EQ(prompts[0].confirm_title, "");  // the initial value
    EXPECT_EQ(prompts[1].informative, "Mireva deployments must use an https:// address.");
    // The answer comes back without its surrounding spaces.
    EXPECT_EQ(prompts[1].confirm_title, "http://api2.test");
    // The over-long answer arrives empty. An empty answer is given the paste hint and an empty
    // initial value.
    EXPECT_EQ(prompts[2].informative, kPasteHint);
    EXPECT_EQ(prompts[2].confirm_title, "");
    EXPECT_TRUE(deployment_events().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(app.deployment_changes.is_taken());
}

TEST_F(DeploymentChangeTest, AddingATypedAddressSelectsItAndAFullListStillSwitchesToSavedOnes) {
    set_native_deployment_link_answer(second_host());
    EXPECT_TRUE(finish(add_deployment_flow(app)).ok());
    EXPECT_EQ(active_url(), second_url().href());
    EXPECT_EQ(app.deployments->list.back().name, "api2.test");
    ASSERT_EQ(deployment_events().size(), 2u);
    EXPECT_EQ(json::parse(deployment_events()[1].payload.dump()), changed(nullptr, true));

    for (int i = 2; i < 20; ++i) add_saved(*Url::parse("https://d" + std::to_string(i) + ".example/"), "D");
    set_native_deployment_link_answer("https://new.example");
    auto full = finish(add_deployment_flow(app));
    ASSERT_FALSE(full.ok());
    // The list-full refusal is returned from the flow as well as shown.
    EXPECT_EQ(full.error(), kDeploymentListFullText);

    set_native_deployment_link_answer(service.base_url("api.test"));
    EXPECT_TRUE(finish(add_deployment_flow(app)).ok());
    EXPECT_EQ(active_url(), built_in().href());
    // Switching to a deployment already saved adds no entry, so the count stays at 20.
    EXPECT_EQ(app.deployments->list.size(), 20u);
}

TEST_F(DeploymentChangeTest, SelectingTheActiveDeploymentOnlyTellsThePage) {
    // A key matching no saved deployment is refused with kDeploymentGoneText.
    auto gone = finish(select_deployment_flow(app, "0123456789abcdef", std::nullopt, false));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), kDeploymentGoneText);

    // Selecting the deployment already in use writes no file and leaves the epoch at 1. It runs no
    // follow-ups and emits only a changed event with signIn false.
    EXPECT_TRUE(finish(select_deployment_flow(app, key_of(built_in()), std::nullopt, false)).ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(auth->session_epoch(), 1u);
    EXPECT_FALSE(followups_ran());
    auto events = deployment_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::parse(events[0].payload.dump()), changed(nullptr, false));
}

// Switching starts a new session epoch and finds nobody signed in on the second deployment.
// Signing in there uses only the second service and writes only the second store, and switching
// back finds the first account still signed in.
TEST_F(DeploymentChangeTest, EachDeploymentKeepsItsOwnSignedInAccount) {
    start_signed_in();
    ASSERT_EQ(profile().value()["email"], "ada@example.test");
    const auto first_record = store->secret();
    add_saved(second_url(), "Second");

    const auto epoch = auth->session_epoch();
    ASSERT_TRUE(finish(select_deployment_flow(app, key_of(second_url()), std::nullopt, false)).ok());
    EXPECT_EQ(auth->session_epoch(), epoch + 1);
    EXPECT_FALSE(profile().has_value()) << "nobody is signed in on the second deployment yet";

    EXPECT_FALSE(sign_in().has_value());
    ASSERT_EQ(profile().value()["email"], "grace@second.test");
    // Counts of authorization_code grants on each service show which service the sign-in used.
    EXPECT_EQ(second.granted("authorization_code"), 1u);
    EXPECT_EQ(service.granted("authorization_code"), 0u);
    EXPECT_TRUE(store_for(second_url().href())->secret().has_value());
    EXPECT_EQ(store->secret(), first_record) << "signing in on the second deployment touched the first's entry";

    ASSERT_TRUE(finish(select_deployment_flow(app, key_of(built_in()), std::nullopt, false)).ok());
    ASSERT_EQ(profile().value()["email"], "ada@example.test");
}

TEST_F(DeploymentChangeTest, RemovingTheActiveDeploymentSwitchesBackSignsItOutAndRemovesIt) {
    add_saved(second_url(), "Second");
    auto tokens = second.issue_tokens(kSecondAccountId);
    // Seeds the second deployment's store with a refresh token issued by the second service, so
    // its revocation can be traced there.
    store_for(second_url().href())->set_secret(record(tokens.refresh_token));
    ASSERT_TRUE(finish(select_deployment_flow(app, key_of(second_url()), std::nullopt, false)).ok());
    const auto epoch = auth->session_epoch();
    reset_native_fake();
    set_native_confirm_answer(true);
    // Events from the earlier select are counted and skipped, so only the removal's events are
    // checked.
    size_t events_before = deployment_events().size();

    ASSERT_TRUE(finish(remove_deployment_flow(app, key_of(second_url()))).ok());
    auto prompts = native_prompts();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].message, "Remove Second?");
    EXPECT_EQ(prompts[0].informative,
              "You'll be signed out of Second (" + second_host() + ") on this computer. You can add it again later.");
    EXPECT_EQ(prompts[0].confirm_title, "Remove");
    EXPECT_TRUE(prompts[0].destructive);

    auto events = deployment_events();
    // On removal the change event comes before the list update, the reverse of the order when
    // adding.
    ASSERT_EQ(events.size(), events_before + 2);
    EXPECT_EQ(events[events_before].event, "desktop-deployment-changed");
    EXPECT_EQ(json::parse(events[events_before].payload.dump()), changed(nullptr, false));
    EXPECT_EQ(events[events_before + 1].event, "desktop-deployments-updated");

    EXPECT_EQ(active_url(), built_in().href());
    EXPECT_EQ(auth->session_epoch(), epoch + 1);
    EXPECT_EQ(second.revoked_tokens(), std::vector<std::string>{tokens.refresh_token});
    EXPECT_TRUE(service.revoked_tokens().empty());
    // The record remains in the second store, but its refresh token is null.
    EXPECT_EQ(json::parse(*store_for(second_url().href())->secret())["refresh_token"], nullptr);
    auto saved = saved_file();
    EXPECT_EQ(saved["selected"], built_in().href());
    EXPECT_EQ(saved["deployments"].size(), 1u);
}

TEST_F(DeploymentChangeTest, RemovalNeedsConfirmationNeverTakesTheBuiltInAndSurvivesAnUnreachableServer) {
    // Removing the built-in deployment is refused before any prompt is shown.
    auto built_in_refused = finish(remove_deployment_flow(app, key_of(built_in())));
    ASSERT_FALSE(built_in_refused.ok());
    EXPECT_EQ(built_in_refused.error(), kBuiltInNotRemovableText);
    EXPECT_TRUE(native_prompts().empty());

    add_saved(second_url(), "Second");
    store_for(second_url().href())->set_secret(record(second.issue_tokens(kSecondAccountId).refresh_token));
    set_native_confirm_answer(false);
    EXPECT_TRUE(finish(remove_deployment_flow(app, key_of(second_url()))).ok());
    // Declined, so both entries remain and no event is sent.
    EXPECT_EQ(app.deployments->list.size(), 2u);
    EXPECT_TRUE(deployment_events().empty());

    // With the second service stopped, the revocation cannot reach it, yet the removal still goes
    // ahead locally.
    second.stop();
    set_native_confirm_answer(true);
    EXPECT_TRUE(finish(remove_deployment_flow(app, key_of(second_url()))).ok());
    EXPECT_EQ(app.deployments->list.size(), 1u);
    // The removed deployment was not in use, so the session epoch stays at 1.
    EXPECT_EQ(auth->session_epoch(), 1u) << "an inactive deployment's removal touched the session";
    EXPECT_FALSE(followups_ran());
    auto events = deployment_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "desktop-deployments-updated");
    // Signed out locally; the revocation it still owes stays in that deployment's record.
    auto left = json::parse(*store_for(second_url().href())->secret());
    EXPECT_EQ(left["refresh_token"], nullptr);
    EXPECT_EQ(left["pending_revocations"].size(), 1u);
}

TEST_F(DeploymentChangeTest, AFailedSaveLeavesTheDeploymentInUseSelectedAndWorking) {
    start_signed_in();
    add_saved(second_url(), "Second");
    // With the deployments path turned into a directory, the list write fails. The select is then
    // refused with kDeploymentsSaveFailedText.
    std::filesystem::create_directories(file);  // the list cannot be written there
    auto result = finish(select_deployment_flow(app, key_of(second_url()), std::nullopt, false));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kDeploymentsSaveFailedText);
    // Selection, page configuration, auth URL, epoch and signed-in account all stay on the
    // built-in deployment.
    EXPECT_EQ(app.deployments->selected.href(), built_in().href());
    EXPECT_EQ(selected_in_config(), built_in().href());
    EXPECT_EQ(active_url(), built_in().href());
    EXPECT_EQ(auth->session_epoch(), 1u);
    const auto still = profile();
    ASSERT_TRUE(still.has_value()) << "the account in use was signed out";
    EXPECT_EQ((*still)["email"], "ada@example.test");
    EXPECT_TRUE(deployment_events().empty());
    EXPECT_FALSE(app.deployment_changes.is_taken());

    // The next save writes the selection in use, not the one that failed.
    std::filesystem::remove(file);
    // The built-in is recorded as selected, so the failed selection was not kept in memory either.
    ASSERT_TRUE(finish(save_deployments_file(app)).ok());
    EXPECT_EQ(saved_file()["selected"], built_in().href());
}

// A change saves its selection, then moves the account service. While the disk is slow and until the account has
// moved, the page's configuration answers at once and names the deployment the account serves: never one whose
// account is not there yet, which the page would show signed out.
TEST_F(DeploymentChangeTest, TheConfigurationNamesOnlyTheDeploymentTheAccountServesAndNeverWaitsForTheDisk) {
    start_signed_in();
    add_saved(second_url(), "Second");
    // Two pause points: save blocks the list write, and switching holds the flow after the save
    // but before the auth service moves.
    HeldStep save;
    HeldStep switching;
    // The writer is replaced so that it blocks first and then writes through replace_file, using a
    // .tmp path beside the target.
    app.deployments->write_file = [&save](const std::filesystem::path& path, std::string_view text) {
        save.enter_and_wait();
        auto temporary = path;
        temporary += ".tmp";
        return replace_file(path, temporary, text);
    };
    app.hold_before_deployment_switch = [&switching]() -> rt::Task<void> {
        co_await switching.entered_then_released();
    };
    auto flow = start(select_deployment_flow(app, key_of(second_url()), std::nullopt, false));

    ASSERT_TRUE(save.wait_entered()) << "the change never began to write the list";
    // Asked while the write is blocked: the answer must arrive within 10 s and must still name the
    // built-in both as selected and as apiBaseUrl.
    const auto during_save = config_within(10s);
    ASSERT_TRUE(during_save.has_value()) << "the configuration waited for the disk";
    EXPECT_EQ(selected_of(*during_save), built_in().href()) << during_save->dump();
    EXPECT_EQ((*during_save)["apiBaseUrl"], built_in().href());
    save.release();

    ASSERT_TRUE(switching.wait_entered()) << "the change never got past its save";
    // The file already names the second deployment, yet the configuration must keep naming the
    // built-in, because the account has not moved yet.
    EXPECT_EQ(saved_file()["selected"], second_url().href());
    const auto before_switch = config_within(10s);
    ASSERT_TRUE(before_switch.has_value()) << "the configuration waited for the change";
    EXPECT_EQ(selected_of(*before_switch), built_in().href())
        << "a deployment shown selected before the account serves it: " << before_switch->dump();
    EXPECT_EQ((*before_switch)["apiBaseUrl"], built_in().href());
    const auto still = profile();
    ASSERT_TRUE(still.has_value()) << "the account in use was signed out before the switch";
    EXPECT_EQ((*still)["email"], "ada@example.test");
    switching.release();

    // Once released, the flow finishes, and the configuration and the auth service both name the
    // second deployment.
    ASSERT_TRUE(eventually([&] { return flow->done.load(); })) << "the change did not end";
    ASSERT_TRUE(flow->result->ok()) << flow->result->error();
    EXPECT_EQ(selected_in_config(), second_url().href());
    EXPECT_EQ(active_url(), second_url().href());
}

}  // namespace
}  // namespace mireva::test
