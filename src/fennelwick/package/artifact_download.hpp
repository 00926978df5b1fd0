#pragma once
// Fetching a build's two JavaScript artifacts through the API proxy.

#include <cstdint>
#include <string>
#include <string_view>

#include "account/auth_service.hpp"
#include "api/api_request.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

inline constexpr const char* kDownloadContext = "Could not download the Fennelwick";
inline constexpr const char* kArtifactSizeText = "The Fennelwick artifact is empty or exceeds the download limit";
inline constexpr const char* kArtifactNotJavaScriptText = "The Fennelwick server did not return JavaScript";

ApiRequest api_get_request(std::string path);

// Nothing for a 2xx status; otherwise the context followed by " (HTTP <status>)".
Result<void> check_http_status(const ApiResponse& response, std::string_view context);

// The body of an artifact answer: 2xx, 1 byte to 32 MiB, served as JavaScript.
Result<std::string> accept_artifact(ApiResponse response);

// The artifact at an API path, fetched with the account's token for the given session epoch.
rt::Task<Result<std::string>> download_artifact(AuthService& auth, std::string path, std::uint64_t session_epoch);

}  // namespace mireva
