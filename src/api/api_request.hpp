#pragma once
// A proxied API call of a page or a guest, and the answer it gets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "kernel/result.hpp"

namespace mireva {

struct ApiRequest {
    std::string method;
    std::string path;                    // "/api/..." with an optional query
    std::optional<nlohmann::json> body;  // none: no body (a missing key and JSON null alike)
};

struct ApiResponse {
    std::uint16_t status = 0;
    std::string body;          // the whole response body, valid UTF-8
    std::string content_type;  // see api_content_type
};

// Reads {"method", "path", "body"?} or the array [method, path, body]. Any other key, a missing method or
// path, or a value of the wrong kind fails with a text naming what was wrong.
Result<ApiRequest> read_api_request(const nlohmann::json& value);

// The command-argument reader of an API request; a refusal names the command, the key and what was wrong.
void read_arg(CommandArgs& in, std::string_view key, ApiRequest& out);
// The object form {"method", "path", "body"}.
nlohmann::json api_request_json(const ApiRequest& request);

// {"status", "body", "content_type"}, in that order.
nlohmann::ordered_json api_response_json(const ApiResponse& response);

// The Content-Type value unchanged when every byte is a tab or 0x20-0x7E (an empty header gives the empty
// text), "application/octet-stream" when it is missing or holds any other byte.
std::string api_content_type(const std::string* header);

}  // namespace mireva
