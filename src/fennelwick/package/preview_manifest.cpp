/*
 * Reads the preview manifest's JSON and checks it against the Fennelwick it was asked for. The
 * result is either a verified build key, runtime version and two artifact paths, or a reason the
 * build cannot launch. verify_manifest is the one gate: preview_availability calls it again and
 * maps the status to a reason only when it fails. preview_availability_json renders that result
 * with its keys in a fixed order.
 */
#include "fennelwick/package/preview_manifest.hpp"

#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/path_text.hpp"

namespace mireva {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The key must be exactly 64 hex digits, upper or lower case. A 63-character key, or one holding
// 'g', is refused.
bool is_build_key(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

}  // namespace

Result<PreviewManifest> read_preview_manifest(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return parsed.failure();
    if (!parsed->is_object()) return fail("the manifest is not an object");
    PreviewManifest manifest;
    // All six reads happen before a single ok() check, so any bad field gives the same message.
    // Keys the manifest has beyond these are ignored.
    json::FieldReader in(*parsed, json::UnknownKeys::ignore);
    in.text("fennelwickId", manifest.fennelwick_id);
    in.text("status", manifest.status);
    in.optional_text("runtimeUrl", manifest.runtime_url);
    in.optional_text("runtimeVersion", manifest.runtime_version);
    in.optional_text("moduleUrl", manifest.module_url);
    in.optional_text("buildKey", manifest.build_key);
    if (!in.ok()) return fail("a manifest field is missing or of the wrong kind");
    return manifest;
}

std::string preview_manifest_path(std::string_view fennelwick_id) {
    return "/api/fennelwicks/" + std::string(fennelwick_id) + "/preview-manifest";
}

Result<VerifiedManifest> verify_manifest(const PreviewManifest& manifest, std::string_view fennelwick_id) {
    // The id is compared first, so a manifest for another Fennelwick is refused whatever its
    // status says.
    if (manifest.fennelwick_id != fennelwick_id) return fail(kManifestOtherFennelwickText);
    const std::string& status = manifest.status;
    if (status != "ready") {
        if (status == "legacy") return fail(kManifestLegacyText);
        if (status == "pending" || status == "building" || status == "awaiting_build")
            return fail(kManifestBuildingText);
        if (status == "no_version") return fail(kManifestNoVersionText);
        // Any other status, including "error", gets the general unavailable text.
        return fail(kManifestUnavailableText);
    }
    if (!manifest.build_key || !is_build_key(*manifest.build_key)) return fail(kManifestBuildKeyText);
    if (!manifest.runtime_version || !is_path_id(*manifest.runtime_version)) return fail(kManifestRuntimeVersionText);
    const std::string base = "/api/fennelwicks/" + std::string(fennelwick_id);
    // Both paths are rebuilt from the checked values instead of taken from the manifest. For
    // example, id X and runtime version V give "/api/fennelwicks/X/preview-runtime/V".
    VerifiedManifest verified{*manifest.build_key, *manifest.runtime_version,
                              base + "/preview-runtime/" + *manifest.runtime_version,
                              base + "/preview-artifacts/" + *manifest.build_key + "/user.mjs"};
    // An absent URL is an empty optional, which never equals a path, so it fails here too.
    if (manifest.runtime_url != verified.runtime_path || manifest.module_url != verified.module_path) {
        return fail(kManifestArtifactUrlsText);
    }
    return verified;
}

PreviewAvailability preview_availability(std::string_view fennelwick_id, const PreviewManifest& manifest) {
    PreviewAvailability availability{std::string(fennelwick_id), false, std::nullopt};
    if (verify_manifest(manifest, fennelwick_id).ok()) {
        availability.launchable = true;
        return availability;
    }
    const std::string& status = manifest.status;
    const char* reason = kReasonUnavailable;
    // Unlike verify_manifest, "awaiting_build" maps to not-built here and "error" has its own
    // reason. A "ready" manifest that failed a later check keeps the default unavailable reason.
    if (manifest.fennelwick_id != fennelwick_id) {
        reason = kReasonUnavailable;
    } else if (status == "error") {
        reason = kReasonBuildFailed;
    } else if (status == "legacy" || status == "awaiting_build") {
        reason = kReasonNotBuilt;
    } else if (status == "pending" || status == "building") {
        reason = kReasonBuilding;
    } else if (status == "no_version") {
        reason = kReasonNoVersion;
    }
    availability.unavailable_reason = reason;
    return availability;
}

nlohmann::ordered_json preview_availability_json(const PreviewAvailability& availability) {
    nlohmann::ordered_json out;
    out["id"] = availability.id;
    out["launchable"] = availability.launchable;
    // An absent reason is written as JSON null, so the key is always present.
    out["unavailableReason"] = availability.unavailable_reason
                                   ? nlohmann::ordered_json(*availability.unavailable_reason)
                                   : nlohmann::ordered_json(nullptr);
    return out;
}

}  // namespace mireva
