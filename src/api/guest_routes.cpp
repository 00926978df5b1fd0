/*
 * Filters the API requests a hosted mini-app sends before they reach the proxy.
 * check_guest_request first refuses malformed paths and bad or oversized bodies. It then strips
 * the query and refuses encoded or ambiguous routes. Next, route_allowed accepts only the
 * mini-app's own state and file routes, each with its listed methods. The shared transaction route
 * also needs a body whose operations all stay within the mini-app's own id, checked by
 * transaction_body_allowed with operations_target_other.
 */
#include "api/guest_routes.hpp"

#include <optional>
#include <string>

#include "kernel/path_text.hpp"

namespace mireva {
namespace {

// The route part split after "/api/"; {own} must be the id exactly.
bool route_allowed(std::string_view method, std::string_view route, std::string_view own) {
    // substr(5) drops "/api/", which check_guest_request has already required;
    // "/api/fennelwick-state/abc/user" splits into "fennelwick-state", "abc", "user".
    auto s = split_path_segments(route.substr(5));
    const auto n = s.size();
    // The transaction route carries no id in its path, so its body is checked separately by the
    // caller.
    if (n == 2 && s[0] == "fennelwick-state" && s[1] == "transaction") return method == "POST";
    if (n == 3 && s[0] == "fennelwick-files" && s[1] == own) {
        return method == "POST" && (s[2] == "url" || s[2] == "upload");
    }
    // Every remaining route needs the mini-app's own id as its second segment and at least three
    // segments.
    if (n < 3 || s[0] != "fennelwick-state" || s[1] != own) return false;
    if (n == 3) {
        if (s[2] == "user") return method == "GET";
        return method == "POST" && (s[2] == "query" || s[2] == "mutation" || s[2] == "aggregate");
    }
    // The longer forms need path ids for the collection segment and, in the five-segment form, the
    // document segment.
    if (n == 4 && is_path_id(s[2]) && s[3] == "documents") return method == "GET" || method == "POST";
    if (n == 5 && is_path_id(s[2]) && s[3] == "documents" && is_path_id(s[4])) {
        return method == "GET" || method == "PUT" || method == "PATCH" || method == "DELETE";
    }
    return false;
}

bool transaction_body_allowed(const std::optional<nlohmann::json>& body, std::string_view own) {
    // A missing, null or non-object body refuses the transaction.
    if (!body || body->is_null() || !body->is_object()) return false;
    auto operations = body->find("operations");
    if (operations == body->end() || !operations->is_array()) return false;
    auto source = body->find("sourceFennelwickId");
    if (source == body->end() || !source->is_string() || source->get_ref<const std::string&>() != own) return false;
    // Between 1 and 50 operations, inclusive.
    if (operations->empty() || operations->size() > 50) return false;
    return !operations_target_other(*operations, own);
}

}  // namespace

bool operations_target_other(const nlohmann::json& operations, std::string_view own_id) {
    if (!operations.is_array()) return false;
    for (const auto& operation : operations) {
        // Non-object operations and operations without an id are skipped, so they target nobody.
        if (!operation.is_object()) continue;
        auto target = operation.find("fennelwickId");
        if (target == operation.end() || target->is_null()) continue;
        // A non-text id, such as a number, counts as naming another mini-app.
        if (!target->is_string() || target->get_ref<const std::string&>() != own_id) return true;
    }
    return false;
}

Result<void> check_guest_request(const ApiRequest& request, std::string_view own_id) {
    const std::string& path = request.path;
    // The 5-byte minimum is "/api/" itself.
    if (path.size() < 5 || path.size() > 16'384 || !path.starts_with("/api/")) return fail(kGuestRefusedText);
    for (unsigned char c : path) {
        // Control bytes, DEL and backslash anywhere in the path, query included, refuse the
        // request.
        if (c <= 0x1F || c == 0x7F || c == '\\') return fail(kGuestRefusedText);
    }
    if (request.body && !request.body->is_null()) {
        std::string written;
        try {
            // dump throws on invalid UTF-8 inside strings, and that is refused like a bad path.
            written = request.body->dump();
        } catch (const nlohmann::json::exception&) {
            return fail(kGuestRefusedText);
        }
        // The cap applies to the compact dump, so a body of exactly 1,048,576 bytes passes.
        if (written.size() > kGuestBodyCap) return fail(kGuestTooLargeText);
    }
    const std::string_view route = std::string_view(path).substr(0, path.find('?'));
    // Only the part before '?' is checked for percent signs, hashes, double slashes and dot
    // segments.
    if (route.find('%') != std::string_view::npos || route.find('#') != std::string_view::npos ||
        route.find("//") != std::string_view::npos || has_dot_segment(route)) {
        return fail(kGuestRefusedText);
    }
    if (!route_allowed(request.method, route, own_id)) return fail(kGuestRefusedText);
    if (route == "/api/fennelwick-state/transaction" && !transaction_body_allowed(request.body, own_id)) {
        return fail(kGuestRefusedText);
    }
    return success();
}

}  // namespace mireva
