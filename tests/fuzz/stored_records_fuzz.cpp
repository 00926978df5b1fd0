// libFuzzer target of what the application reads back from disk and from the keyring: the deployments file,
// the stored credential record and the window placement memory (the user-defaults file, and the placement
// records inside it). No input may crash them; a record that is read is within the bounds it is written in and
// reads back the same from its own serialised form; a deployments file always loads as a list with the
// built-in deployment and a selected one among them, whatever the file holds; saving a placement keeps every
// other setting of the defaults file and leaves a file it cannot read as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/stored_credentials.hpp"
#include "deployments/deployments.hpp"
#include "fuzz_files.hpp"
#include "fuzz_require.hpp"
#include "kernel/crypto.hpp"
#include "kernel/url.hpp"
#include "placement/placement.hpp"
#include "platform/log_bridge.hpp"

using mireva::fuzz::require;

// The deployments reader reports a kept-aside file through the native log; a target has no native layer, and
// its own output would only bury libFuzzer's.
namespace mireva {
void log_to_native(std::int32_t, std::string_view) {}
}  // namespace mireva

namespace {

void check_credentials(std::string_view text) {
    auto record = mireva::parse_stored_credentials(text);
    if (!record) {
        require(record.error() == mireva::kSavedAccountInvalidText);
        return;
    }
    require(record->pending_revocations.size() <= mireva::kMaxPendingRevocations);
    if (record->refresh_token) require(mireva::is_storable_token(*record->refresh_token));
    for (const auto& token : record->pending_revocations) require(mireva::is_storable_token(token));
    auto again = mireva::parse_stored_credentials(mireva::serialize_stored_credentials(*record));
    require(again.ok() && *again == *record);
}

void check_deployments(std::string_view text) {
    static const std::filesystem::path file = mireva::fuzz::scratch_folder() / "deployments.json";
    mireva::fuzz::write_file(file, text);
    static const mireva::Url built_in = *mireva::Url::parse("https://api.example.com/");
    auto deployments = mireva::load_deployments(built_in, file);
    require(deployments != nullptr);
    const auto summaries = mireva::deployment_summaries(*deployments, deployments->selected.href());
    require(summaries.is_array() && !summaries.empty());
    std::size_t selected = 0;
    bool has_built_in = false;
    for (const auto& summary : summaries) {
        if (summary.value("selected", false)) ++selected;
        if (summary.value("url", "") == built_in.href()) has_built_in = true;
    }
    require(selected == 1 && has_built_in);
}

void require_same_records(const mireva::native::PlacementStore& a, const mireva::native::PlacementStore& b) {
    require(a.records().size() == b.records().size());
    for (const auto& [key, record] : a.records()) {
        const auto other = b.record_for_key(key);
        require(other && other->display_id == record.display_id && other->frame == record.frame &&
                other->visible_frame == record.visible_frame && other->updated_at == record.updated_at);
    }
}

// `text` is the whole defaults file.
void check_placement_file(const std::string& text) {
    using namespace mireva::native;
    static const std::filesystem::path file = mireva::fuzz::scratch_folder() / "defaults.json";
    mireva::fuzz::write_file(file, text);
    DefaultsFile defaults(file);
    const auto now = [] { return 1.0e9; };
    PlacementStore store(defaults, kPlacementStorageKey, now);
    require(store.records().size() <= kMostPlacementRecords);
    for (const auto& [key, record] : store.records())
        require(is_valid_placement_key(key) && is_valid_placement_record(record));

    const PlacementDisplay display{"display-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1055}};
    store.save_placement("fuzz-window", display, {100, 100, 900, 600});
    const std::string written = mireva::fuzz::read_file(file);
    const auto before = nlohmann::json::parse(text, nullptr, false);
    if (before.is_discarded() || !before.is_object()) {
        require(written == text);
        return;
    }
    const auto after = nlohmann::json::parse(written, nullptr, false);
    require(after.is_object());
    for (const auto& item : before.items()) {
        if (item.key() == kPlacementStorageKey) continue;
        const auto kept = after.find(item.key());
        require(kept != after.end() && *kept == item.value());
    }
    PlacementStore again(defaults, kPlacementStorageKey, now);
    require_same_records(store, again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_credentials(text);
    check_deployments(text);
    check_placement_file(std::string(text));
    // The same bytes as the placement records themselves, kept in the defaults file as a data value.
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped[mireva::native::kPlacementStorageKey] = {{"type", "data"}, {"base64", mireva::base64_encode(text)}};
    check_placement_file(wrapped.dump());
    return 0;
}
