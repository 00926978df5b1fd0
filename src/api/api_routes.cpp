/*
 * Decides which API paths a page may reach, using a route table and fixed prefixes.
 * is_desktop_route cuts the path at any '?', splits it into segments and compares them row by row
 * with kDesktopRoutes; a "<id>" segment accepts whatever is_path_id allows.
 * is_native_account_route matches the account prefixes only at a segment boundary.
 * asset_path_file_id pulls the id out of the single chat-file path shape.
 */
#include "api/api_routes.hpp"

#include <array>
#include <vector>

#include "kernel/path_text.hpp"

namespace mireva {
namespace {

struct DesktopRoute {
    // A row holds up to three methods, and shorter rows leave the rest as empty views, which
    // is_desktop_route skips so an empty method never matches.
    std::array<std::string_view, 3> methods;
    std::string_view pattern;
};

// Patterns are split the same way as incoming paths, so "/api/chats/<id>" gives "", "api",
// "chats", "<id>".
constexpr DesktopRoute kDesktopRoutes[] = {
    {{"GET"}, "/api/chats"},
    {{"GET"}, "/api/profile"},
    {{"GET"}, "/api/workspace"},
    {{"GET"}, "/api/subagents"},
    {{"GET"}, "/api/fennelwicks"},
    {{"POST"}, "/api/stt/transcribe"},
    {{"GET", "PATCH", "DELETE"}, "/api/chats/<id>"},
    {{"GET"}, "/api/subagents/<id>"},
    {{"GET"}, "/api/fennelwicks/starred"},
    {{"GET"}, "/api/fennelwicks/<id>"},
    {{"GET"}, "/api/documents/<id>/download"},
    {{"GET", "POST", "DELETE"}, "/api/chats/<id>/share"},
    {{"GET"}, "/api/llm/v1/models"},
    {{"GET", "POST"}, "/api/llm/v2/chat/prompt-queue"},
    {{"POST"}, "/api/llm/v2/chat/responses"},
    {{"GET", "PUT"}, "/api/llm/v2/chat/responses/<id>"},
    {{"POST", "PATCH", "DELETE"}, "/api/llm/v2/chat/prompt-queue/<id>"},
    {{"POST", "DELETE"}, "/api/llm/v2/chat/uploads/<id>"},
    {{"GET"}, "/api/llm/v2/chat/files/<id>/download"},
    {{"POST"}, "/api/llm/v2/chat/responses/<id>/compact"},
};

bool segments_match(const std::vector<std::string_view>& pattern, const std::vector<std::string_view>& path) {
    // Segment counts must be equal, so "/api/chats/x/extra" never matches "/api/chats/<id>".
    if (pattern.size() != path.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "<id>") {
            if (!is_path_id(path[i])) return false;
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_native_account_route(std::string_view path) {
    for (std::string_view prefix : {"/api/auth", "/api/app/oauth", "/api/mcp/oauth"}) {
        // The boundary check keeps "/api/authority" out, while "/api/auth" itself and
        // "/api/auth/x" both match.
        if (path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/')) {
            return true;
        }
    }
    // These two paths match only exactly, so "/api/workspace/switch/x" is not native.
    return path == "/api/workspace/switch" || path == "/api/workspace/invitations/accept";
}

bool is_desktop_route(std::string_view method, std::string_view path) {
    // When there is no '?', find gives npos and substr keeps the whole path.
    const auto query = path.find('?');
    const auto segments = split_path_segments(path.substr(0, query));
    for (const auto& route : kDesktopRoutes) {
        bool method_listed = false;
        for (auto allowed : route.methods) method_listed = method_listed || (!allowed.empty() && allowed == method);
        // A row counts only when the method is listed and every segment matches; the pattern is
        // re-split on every row of every call.
        if (method_listed && segments_match(split_path_segments(route.pattern), segments)) return true;
    }
    return false;
}

std::string_view asset_path_file_id(std::string_view path) {
    const auto segments = split_path_segments(path);
    // "", "api", "llm", "v2", "chat", "files", <id>, "download" | "preview"
    if (segments.size() != 8) return {};
    const std::array<std::string_view, 6> prefix{"", "api", "llm", "v2", "chat", "files"};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (segments[i] != prefix[i]) return {};
    }
    // For "/api/llm/v2/chat/files/abc/preview" this yields "abc"; any other last segment, or an id
    // is_path_id refuses, yields an empty view.
    if (!is_path_id(segments[6]) || (segments[7] != "download" && segments[7] != "preview")) return {};
    return segments[6];
}

}  // namespace mireva
