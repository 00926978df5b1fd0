#pragma once
// The service describes a Fennelwick's compiled preview build in a manifest. A build is trusted only when
// the manifest names exactly the two artifact paths this client derives itself from the id, the runtime
// version and the build key, so a manifest can never point the client at another route or host.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"

namespace mireva {

struct PreviewManifest {
    std::string fennelwick_id;
    std::string status;
    std::optional<std::string> runtime_url;  // absent and null alike
    std::optional<std::string> runtime_version;
    std::optional<std::string> module_url;
    std::optional<std::string> build_key;
};

struct VerifiedManifest {
    std::string build_key;  // as the manifest wrote it (either case)
    std::string runtime_version;
    std::string runtime_path;
    std::string module_path;
};

struct PreviewAvailability {
    std::string id;
    bool launchable = false;
    std::optional<std::string> unavailable_reason;
};

inline constexpr const char* kManifestOtherFennelwickText = "The manifest belongs to a different Fennelwick";
inline constexpr const char* kManifestLegacyText =
    "This Fennelwick needs a compiled preview build before it can run on desktop.";
inline constexpr const char* kManifestBuildingText =
    "This Fennelwick is still building. Try opening it again when its build is ready.";
inline constexpr const char* kManifestNoVersionText = "This Fennelwick has no published version yet.";
inline constexpr const char* kManifestUnavailableText =
    "This Fennelwick's build is unavailable. Rebuild it in Mireva, then try again.";
inline constexpr const char* kManifestBuildKeyText = "The manifest has an invalid build key";
inline constexpr const char* kManifestRuntimeVersionText = "The manifest has an invalid runtime version";
inline constexpr const char* kManifestArtifactUrlsText = "The manifest has unexpected artifact URLs";

inline constexpr const char* kReasonCouldNotCheck = "Could not check preview";
inline constexpr const char* kReasonBuildFailed = "Preview build failed";
inline constexpr const char* kReasonNotBuilt = "Preview not built";
inline constexpr const char* kReasonBuilding = "Preview building";
inline constexpr const char* kReasonNoVersion = "No published version";
inline constexpr const char* kReasonUnavailable = "Preview unavailable";

// The service's answer body, read strictly: a repeated key, a missing `fennelwickId` or `status`, a value of
// the wrong kind or anything but white space after the object refuses the whole body; other keys are ignored.
Result<PreviewManifest> read_preview_manifest(std::string_view body);

// "/api/fennelwicks/<id>/preview-manifest"
std::string preview_manifest_path(std::string_view fennelwick_id);

Result<VerifiedManifest> verify_manifest(const PreviewManifest& manifest, std::string_view fennelwick_id);

PreviewAvailability preview_availability(std::string_view fennelwick_id, const PreviewManifest& manifest);

// {"id", "launchable", "unavailableReason"}, in that order.
nlohmann::ordered_json preview_availability_json(const PreviewAvailability& availability);

}  // namespace mireva
