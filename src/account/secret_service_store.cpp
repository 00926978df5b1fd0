/*
 * Keeps one account record as a Secret Service item through libsecret, under a schema whose two
 * string attributes, service and account, locate the item. Each public operation takes one
 * process-wide mutex, opens a fresh service connection, builds the attribute table and searches.
 * load and load_quietly share read and differ only in whether the search may unlock. save rewrites
 * the matches where they live, or creates an item in the default collection when none matches.
 * Each GLib object is owned by a unique_ptr with a matching deleter, so every early return
 * releases it, and every failure becomes the unavailable result.
 */
#include "account/secret_service_store.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

#include <libsecret/secret.h>

#include "kernel/text.hpp"

namespace mireva {
namespace {

// Every operation of every store holds this from start to end, so no two Secret Service conversations of
// the core ever interleave.
std::mutex& store_lock() {
    // A function-local static is initialised once even when several threads reach it first
    // together, so every caller shares this one mutex.
    static std::mutex lock;
    return lock;
}

// Searches and stores match on the two string attributes declared here; the entry with a null name
// ends the attribute list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {"com.halvoranlabs.mireva.desktop.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Deleters for std::unique_ptr, one per GLib or libsecret release call, so an object is freed on
// every return path.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Unrefs each SecretItem in the list and then frees the list, matching the ownership of what a
// search returns.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// The table frees its keys and values with g_free, so it owns copies and does not depend on the
// lifetime of `account`. The service attribute is always kService and only the account varies.
std::unique_ptr<GHashTable, HashTableUnref> item_attributes(const std::string& account) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(std::string(KeychainCredentialStore::kService).c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    return std::unique_ptr<GHashTable, HashTableUnref>(table);
}

// Answers null on any failure. The GError is adopted by owned_error before the check, so it is
// freed on both paths.
std::unique_ptr<SecretService, GObjectUnref> connect_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    std::unique_ptr<GError, ErrorFree> owned_error(error);
    if (!service || error) {
        // A service returned together with an error is released rather than used.
        if (service) g_object_unref(service);
        return nullptr;
    }
    return std::unique_ptr<SecretService, GObjectUnref>(service);
}

// Sizes at or above 2^32 (4,294,967,296) bytes are refused by save before the service is
// contacted.
constexpr std::uint64_t kLengthLimit = std::uint64_t{1} << 32;

}  // namespace

// Holds the store lock for the whole read, and passes true so the search may ask the user to
// unlock.
Result<std::optional<std::string>> KeychainCredentialStore::load() {
    std::lock_guard lock(store_lock());
    return read(true);
}

// The same read under the lock, but without the unlock flag, so no prompt can be raised.
Result<std::optional<std::string>> KeychainCredentialStore::load_quietly() {
    std::lock_guard lock(store_lock());
    return read(false);
}

// Expects the store lock to be held by its caller. Without SECRET_SEARCH_ALL the search yields at
// most one item, so the first list entry is the only candidate. No match is an empty optional; a
// locked match, a missing value or bytes that are not valid UTF-8 are all unavailable.
Result<std::optional<std::string>> KeychainCredentialStore::read(bool may_unlock) {
    auto service = connect_service();
    if (!service) return credential_store_unavailable();
    auto attributes = item_attributes(account_);
    // Without SECRET_SEARCH_UNLOCK a locked match comes back still locked instead of raising a prompt.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | (may_unlock ? SECRET_SEARCH_UNLOCK : 0));
    GError* error = nullptr;
    GList* found =
        secret_service_search_sync(service.get(), credential_schema(), attributes.get(), flags, nullptr, &error);
    std::unique_ptr<GList, ItemListFree> items(found);
    std::unique_ptr<GError, ErrorFree> owned_error(error);
    if (error) return credential_store_unavailable();
    // An empty list with no error means no item exists: a signed-out store, not a failure.
    if (!items) return std::optional<std::string>();

    auto* item = static_cast<SecretItem*>(items->data);
    // With may_unlock false, a match in a locked collection lands here, so load_quietly fails
    // rather than answering empty.
    if (secret_item_get_locked(item)) return credential_store_unavailable();
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) return credential_store_unavailable();
    gsize size = 0;
    const gchar* bytes = secret_value_get(value.get(), &size);
    // A null pointer with a nonzero size cannot be read; a null pointer with size 0 becomes an
    // empty secret through the "" substitute below.
    if (!bytes && size > 0) return credential_store_unavailable();
    if (size > 0 && !is_valid_utf8(std::string_view(bytes, size))) return credential_store_unavailable();
    return std::optional<std::string>(std::string(bytes ? bytes : "", size));
}

// The length check comes before the connection, so an oversized account or secret never reaches
// the service.
Result<void> KeychainCredentialStore::save(std::string_view secret) {
    std::lock_guard lock(store_lock());
    if (account_.size() >= kLengthLimit || secret.size() >= kLengthLimit) return credential_store_unavailable();
    auto service = connect_service();
    if (!service) return credential_store_unavailable();
    auto attributes = item_attributes(account_);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));

    // The item may live in any collection (an earlier version, another tool, or a default alias that has
    // since moved), and storing into the default collection would then leave a second, stale item that a
    // later read could pick. So the item found is rewritten where it lives, and any duplicate goes.
    GError* error = nullptr;
    // ALL returns every match, not just the first, so duplicates can be found. UNLOCK lets the
    // service prompt for each locked collection.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    GList* found =
        secret_service_search_sync(service.get(), credential_schema(), attributes.get(), flags, nullptr, &error);
    std::unique_ptr<GList, ItemListFree> items(found);
    std::unique_ptr<GError, ErrorFree> search_error(error);
    if (error) return credential_store_unavailable();

    if (items) {
        // A match left locked (the unlock was refused) cannot be rewritten; creating another item beside it
        // would only hide it until the next unlock.
        for (GList* entry = items.get(); entry; entry = entry->next) {
            // Every match is checked before any is touched, so a refused unlock fails the save
            // without changing anything.
            if (secret_item_get_locked(static_cast<SecretItem*>(entry->data))) return credential_store_unavailable();
        }
        bool kept = false;
        for (GList* entry = items.get(); entry; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            GError* item_error = nullptr;
            if (!kept) {
                // The first match that rewrites successfully becomes the kept item. If a rewrite
                // returns false without an error, the next match is tried for that role instead of
                // being deleted.
                kept = secret_item_set_secret_sync(item, value.get(), nullptr, &item_error);
            } else if (!secret_item_delete_sync(item, nullptr, &item_error)) {
                // A duplicate that cannot be removed at least must not keep an outdated secret.
                if (item_error) g_clear_error(&item_error);
                // A duplicate whose deletion failed is rewritten with the new secret, so any match
                // a later read picks holds the current value.
                if (!secret_item_set_secret_sync(item, value.get(), nullptr, &item_error)) {
                    if (item_error) g_error_free(item_error);
                    return credential_store_unavailable();
                }
            }
            // Any error left on an item, from a rewrite or a delete, ends the save as unavailable.
            // Items already handled keep their changes.
            if (item_error) {
                g_error_free(item_error);
                return credential_store_unavailable();
            }
        }
        // Reached only after every match was handled; without a kept item the save has not written
        // the secret.
        return kept ? success() : credential_store_unavailable();
    }

    // No match exists, so the item is created in the default collection under a fixed label.
    // `error` is still null here, because a search error returned earlier.
    gboolean stored =
        secret_service_store_sync(service.get(), credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  "Mireva Desktop account", value.get(), nullptr, &error);
    std::unique_ptr<GError, ErrorFree> store_error(error);
    if (!stored || error) return credential_store_unavailable();
    return success();
}

}  // namespace mireva
