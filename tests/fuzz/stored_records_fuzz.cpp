// libFuzzer target of what the application reads back from disk and from the keyring: the deployments file
// and the stored credential record. No input may crash them; a record that is read is within the bounds it is
// written in and reads back the same from its own serialised form; a deployments file always loads as a list
// with the built-in deployment and a selected one among them, whatever the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "account/stored_credentials.hpp"
#include "deployments/deployments.hpp"
#include "fuzz_require.hpp"
#include "kernel/url.hpp"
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
    // One file per process, rewritten for each input: the reader takes a path, as the application gives it.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("mireva-deployments-fuzz-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    static const mireva::Url built_in = *mireva::Url::parse("https://api.example.com/");
    auto deployments = mireva::load_deployments(built_in, file);
    require(deployments != nullptr);
    const auto summaries = mireva::deployment_summaries(*deployments);
    require(summaries.is_array() && !summaries.empty());
    std::size_t selected = 0;
    bool has_built_in = false;
    for (const auto& summary : summaries) {
        if (summary.value("selected", false)) ++selected;
        if (summary.value("url", "") == built_in.href()) has_built_in = true;
    }
    require(selected == 1 && has_built_in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_credentials(text);
    check_deployments(text);
    return 0;
}
