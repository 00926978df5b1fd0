#pragma once
// Which API routes the pages may reach through the proxy, and which belong to the native account service.

#include <string_view>

namespace mireva {

// "/api/auth", "/api/app/oauth" and "/api/mcp/oauth" with anything below them, and exactly
// "/api/workspace/switch" and "/api/workspace/invitations/accept". The account service reaches its own
// endpoints directly; a page never does.
bool is_native_account_route(std::string_view path);

// The desktop route list of cloud_request: the method (byte for byte) and the path's segments must match a
// row; "<id>" is 1 to 128 bytes of ASCII letters, digits, '_' and '-'. The query never takes part.
bool is_desktop_route(std::string_view method, std::string_view path);

// The chat-file asset path of cloud_asset: "/api/llm/v2/chat/files/<id>/download" or ".../preview". Answers
// the id, or an empty view when the path is not an asset path.
std::string_view asset_path_file_id(std::string_view path);

}  // namespace mireva
