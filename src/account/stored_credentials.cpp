/*
 * Reads and writes the saved account record of a deployment as strict JSON. Parsing checks the
 * size first, then the JSON shape, then each token against is_storable_token. Any deviation gives
 * the one invalid-account text. record_reports_account reads a record only to answer whether it
 * names an account, and wipes the token copies it made before it returns.
 */
#include "account/stored_credentials.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"

namespace mireva {
namespace {

// Every parse failure uses this single text, whatever the cause.
Failure invalid() { return fail(std::string(kSavedAccountInvalidText)); }

}  // namespace

// Example: "abc" passes; "" fails for length, and "a b" fails because the space is 0x20, below
// 0x21.
bool is_storable_token(std::string_view token) {
    if (token.empty() || token.size() > kMaxStoredTokenBytes) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7E;
    });
}

Result<StoredCredentials> parse_stored_credentials(std::string_view text) {
    // Checked before parsing, and also set as the parser limit, so an oversized text is refused
    // without being read.
    if (text.size() > kMaxStoredRecordBytes) return invalid();
    json::ReadLimits limits;
    limits.max_bytes = kMaxStoredRecordBytes;
    auto parsed = json::parse_strict(text, limits);
    if (!parsed || !parsed->is_object()) return invalid();

    StoredCredentials stored;
    // Unknown keys are ignored, so a record with extra fields still reads.
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.optional_text("refresh_token", stored.refresh_token);
    // May be left out, but never null.
    if (in.has("pending_revocations")) in.text_list("pending_revocations", stored.pending_revocations);
    if (!in.ok()) return invalid();

    // Counted after the fields are read; 17 pending tokens make the whole record invalid.
    if (stored.pending_revocations.size() > kMaxPendingRevocations) return invalid();
    if (stored.refresh_token && !is_storable_token(*stored.refresh_token)) return invalid();
    for (const auto& token : stored.pending_revocations) {
        if (!is_storable_token(token)) return invalid();
    }
    return stored;
}

bool record_reports_account(std::string_view text) {
    auto record = parse_stored_credentials(text);
    // An unreadable record counts as an account, so the user is told of it rather than shown as
    // signed out.
    if (!record) return true;
    const bool signed_in = record->refresh_token.has_value();
    // The parsed copies hold live tokens; they are wiped before the record is destroyed.
    if (record->refresh_token) OPENSSL_cleanse(record->refresh_token->data(), record->refresh_token->size());
    for (auto& token : record->pending_revocations) OPENSSL_cleanse(token.data(), token.size());
    return signed_in;
}

std::string serialize_stored_credentials(const StoredCredentials& stored) {
    json::OrderedJson record = json::OrderedJson::object();
    // A missing token is written as JSON null rather than left out.
    record["refresh_token"] =
        stored.refresh_token ? json::OrderedJson(*stored.refresh_token) : json::OrderedJson(nullptr);
    record["pending_revocations"] = json::OrderedJson::array();
    for (const auto& token : stored.pending_revocations) record["pending_revocations"].push_back(token);
    return json::dump_compact(record);
}

}  // namespace mireva
