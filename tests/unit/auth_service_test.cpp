// The account service's saved account: read at most once with success, never taken for "nothing saved"
// when it could not be read, and never overwritten because of that; the identity and key of an account.

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "account/auth_commands.hpp"
#include "account/tokens.hpp"
#include "account_fixture.hpp"
#include "kernel/text.hpp"

namespace mireva::test {
namespace {

constexpr const char* kStoreUnavailable = "The operating system credential store is unavailable. Unlock it and retry.";

// A store whose every call throws: the blocking pool delivers no answer.
class ThrowingStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> load() override { throw std::runtime_error("gone"); }
    Result<std::optional<std::string>> load_quietly() override { throw std::runtime_error("gone"); }
    Result<void> save(std::string_view) override { throw std::runtime_error("gone"); }
};

class AuthServiceTest : public AccountFixture {
protected:
    Result<void> load(bool interactive) {
        return locked<Result<void>>([interactive](AuthService& auth_service, AuthSession& session) {
            return load_stored_credentials(auth_service, session, interactive);
        });
    }
};

TEST_F(AuthServiceTest, AnEmptyStoreIsReadOnceAndThenTheSessionIsTheAuthority) {
    ASSERT_TRUE(load(false).ok());
    EXPECT_TRUE(session_copy().credentials_loaded);
    store->set_secret(record("appeared-later"));
    ASSERT_TRUE(load(false).ok());
    ASSERT_TRUE(load(true).ok());
    EXPECT_EQ(store->quiet_load_calls(), 1u);
    EXPECT_EQ(store->load_calls(), 0u);
    EXPECT_EQ(session_copy().stored.refresh_token, std::nullopt);
}

TEST_F(AuthServiceTest, AnInvalidRecordIsReportedKeptAndReadAgainNextTime) {
    store->set_secret(R"({"refresh_token":"a b"})");
    auto refused = load(false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The saved desktop account is invalid.");
    EXPECT_FALSE(session_copy().credentials_loaded);
    EXPECT_EQ(store->secret(), R"({"refresh_token":"a b"})");

    store->set_secret(record("r-1", {"p-1"}));
    ASSERT_TRUE(load(false).ok());
    EXPECT_EQ(store->quiet_load_calls(), 2u);
    auto session = session_copy();
    EXPECT_TRUE(session.credentials_loaded);
    EXPECT_EQ(session.stored, (StoredCredentials{"r-1", {"p-1"}}));
}

TEST_F(AuthServiceTest, ALockedStoreIsNeverReadAsEmptyNorOverwritten) {
    const std::string refresh = start_signed_in();
    const auto saved = store->secret();
    store->set_lock(MemoryCredentialStore::Lock::locked);

    auto quiet = load(false);
    ASSERT_FALSE(quiet.ok());
    EXPECT_EQ(quiet.error(), kStoreUnavailable);
    EXPECT_FALSE(session_copy().credentials_loaded);
    EXPECT_EQ(store->load_calls(), 0u);

    // Background reads count the user as signed out without a dialog; nothing that writes gets through.
    auto status = run(auth_status(app, CommandContext{}));
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->is_null());
    auto signed_out = run(logout_session(*auth));
    ASSERT_FALSE(signed_out.ok());
    EXPECT_EQ(signed_out.error(), kStoreUnavailable);
    auto switched = run(switch_workspace(
        app, command_args({{"workspaceId", service.account(service.default_account_id()).workspaces[1].id}})));
    EXPECT_EQ(switched.error(), kStoreUnavailable);
    EXPECT_EQ(store->save_calls(), 0u);
    EXPECT_EQ(store->secret(), saved);
    EXPECT_EQ(store->load_calls(), 0u);

    // Once the store is unlocked, the next call reads it and the account is there.
    store->set_lock(MemoryCredentialStore::Lock::unlocked);
    status = run(auth_status(app, CommandContext{}));
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["id"], service.default_account_id());
    EXPECT_FALSE(service.refresh_token_active(refresh));  // it was used (and rotated)
}

TEST_F(AuthServiceTest, AnInteractiveReadMayUnlockTheStore) {
    start_signed_in();
    store->set_lock(MemoryCredentialStore::Lock::locked);
    ASSERT_TRUE(load(true).ok());
    EXPECT_EQ(store->load_calls(), 1u);
    EXPECT_TRUE(session_copy().stored.refresh_token.has_value());
}

TEST_F(AuthServiceTest, AStoreThatGivesNoAnswerIsUnavailable) {
    auth = std::make_shared<AuthService>(runtime, auth->http_client(), auth->api_base_url(),
                                         std::make_shared<ThrowingStore>(), clock);
    auto loaded = load(false);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), kStoreUnavailable);
    auto saved = run(save_stored_credentials(*auth, StoredCredentials{"r", {}}));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kStoreUnavailable);
}

TEST_F(AuthServiceTest, SavesTheRecordAsItIsAndPassesAFailureOn) {
    ASSERT_TRUE(run(save_stored_credentials(*auth, StoredCredentials{"r-2", {"p-1", "p-2"}})).ok());
    EXPECT_EQ(store->secret(), R"({"refresh_token":"r-2","pending_revocations":["p-1","p-2"]})");
    store->fail_saves(1);
    auto failed = run(save_stored_credentials(*auth, StoredCredentials{std::nullopt, {}}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), kStoreUnavailable);
    EXPECT_EQ(store->secret(), R"({"refresh_token":"r-2","pending_revocations":["p-1","p-2"]})");
    EXPECT_FALSE(session_copy().credentials_loaded);
}

// A Secret Service that is still being started (or never comes up) holds a quiet read for as long as the bus
// lets it: the signed-in profile waits only for the read's patience, and the read's answer, whenever it
// comes, is kept for the next look instead of being read again.
class SlowStoreTest : public AuthServiceTest {
protected:
    SlowStoreTest() {
        auth->set_quiet_read_patience(std::chrono::milliseconds(200));
        auth->saved_record_arrived_late().subscribe([this] { ++late_records; });
        store->hold_quiet_reads();
    }

    Result<nlohmann::ordered_json> status() { return run(auth_status(app, CommandContext{})); }

    std::atomic<int> late_records{0};
};

TEST_F(SlowStoreTest, TheProfileCountsAsSignedOutUntilTheStoreAnswersThenTheSavedAccountIsReported) {
    start_signed_in();
    auto first = status();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(first->is_null());
    EXPECT_EQ(store->held_reads(), 1u) << "the read goes on";
    EXPECT_FALSE(session_copy().credentials_loaded);
    // Another look while the store still holds the read waits for nothing and starts no second read.
    EXPECT_TRUE(status()->is_null());
    EXPECT_EQ(store->held_reads(), 1u);
    EXPECT_EQ(late_records, 0);

    store->release_quiet_reads();
    ASSERT_TRUE(eventually([&] { return late_records == 1; })) << "the saved account was not reported";
    auto settled = status();
    ASSERT_TRUE(settled.ok()) << settled.error();
    EXPECT_EQ((*settled)["id"], service.default_account_id());
    EXPECT_EQ(store->quiet_load_calls(), 1u) << "the late answer was read again instead of taken";
    EXPECT_EQ(late_records, 1);
}

TEST_F(SlowStoreTest, ALateAnswerThatChangesNothingIsTakenWithoutAReport) {
    // Nothing saved, and a signed-out record that still owes a revocation: both stay signed out.
    for (const auto& secret : {std::optional<std::string>(), std::optional(record(std::nullopt, {"p-1"}))}) {
        SCOPED_TRACE(secret.value_or("nothing saved"));
        with_session([](AuthSession& session) { session = AuthSession{}; });
        store->set_secret(secret);
        store->hold_quiet_reads();
        EXPECT_TRUE(status()->is_null());
        store->release_quiet_reads();
        ASSERT_TRUE(eventually([&] { return auth->quiet_store_read()->answered(); }));
        EXPECT_TRUE(status()->is_null());
        EXPECT_TRUE(session_copy().credentials_loaded);
        EXPECT_EQ(session_copy().stored.pending_revocations,
                  secret ? std::vector<std::string>{"p-1"} : std::vector<std::string>{});
    }
    EXPECT_EQ(store->quiet_load_calls(), 2u);
    EXPECT_EQ(late_records, 0);
}

TEST_F(SlowStoreTest, TheAnswerOfADeploymentLeftMeanwhileIsNeitherTakenNorReported) {
    start_signed_in();
    EXPECT_TRUE(status()->is_null());
    auto left = auth->quiet_store_read();
    auto other = std::make_shared<MemoryCredentialStore>(record("other-refresh"));
    with_session([&](AuthSession& session) {
        auth->replace_endpoint(auth->api_base_url(), other);
        auth->advance_session_epoch();
        session = AuthSession{};
    });
    store->release_quiet_reads();
    ASSERT_TRUE(eventually([&] { return left->answered(); }));
    EXPECT_EQ(late_records, 0) << "the account of the deployment left was reported";
    ASSERT_TRUE(load(false).ok());
    EXPECT_EQ(session_copy().stored.refresh_token, "other-refresh");
    EXPECT_EQ(other->quiet_load_calls(), 1u);
}

TEST_F(SlowStoreTest, WorkThatWritesTheAccountWaitsForTheSameReadAsLongAsItTakes) {
    start_signed_in();
    EXPECT_TRUE(status()->is_null());  // the read's patience is over
    // Sign-out must know what it signs out: it waits for the store past the read's patience instead of
    // failing, and takes the answer of the read already under way.
    auto signing_out = std::async(std::launch::async, [&] { return run(logout_session(*auth)); });
    auto read = auth->quiet_store_read();
    ASSERT_TRUE(eventually([&] { return read->has_reader(); })) << "sign-out did not wait for the read";
    store->release_quiet_reads();
    auto signed_out = signing_out.get();
    EXPECT_TRUE(signed_out.ok()) << signed_out.error();
    EXPECT_EQ(store->quiet_load_calls(), 1u);
    EXPECT_EQ(saved_record()["refresh_token"], nullptr);
    EXPECT_EQ(saved_record()["pending_revocations"].size(), 0u) << "the refresh token was revoked at the server";
}

// Other work that needs the account (a request of the page through the API, a sign-out) may be waiting for the read
// when it answers, and takes the answer: the page was told that nobody is signed in all the same, so the saved
// account is reported to it then too.
TEST_F(SlowStoreTest, TheSavedAccountIsReportedAlsoWhenWorkThatWaitedTakesTheAnswer) {
    start_signed_in();
    EXPECT_TRUE(status()->is_null());  // the read's patience is over
    auto waiting = std::async(std::launch::async, [&] { return load(false); });
    auto read = auth->quiet_store_read();
    ASSERT_TRUE(eventually([&] { return read->has_reader(); })) << "the work did not wait for the read";
    store->release_quiet_reads();
    ASSERT_TRUE(waiting.get().ok());
    EXPECT_TRUE(eventually([&] { return late_records == 1; })) << "the page was never told of the saved account";
    auto settled = status();
    ASSERT_TRUE(settled.ok()) << settled.error();
    EXPECT_EQ((*settled)["id"], service.default_account_id());
    EXPECT_EQ(store->quiet_load_calls(), 1u);
}

// The report makes the page look again at once, and that look can reach the read before the read's own thread,
// which reported first, has kept the answer (a busy machine may hold that thread just there). The look must wait
// for the answer: told again that nobody is signed in, the page would stay on its sign-in screen for good, as no
// second report follows.
TEST_F(SlowStoreTest, ALookTheReportSendsTakesTheAnswerEvenBeforeTheReadHasKeptIt) {
    start_signed_in();
    EXPECT_TRUE(status()->is_null());  // the read's patience is over
    auto read = auth->quiet_store_read();
    std::promise<Result<nlohmann::ordered_json>> looked;
    const std::shared_future<Result<nlohmann::ordered_json>> look = looked.get_future().share();
    std::optional<std::jthread> looking;
    std::atomic<bool> reported{false};
    auth->saved_record_arrived_late().subscribe([&] {
        looking.emplace([&] { looked.set_value(status()); });
        // The reporting thread stays here until the look has its answer or waits for the read.
        auto seen = look;
        (void)eventually(
            [&] { return read->has_reader() || seen.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        reported = true;
    });
    store->release_quiet_reads();
    ASSERT_TRUE(eventually([&] { return reported.load(); })) << "the saved account was not reported";
    ASSERT_EQ(look.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the look never ended";
    const auto& profile = look.get();
    ASSERT_TRUE(profile.ok()) << profile.error();
    ASSERT_FALSE(profile->is_null()) << "the look was told nobody is signed in";
    EXPECT_EQ((*profile)["id"], service.default_account_id());
    EXPECT_EQ(store->quiet_load_calls(), 1u);
}

// The first screen may be told at once that nobody is signed in (a deployment never signed in here), but that
// patience is its own read's: after a change of deployment the profile waits for the new store as always, so a
// saved account there is reported at once rather than as signed out (which would start a browser sign-in).
TEST_F(SlowStoreTest, TheFirstScreensPatienceEndsWithItsReadAndALaterReadWaitsForTheStore) {
    // Long enough that the release below always comes in time, however slow the machine.
    auth->set_quiet_read_patience(std::chrono::seconds(60));
    auto first_screen = auth->quiet_store_read(std::chrono::milliseconds(0));
    EXPECT_TRUE(status()->is_null()) << "the first screen waited for the store";
    EXPECT_FALSE(first_screen->has_reader());

    const std::string refresh = service.issue_tokens(service.default_account_id()).refresh_token;
    auto saved_there = std::make_shared<MemoryCredentialStore>(record(refresh));
    saved_there->hold_quiet_reads();
    with_session([&](AuthSession& session) {
        auth->replace_endpoint(auth->api_base_url(), saved_there);
        auth->advance_session_epoch();
        session = AuthSession{};
    });
    // The first screen's store answers nothing saved, past its patience (and frees the blocking pool).
    store->release_quiet_reads();
    auto looking = std::async(std::launch::async, [&] { return status(); });
    auto read = auth->quiet_store_read();
    ASSERT_NE(read, first_screen);
    EXPECT_TRUE(eventually([&] { return read->has_reader(); })) << "the profile did not wait for the new store";
    saved_there->release_quiet_reads();
    auto profile = looking.get();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ((*profile)["id"], service.default_account_id()) << "the saved account was reported signed out";
    EXPECT_EQ(late_records, 0);
}

TEST_F(SlowStoreTest, AReadTheRunTimeNeverRunsAnswersUnavailable) {
    rt::Runtime closing(1, 1);
    ASSERT_TRUE(closing.drain(std::chrono::milliseconds(0)));
    auto read = QuietStoreRead::start(closing, store, kQuietReadPatience);
    auto answer = closing.block_on(read->wait(std::nullopt));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), kStoreUnavailable);
}

TEST(ProfileIdentityTest, NeedsTwoUuidTexts) {
    const std::string id = "6f1c2a4e-0d1b-4c53-9a77-2f5d8e3b9c10";
    const std::string workspace = "0B7E9D3C-5A41-4F2E-8C6D-1E2F3A4B5C6D";
    auto identity = profile_identity({{"id", id}, {"workspaceId", workspace}}, 7);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->id, id);
    EXPECT_EQ(identity->workspace_id, workspace);
    EXPECT_EQ(identity->session_epoch, 7u);
    const nlohmann::ordered_json refused[] = {
        {{"id", id}},
        {{"workspaceId", workspace}},
        {{"id", "6f1c2a4e0d1b4c539a772f5d8e3b9c10"}, {"workspaceId", workspace}},
        {{"id", 42}, {"workspaceId", workspace}},
        {{"id", id}, {"workspaceId", nullptr}},
        nlohmann::ordered_json::array({id, workspace}),
    };
    for (const auto& profile : refused) EXPECT_FALSE(profile_identity(profile, 1).has_value()) << profile.dump();
}

TEST_F(AuthServiceTest, TheAccountKeyNamesDeploymentAccountAndWorkspace) {
    auto missing = run(account_key(*auth));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Sign in to Mireva to continue.");

    ASSERT_EQ(sign_in(), std::nullopt);
    const auto account = service.account(service.default_account_id());
    auto key = run(account_key(*auth));
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, sha256_text_hex(service.base_url("api.test") + "\n" + account.id + "\n" + account.workspace_id));
    auth->advance_session_epoch();
    EXPECT_EQ(run(account_key(*auth)).value(), *key);

    with_session([&](AuthSession& session) { (*session.profile)["workspaceId"] = account.workspaces[1].id; });
    EXPECT_NE(run(account_key(*auth)).value(), *key);
    with_session([](AuthSession& session) { (*session.profile)["workspaceId"] = "not-a-uuid"; });
    EXPECT_EQ(run(account_key(*auth)).error(), "Sign in to Mireva to continue.");

    // The same account and workspace on another deployment has another key.
    auto other = make_auth("api2.test", std::make_shared<MemoryCredentialStore>());
    const auto profile = nlohmann::ordered_json{{"id", account.id}, {"workspaceId", account.workspace_id}};
    run([](AuthService& auth_service, nlohmann::ordered_json p) -> rt::Task<void> {
        auto locking = auth_service.lock_session();
        auto session = co_await std::move(locking);
        session->profile = std::move(p);
    }(*other, profile));
    EXPECT_NE(run(account_key(*other)).value(), *key);
}

}  // namespace
}  // namespace mireva::test
