/*
 * Converts API requests between JSON and ApiRequest, and turns proxied answers back into JSON.
 * read_api_request accepts either the three-element array or the keyed object. read_arg wraps
 * read_api_request for the command-argument reader and notes what it read in the object form that
 * api_request_json builds. On the answer side, api_response_json orders the fields and
 * api_content_type sanitises the header value.
 */
#include "api/api_request.hpp"

namespace mireva {
namespace {

Result<std::string> read_text(const nlohmann::json& value, const char* key) {
    // Only a JSON string passes; a number or null for method or path fails with the key named, so
    // {"method": 1} fails for `method`.
    if (!value.is_string()) return fail(std::string("the field `") + key + "` must be a text");
    return value.get<std::string>();
}

}  // namespace

Result<ApiRequest> read_api_request(const nlohmann::json& value) {
    const nlohmann::json* method = nullptr;
    const nlohmann::json* path = nullptr;
    const nlohmann::json* body = nullptr;
    if (value.is_array()) {
        // The array must have exactly three elements, so [method, path] fails even though an
        // object may leave out body.
        if (value.size() != 3) return fail("expected the array [method, path, body]");
        method = &value[0];
        path = &value[1];
        body = &value[2];
    } else if (value.is_object()) {
        // Keys are checked in document order, and an unknown key fails at once even when method
        // and path are already present.
        for (const auto& [key, field] : value.items()) {
            if (key == "method")
                method = &field;
            else if (key == "path")
                path = &field;
            else if (key == "body")
                body = &field;
            else
                return fail("unknown field `" + key + "`, expected one of `method`, `path`, `body`");
        }
        if (method == nullptr) return fail("missing field `method`");
        if (path == nullptr) return fail("missing field `path`");
    } else {
        return fail("expected an object with `method`, `path` and `body`");
    }
    // Type checks follow the shape checks, so in the array form a non-text method or path is first
    // reported here.
    auto method_text = read_text(*method, "method");
    if (!method_text) return method_text.failure();
    auto path_text = read_text(*path, "path");
    if (!path_text) return path_text.failure();
    ApiRequest request{std::move(*method_text), std::move(*path_text), std::nullopt};
    // A JSON null body and an absent body both leave body empty, so reading [m, p, null] and
    // writing it back gives body null again.
    if (body != nullptr && !body->is_null()) request.body = *body;
    return request;
}

nlohmann::ordered_json api_response_json(const ApiResponse& response) {
    nlohmann::ordered_json out;
    out["status"] = response.status;
    out["body"] = response.body;
    out["content_type"] = response.content_type;
    return out;
}

std::string api_content_type(const std::string* header) {
    if (header == nullptr) return "application/octet-stream";
    for (unsigned char c : *header) {
        // Tab is the only control byte allowed; any byte outside printable ASCII, including each
        // byte of a UTF-8 letter, replaces the whole value with the octet-stream default.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return "application/octet-stream";
    }
    return *header;
}

void read_arg(CommandArgs& in, std::string_view key, ApiRequest& out) {
    const auto* value = in.required(key);
    // A null from required leaves out untouched.
    if (value == nullptr) return;
    auto request = read_api_request(*value);
    if (!request) {
        in.refuse_type(key, "an API request (" + request.error() + ")");
        return;
    }
    out = std::move(*request);
    // The note records the object form, so an argument given as an array is noted as {method,
    // path, body}.
    in.note_read(key, api_request_json(out));
}

nlohmann::json api_request_json(const ApiRequest& request) {
    nlohmann::json out = nlohmann::json::object();
    out["method"] = request.method;
    out["path"] = request.path;
    out["body"] = request.body ? *request.body : nlohmann::json(nullptr);
    return out;
}

}  // namespace mireva
