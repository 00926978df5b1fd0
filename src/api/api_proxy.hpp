#pragma once
// The one way an API request of a page or a hosted mini-app leaves the application. The caller hands over
// method, path and an optional JSON body; the proxy resolves the path on the selected deployment, keeps the
// native account routes to itself, adds the account's bearer token (renewed once when the server answers
// 401) and gives back the final status, the body text and the content type. Redirects are returned, never
// followed, and any other status is the caller's to judge.
//
// The session epoch the caller started from is compared at every step (before and after the token work,
// before each send, as soon as an answer's head arrives, and once the body is in), so an answer that
// belongs to another account or workspace is dropped whole.

#include <cstddef>
#include <cstdint>

#include "account/auth_service.hpp"
#include "api/api_request.hpp"
#include "kernel/result.hpp"
#include "runtime/runtime.hpp"

namespace mireva {

// The serialised request body (4 MiB + 1 KiB) and the response body (32 MiB), both inclusive.
inline constexpr std::size_t kApiRequestBodyCap = 4'195'328;
inline constexpr std::size_t kApiResponseBodyCap = 33'554'432;

inline constexpr const char* kMethodNotAllowedText = "The requested HTTP method is not allowed.";
inline constexpr const char* kRequestBodyInvalidText = "The Mireva request body is invalid.";
inline constexpr const char* kRequestTooLargeText = "The Mireva request is too large.";
inline constexpr const char* kAccountChangedRetryText = "The account or workspace changed. Please retry.";
inline constexpr const char* kNativeAccountRouteText = "This route is managed by the native account service.";
inline constexpr const char* kServiceUnreachableText = "Mireva could not be reached. Check your connection and retry.";
inline constexpr const char* kResponseNotTextText = "The Mireva response is not valid text.";
// Pages rebuild the answer as a browser response, which only exists for a final status from 200 to 599.
inline constexpr const char* kResponseStatusInvalidText = "The Mireva response has an invalid status.";

// Sends the request with the account's token; at most two sends, the second only after a 401. The session
// lock is held only for the token work, never while a request is on the network. When several requests
// sent with the same token all get 401, only the first renews it; the others take the new one.
rt::Task<Result<ApiResponse>> proxy_cloud_request(AuthService& auth, ApiRequest request, std::uint64_t expected_epoch);

}  // namespace mireva
