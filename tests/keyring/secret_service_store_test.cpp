// The credential store against a real Secret Service: gnome-keyring on a private D-Bus session bus, one
// fresh keyring per test (see CMakeLists.txt). The binary doubles as a helper process that reads the store
// from outside the test process.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "account/secret_service_store.hpp"
#include "e2e/keyring_session.hpp"
#include "e2e/x11_probe.hpp"
#include "kernel/crypto.hpp"
#include "support/child_end.hpp"

namespace mireva {
namespace {

using namespace std::chrono_literals;
using e2e::default_collection;
using e2e::lock_default_collection;
using e2e::prompter_pid;
using e2e::secret_service;
using e2e::share_display_with_activated_services;

constexpr const char* kHelperFlag = "--credential-store-helper";

std::string fresh_account() {
    auto bytes = random_bytes(32);
    return "mireva-desktop:" + hex_lower(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
}

std::string self_path() {
    std::vector<char> buffer(4096);
    auto length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

struct HelperRun {
    bool exited = false;
    std::string output;
};

// Runs this binary as a helper that reads the store in a process of its own and prints what it got.
HelperRun run_helper(const std::string& operation, const std::string& account, char** environment = nullptr) {
    std::string program = self_path();
    std::vector<char*> argv{program.data(), const_cast<char*>(kHelperFlag), const_cast<char*>(operation.c_str()),
                            const_cast<char*>(account.c_str()), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    HelperRun run;
    if (g_spawn_sync(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status,
                     &error)) {
        run.exited = g_spawn_check_wait_status(status, nullptr);
        run.output = out ? out : "";
    }
    g_free(out);
    if (error) g_error_free(error);
    return run;
}

std::string describe(const Result<std::optional<std::string>>& result) {
    if (!result.ok()) return "error:" + result.error();
    if (!result.value()) return "none";
    return "value:" + *result.value();
}

int helper_main(const std::string& operation, const std::string& account) {
    KeychainCredentialStore store(account);
    if (operation == "save") {
        auto saved = store.save("probe");
        std::fputs(saved.ok() ? "saved" : ("error:" + saved.error()).c_str(), stdout);
        return 0;
    }
    auto result = operation == "load" ? store.load() : store.load_quietly();
    std::fputs(describe(result).c_str(), stdout);
    return 0;
}

// Items that carry this store's attributes, locked or not.
std::size_t matching_items(const std::string& account) {
    auto service = secret_service();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.halvoranlabs.mireva.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service.get(), nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    std::size_t count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return count;
}

// Whether a system prompter (the unlock dialog of gnome-keyring) has been started on this session bus.
bool prompter_running() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool running = false;
    for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) continue;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        running = running || owned;
    }
    g_object_unref(bus);
    return running;
}

// The prompt objects gnome-keyring holds: one exists from the moment a caller asks to unlock (and stays a
// while after it was answered), so none right after a call returns means that call never asked.
std::size_t open_prompts() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/prompt", "org.freedesktop.DBus.Introspectable",
        "Introspect", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return 0;
    const gchar* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    std::size_t count = 0;
    for (const char* at = xml; (at = std::strstr(at, "<node name=")) != nullptr; ++at) ++count;
    g_variant_unref(reply);
    return count;
}

// The user closes the unlock dialog without unlocking: waits for the prompter's window and asks it to close,
// as the window manager's close button does. False when no dialog appeared in time.
bool dismiss_unlock_dialog() {
    // A dialog already closed may still be on screen for a moment; it is not the one to close now.
    static std::set<unsigned long> closed;
    e2e::X11Probe probe;
    if (!probe.connected()) return false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto pid = prompter_pid()) {
            for (const auto& window : probe.windows_of(*pid)) {
                if (window.mapped && window.title.find("Unlock") != std::string::npos &&
                    closed.insert(window.id).second) {
                    probe.request_close(window.id);
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Places an item with the store's attributes straight into a collection (an alias such as "session"),
// as another program or an earlier version could have left it.
bool place_item(const std::string& account, const char* collection, const char* secret) {
    auto service = secret_service();
    if (!service) return false;
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.halvoranlabs.mireva.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                        const_cast<char*>("com.halvoranlabs.mireva.desktop.Credential"));
    SecretValue* value = secret_value_new(secret, -1, "text/plain");
    GError* error = nullptr;
    bool stored =
        secret_service_store_sync(service.get(), nullptr, attributes, collection, "placed", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    return stored;
}

struct FoundItem {
    std::string object_path;
    std::string secret;
};

// Every item with the store's attributes, with its D-Bus path (which names its collection) and secret.
std::vector<FoundItem> items_of(const std::string& account) {
    auto service = secret_service();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.halvoranlabs.mireva.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service.get(), nullptr, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) g_error_free(error);
    std::vector<FoundItem> found;
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        FoundItem one{g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)), ""};
        if (SecretValue* value = secret_item_get_secret(item)) {
            one.secret = secret_value_get_text(value) ? secret_value_get_text(value) : "";
            secret_value_unref(value);
        }
        found.push_back(one);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

class SecretServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!secret_service()) GTEST_FAIL() << "no Secret Service on the session bus";
        // With a display, a prompt that anything asked for would open and claim its bus name.
        display_shared = share_display_with_activated_services();
    }

    bool display_shared = false;
    std::string account = fresh_account();
    KeychainCredentialStore store{account};
};

TEST_F(SecretServiceStoreTest, AMissingItemIsNone) {
    EXPECT_EQ(describe(store.load_quietly()), "none");
    EXPECT_EQ(describe(store.load()), "none");
    EXPECT_EQ(run_helper("load_quietly", account).output, "none");
}

TEST_F(SecretServiceStoreTest, ASavedSecretIsReadByAnotherProcessAndASecondSaveReplacesIt) {
    const std::string first = R"({"refresh_token":"first-token","pending_revocations":[]})";
    const std::string second = R"({"refresh_token":null,"pending_revocations":["first-token"]})";

    ASSERT_TRUE(store.save(first).ok());
    auto read = run_helper("load_quietly", account);
    ASSERT_TRUE(read.exited);
    EXPECT_EQ(read.output, "value:" + first);

    ASSERT_TRUE(store.save(second).ok());
    EXPECT_EQ(run_helper("load_quietly", account).output, "value:" + second);
    EXPECT_EQ(run_helper("load", account).output, "value:" + second);
    EXPECT_EQ(matching_items(account), 1u);

    // Another account of the same service is a different item.
    KeychainCredentialStore other(fresh_account());
    EXPECT_EQ(describe(other.load_quietly()), "none");
    ASSERT_TRUE(other.save("other").ok());
    EXPECT_EQ(describe(store.load_quietly()), "value:" + second);
}

// Wherever the account's item already lives, a save rewrites it there and leaves exactly one item, so no
// stale copy can be read back later.
TEST_F(SecretServiceStoreTest, ASaveReplacesTheItemInWhicheverCollectionHoldsIt) {
    struct Case {
        const char* name;
        std::vector<const char*> placed_in;
        const char* expected_collection;  // part of the surviving item's path; empty: any
    };
    const std::vector<Case> cases = {
        {"only in the session collection", {"session"}, "/collection/session/"},
        {"in the default and the session collection", {SECRET_COLLECTION_DEFAULT, "session"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string placed_account = fresh_account();
        for (const char* collection : c.placed_in) ASSERT_TRUE(place_item(placed_account, collection, "stale"));
        ASSERT_EQ(items_of(placed_account).size(), c.placed_in.size());

        KeychainCredentialStore placed(placed_account);
        ASSERT_TRUE(placed.save("fresh").ok());

        auto after = items_of(placed_account);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].secret, "fresh");
        if (*c.expected_collection) {
            EXPECT_NE(after[0].object_path.find(c.expected_collection), std::string::npos) << after[0].object_path;
        }
        EXPECT_EQ(run_helper("load_quietly", placed_account).output, "value:fresh");
    }
}

TEST_F(SecretServiceStoreTest, ASecretThatIsNotUtf8IsUnavailableNotNone) {
    auto service = secret_service();
    ASSERT_TRUE(service);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("com.halvoranlabs.mireva.desktop"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                        const_cast<char*>("com.halvoranlabs.mireva.desktop.Credential"));
    SecretValue* value = secret_value_new("{\"refresh_token\":\"\xff\xfe\"}", -1, "text/plain");
    GError* error = nullptr;
    ASSERT_TRUE(secret_service_store_sync(service.get(), nullptr, attributes, SECRET_COLLECTION_DEFAULT, "broken",
                                          value, nullptr, &error));
    secret_value_unref(value);
    g_hash_table_unref(attributes);

    EXPECT_EQ(describe(store.load_quietly()), "error:" + std::string(kCredentialStoreUnavailableText));
}

TEST_F(SecretServiceStoreTest, AQuietReadOfALockedCollectionFailsWithoutAPrompt) {
    ASSERT_TRUE(store.save(R"({"refresh_token":"kept","pending_revocations":[]})").ok());
    ASSERT_TRUE(lock_default_collection());
    ASSERT_FALSE(prompter_running());

    // A read that asked for a prompt would wait for the user; 20 s is far beyond a read that did not.
    auto reading = std::async(std::launch::async, [this] { return store.load_quietly(); });
    if (reading.wait_for(20s) != std::future_status::ready) {
        dismiss_unlock_dialog();
        FAIL() << "the quiet read waited, as for a prompt";
    }
    EXPECT_EQ(describe(reading.get()), "error:" + std::string(kCredentialStoreUnavailableText));
    EXPECT_EQ(open_prompts(), 0u) << "the read asked to unlock";
    EXPECT_EQ(run_helper("load_quietly", account).output, "error:" + std::string(kCredentialStoreUnavailableText));
    EXPECT_EQ(open_prompts(), 0u) << "the helper's read asked to unlock";
    EXPECT_FALSE(prompter_running());
    auto service = secret_service();
    auto collection = default_collection(service.get());
    ASSERT_TRUE(collection);
    EXPECT_TRUE(secret_collection_get_locked(collection.get()));
}

// What the in-memory store of the unit tests assumes of a locked keyring, asked of gnome-keyring itself: an
// interactive read and a save each ask to unlock; when the user closes the dialog, the read fails (it is
// not "nothing saved"), the save fails and the saved record stays as it was, and the collection stays
// locked. The save runs on a thread of its own, as the save of a rotated token does.
TEST_F(SecretServiceStoreTest, ADismissedUnlockPromptFailsTheReadAndTheSaveAndChangesNothing) {
    ASSERT_TRUE(display_shared)
        << "the unlock prompt needs the session's display, which could not be handed to the bus";
    const std::string before = R"({"refresh_token":"before","pending_revocations":[]})";
    ASSERT_TRUE(store.save(before).ok());
    ASSERT_TRUE(lock_default_collection());

    auto reading = std::async(std::launch::async, [this] { return store.load(); });
    ASSERT_TRUE(dismiss_unlock_dialog()) << "the interactive read raised no unlock dialog";
    ASSERT_EQ(reading.wait_for(20s), std::future_status::ready) << "the read did not end when the dialog closed";
    EXPECT_EQ(describe(reading.get()), "error:" + std::string(kCredentialStoreUnavailableText));

    auto saving = std::async(std::launch::async,
                             [this] { return store.save(R"({"refresh_token":"rotated","pending_revocations":[]})"); });
    ASSERT_TRUE(dismiss_unlock_dialog()) << "the save raised no unlock dialog";
    ASSERT_EQ(saving.wait_for(20s), std::future_status::ready) << "the save did not end when the dialog closed";
    auto saved = saving.get();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), kCredentialStoreUnavailableText);

    auto service = secret_service();
    auto collection = default_collection(service.get());
    ASSERT_TRUE(collection);
    EXPECT_TRUE(secret_collection_get_locked(collection.get()));
    EXPECT_EQ(matching_items(account), 1u);
}

// The contrast that shows the prompt check above can see a prompt: an interactive read of the same locked
// collection does ask for one. It needs a display for the prompter to open on.
TEST_F(SecretServiceStoreTest, AnInteractiveReadOfALockedCollectionAsksForTheUnlockPrompt) {
    ASSERT_TRUE(display_shared)
        << "the unlock prompt needs the session's display, which could not be handed to the bus";
    ASSERT_TRUE(store.save("secret").ok());
    ASSERT_TRUE(lock_default_collection());
    ASSERT_FALSE(prompter_running());

    std::string program = self_path();
    std::vector<char*> argv{program.data(), const_cast<char*>(kHelperFlag), const_cast<char*>("load"), account.data(),
                            nullptr};
    GPid pid = 0;
    ASSERT_TRUE(
        g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
    test::Child helper(pid, "the interactive read");
    // The dialog appearing is the prompt; closing it lets the helper end, its read failed.
    EXPECT_TRUE(dismiss_unlock_dialog());
    EXPECT_TRUE(helper.ends_with(0, 20s));
}

TEST(SecretServiceStoreUnreachable, WithoutASecretServiceEveryCallIsUnavailable) {
    // A helper whose session bus does not exist: no provider can answer, and that must not read as "none".
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mireva-bus", TRUE);
    auto run = run_helper("load_quietly", fresh_account(), environment);
    auto interactive = run_helper("load", fresh_account(), environment);
    auto saved = run_helper("save", fresh_account(), environment);
    g_strfreev(environment);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.output, "error:" + std::string(kCredentialStoreUnavailableText));
    EXPECT_EQ(interactive.output, "error:" + std::string(kCredentialStoreUnavailableText));
    EXPECT_EQ(saved.output, "error:" + std::string(kCredentialStoreUnavailableText));
}

}  // namespace
}  // namespace mireva

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], mireva::kHelperFlag) == 0) {
        return mireva::helper_main(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
