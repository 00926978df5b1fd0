#pragma once
// Which API requests a hosted mini-app's page may send through the proxy: only its own state and file
// routes, each with its methods, and a transaction only over its own documents.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/api_request.hpp"
#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kGuestRefusedText = "This Fennelwick is not allowed to perform that operation";
inline constexpr const char* kGuestTooLargeText = "The Fennelwick request exceeds the size limit";
inline constexpr std::size_t kGuestBodyCap = 1'048'576;

// True when an operation of the array names a mini-app other than `own_id` (a missing or null id names none).
bool operations_target_other(const nlohmann::json& operations, std::string_view own_id);
// Nothing when the request may go to the proxy for the mini-app `own_id`; otherwise the refusal text.
Result<void> check_guest_request(const ApiRequest& request, std::string_view own_id);

}  // namespace mireva
