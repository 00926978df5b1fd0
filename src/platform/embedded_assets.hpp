#pragma once
// The web interface, compressed into the executable at build time (tools/asset_pack), and how the
// application origin answers requests from it. Records are decompressed again for every request; nothing
// is kept in decompressed form.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mireva {

struct EmbeddedAssetRecord {
    std::string_view path;        // "/" + the file's path inside web/dist ("/index.html", "/images/mark-glow.png")
    std::string_view compressed;  // one Brotli stream
};

struct PageScriptHashes {
    std::string_view page;                     // "/index.html"
    std::span<const std::string_view> hashes;  // "'sha256-…'" per inline script of the page
};

struct EmbeddedAssetTable {
    std::span<const EmbeddedAssetRecord> records;            // sorted by path, byte order
    std::span<const std::string_view> script_hashes;         // "'sha256-…'" per .js record
    std::span<const PageScriptHashes> inline_script_hashes;  // sorted by page
    std::string_view content_security_policy;                // the main policy, as configured
};

// The table built from web/dist (generated code).
const EmbeddedAssetTable& embedded_asset_table();

// The bytes of the 32 x 32 PNG that becomes the default window icon (generated code).
std::string_view default_window_icon_png();

struct ServedAsset {
    std::string path;  // the record that answered ("/index.html" for a path that matched nothing)
    std::string content_type;
    std::optional<std::string> content_security_policy;  // only for .html records
    std::string body;
};

// Answers a request on the application origin. `request_path` is the path of the request URL; a query or
// fragment still attached is ignored. Fallbacks: the name, name + ".html", name + "/index.html", then
// "index.html", so any path yields the shell page. nullopt only when not even that decompresses.
std::optional<ServedAsset> resolve_embedded_asset(std::string_view request_path);
std::optional<ServedAsset> resolve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// Exact look-up by file name ("guest.js"), no fallback: nullopt when the record is missing or corrupt.
std::optional<std::string> asset_by_name(std::string_view name);
std::optional<std::string> asset_by_name(const EmbeddedAssetTable& table, std::string_view name);

// The Content-Security-Policy header of an HTML page: the table's policy with script-src admitting the
// table's script hashes and the page's inline-script hashes. Fills the page's nonce placeholders in `body`.
std::string page_content_security_policy(const EmbeddedAssetTable& table, std::string_view page, std::string& body);

// The content type served for a record path, by its extension.
std::string_view asset_content_type(std::string_view path);

// Placeholders a page may carry in nonce attributes; each occurrence is replaced per response by a fresh
// random number, which the policy header then admits.
inline constexpr std::string_view kScriptNoncePlaceholder = "__MIREVA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MIREVA_STYLE_NONCE__";

}  // namespace mireva
