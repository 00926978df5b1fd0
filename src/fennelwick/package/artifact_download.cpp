/*
 * Fetches an artifact by a GET through the cloud proxy under the given session epoch, then accepts
 * the answer only with a success status, a body within the artifact size cap and a JavaScript
 * content type; each failure comes back as text.
 */
#include "fennelwick/package/artifact_download.hpp"

#include "api/api_proxy.hpp"
#include "fennelwick/package/cached_package.hpp"
#include "net/http_status.hpp"

namespace mireva {

ApiRequest api_get_request(std::string path) { return ApiRequest{"GET", std::move(path), std::nullopt}; }

Result<void> check_http_status(const ApiResponse& response, std::string_view context) {
    if (net::is_success_status(response.status)) return success();
    return fail(std::string(context) + " (HTTP " + std::to_string(response.status) + ")");
}

Result<std::string> accept_artifact(ApiResponse response) {
    // Status is checked before size, so a 404 with an empty body reads "Could not download the
    // Fennelwick (HTTP 404)", not the size text.
    if (auto status = check_http_status(response, kDownloadContext); !status) return status.failure();
    if (response.body.empty() || response.body.size() > kArtifactCap) return fail(kArtifactSizeText);
    // Byte for byte, so "text/javascript; charset=utf-8" passes and "TEXT/JAVASCRIPT" does not.
    const std::string& type = response.content_type;
    if (!type.starts_with("application/javascript") && !type.starts_with("text/javascript")) {
        return fail(kArtifactNotJavaScriptText);
    }
    return std::move(response.body);
}

rt::Task<Result<std::string>> download_artifact(AuthService& auth, std::string path, std::uint64_t session_epoch) {
    auto sending = proxy_cloud_request(auth, api_get_request(std::move(path)), session_epoch);
    auto response = co_await std::move(sending);
    // A proxy failure passes through as is, without the download context.
    if (!response) co_return response.failure();
    co_return accept_artifact(std::move(response.value()));
}

}  // namespace mireva
