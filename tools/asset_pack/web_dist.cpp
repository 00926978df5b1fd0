/*
 * Packs the web build output and builds the whole Pack. pack_web_dist collects every regular file
 * under the folder, sorts the files by their "/"-rooted path, reads all their bytes and compresses
 * each file on its own thread. It also hashes every .js file and every inline script of each .html
 * file for the content security policy. A small HTML scanner, inline_script_contents with
 * read_start_tag, finds those inline scripts. build_pack runs the config readers, checks the
 * icons, picks the window icon and packs the web output last.
 */
#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>

#include <brotli/encode.h>

#include "asset_pack.hpp"
#include "config_reader.hpp"
#include "kernel/crypto.hpp"

namespace mireva::asset_pack {

namespace {

// These suffixes get Brotli's text mode and every other file gets generic mode; only the encoder's
// tuning differs.
bool is_text_file(std::string_view path) {
    for (std::string_view suffix : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})
        if (path.ends_with(suffix)) return true;
    return false;
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
    // The remaining length is taken from min(at, size), so an `at` past the end cannot wrap
    // around. prefix must already be lower case, since only the text side is lowered.
    if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[at + i]) != prefix[i]) return false;
    return true;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A tag name ends at white space, '/' or '>' (so "<scripts>" is not a script element).
bool ends_tag_name(std::string_view html, std::size_t at) {
    // The end of input also ends a name, so "<script" at the very end still counts as a script
    // start.
    return at >= html.size() || is_html_space(html[at]) || html[at] == '/' || html[at] == '>';
}

struct OpenTag {
    std::size_t end = std::string_view::npos;  // index after '>'
    bool has_src = false;
};

// Reads the attributes of a start tag from `at` (just after its name) to its '>', honouring quotes.
OpenTag read_start_tag(std::string_view html, std::size_t at) {
    OpenTag tag;
    std::size_t i = at;
    while (i < html.size()) {
        while (i < html.size() && (is_html_space(html[i]) || html[i] == '/')) ++i;
        // Input that ends before '>' leaves end at npos, which the caller treats as the end of
        // scanning.
        if (i >= html.size()) break;
        if (html[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        // An attribute name runs up to white space, '/', '>' or '='. It is lowered, so "SRC" and
        // "Src" also count as src.
        const std::size_t name_begin = i;
        while (i < html.size() && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
        std::string name(html.substr(name_begin, i - name_begin));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        tag.has_src = tag.has_src || name == "src";
        while (i < html.size() && is_html_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_html_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                // A quoted value jumps to its matching quote, so a '>' inside quotes does not end
                // the tag. An unclosed quote consumes the rest of the input.
                const auto close = html.find(html[i], i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !is_html_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return tag;
}

bool is_png_of_size(std::string_view bytes, std::uint32_t width, std::uint32_t height) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // Checks the eight-byte PNG signature and the IHDR chunk type at offset 12. It then reads
    // width and height as big-endian 32-bit values at offsets 16 and 20, where the PNG format
    // places them.
    if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return false;
    auto be32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return be32(16) == width && be32(20) == height;
}

}  // namespace

std::string brotli_compress(std::string_view bytes, bool text) {
    // The buffer is the encoder's bound for this input plus 16 bytes. size starts as that
    // capacity, the encoder overwrites it with the bytes written, and resize keeps exactly those.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    // Maximum quality and a 22-bit window (lgwin), as PackedAsset describes.
    const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                                          bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // The output buffer is the encoder's own worst-case bound, so the call cannot run out of room.
    if (!ok) throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

std::string script_hash_source(std::string_view bytes) {
    // The raw 32-byte digest encodes to 44 Base64 characters ending in one '=', wrapped as
    // 'sha256-…' in quotes, the CSP hash-source form.
    const auto digest = sha256(bytes);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
           "'";
}

std::vector<std::string> inline_script_contents(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        // Comments are skipped whole, so a "<script" inside one is not picked up. An unclosed
        // comment ends the scan.
        if (html.substr(i, 4) == "<!--") {
            const auto close = html.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            i = close + 3;
            continue;
        }
        // "<script" must be followed by a tag-name end, so "<scripts>" is stepped over one
        // character at a time.
        if (!starts_with_ci(html, i, "<script") || !ends_tag_name(html, i + 7)) {
            ++i;
            continue;
        }
        const OpenTag tag = read_start_tag(html, i + 7);
        if (tag.end == std::string_view::npos) break;
        // Script data runs to the first "</script" that ends a tag name, whatever it contains.
        std::size_t close = tag.end;
        // Each "</" that does not start a closing script tag is stepped over by two characters. So
        // "</div>" inside a script does not end it, but "</script>" always does, even inside a
        // JavaScript string.
        while ((close = html.find("</", close)) != std::string_view::npos &&
               !(starts_with_ci(html, close, "</script") && ends_tag_name(html, close + 8)))
            close += 2;
        // A script with no closing tag takes the rest of the document.
        const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
        const std::string_view content = html.substr(tag.end, content_end - tag.end);
        // A script with a src attribute, or with no characters at all, yields no hash. Content
        // that is only white space is kept, since it is not empty.
        if (!tag.has_src && !content.empty()) scripts.emplace_back(content);
        // Scanning resumes at the closing tag, whose '<' then fails the script test and is stepped
        // over.
        i = content_end;
    }
    return scripts;
}

Result<PackedWeb> pack_web_dist(const fs::path& dist) {
    std::error_code error;
    if (!fs::is_directory(dist, error))
        return fail("the web build output " + dist.string() +
                    " does not exist. Build the web interface first: scripts/build.sh builds it before the "
                    "application (or run `npm ci && npm run build` in web/).");
    std::vector<std::pair<std::string, fs::path>> files;
    // Directories are skipped. A nested "assets/app.js" becomes "/assets/app.js", with '/' as the
    // separator on every platform.
    for (fs::recursive_directory_iterator it(dist, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::string key = "/";
        key += it->path().lexically_relative(dist).generic_string();
        files.emplace_back(std::move(key), it->path());
    }
    if (error) return fail(dist.string() + ": cannot be read: " + error.message());
    // Sorting by path fixes the order of assets and script_hashes regardless of directory order.
    std::sort(files.begin(), files.end());
    // index.html must sit at the top of the folder; a nested one does not count.
    if (std::none_of(files.begin(), files.end(), [](const auto& file) { return file.first == "/index.html"; }))
        return fail("the web build output " + dist.string() +
                    " has no index.html. Rebuild the web interface (scripts/build.sh).");

    // All contents are read before any task starts, and the vector is not resized afterwards, so
    // the string_views handed to the tasks stay valid until get.
    std::vector<std::string> contents;
    for (const auto& [key, path] : files) {
        auto bytes = read_file_bytes(path);
        if (!bytes) return bytes.failure();
        contents.push_back(std::move(*bytes));
    }
    // Brotli at its highest quality is the slow part of the build; files compress independently.
    std::vector<std::future<std::string>> compressed;
    for (std::size_t i = 0; i < files.size(); ++i)
        compressed.push_back(std::async(std::launch::async, brotli_compress, std::string_view(contents[i]),
                                        is_text_file(files[i].first)));

    PackedWeb web;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& key = files[i].first;
        // Every .js file is hashed, whether or not a page loads it; files ending in ".mjs" are not
        // hashed.
        if (key.ends_with(".js")) web.script_hashes.push_back(script_hash_source(contents[i]));
        if (key.ends_with(".html")) {
            // operator[] creates the entry, so an .html file without inline scripts still gets an
            // empty list.
            auto& hashes = web.inline_script_hashes[key];
            for (const auto& script : inline_script_contents(contents[i])) hashes.push_back(script_hash_source(script));
        }
        // get waits for this file's task, so the assets come out in sorted order.
        web.assets.push_back({key, compressed[i].get()});
    }
    return web;
}

// Steps run in a fixed order: settings, commands, host permissions, capabilities, access list,
// icons, then web output. A config mistake is therefore reported before the web folder is read.
Result<Pack> build_pack(const fs::path& config_dir, const std::optional<fs::path>& web_dist) {
    Pack pack;
    auto settings = read_app_settings(config_dir / "app.json");
    if (!settings) return settings.failure();
    pack.settings = std::move(*settings);

    auto commands = read_command_list(config_dir / "commands.json");
    if (!commands) return commands.failure();
    auto permissions = command_permissions(*commands);
    auto host_permissions = read_host_permissions(config_dir / "host-permissions.json");
    if (!host_permissions) return host_permissions.failure();
    // Application permissions come first, so resolve_access_list, which keeps the first permission
    // for an identifier, prefers them over any host permission with the same identifier.
    permissions.insert(permissions.end(), host_permissions->begin(), host_permissions->end());
    auto capabilities = read_capabilities(config_dir / "capabilities");
    if (!capabilities) return capabilities.failure();
    auto access = resolve_access_list(*capabilities, pack.settings.enabled_capabilities, permissions);
    if (!access) return access.failure();
    pack.access = std::move(*access);

    // Icon paths are relative to config_dir, and every listed icon must be a regular file, even
    // one that is not used here.
    for (const auto& icon : pack.settings.icons) {
        std::error_code error;
        if (!fs::is_regular_file(config_dir / icon, error))
            return fail((config_dir / "app.json").string() + ": the icon " + icon + " does not exist");
    }
    // The first entry ending in ".png" becomes the window icon; later PNGs are not tried if it has
    // the wrong size.
    const auto first_png = std::find_if(pack.settings.icons.begin(), pack.settings.icons.end(),
                                        [](const std::string& icon) { return icon.ends_with(".png"); });
    if (first_png == pack.settings.icons.end())
        return fail((config_dir / "app.json").string() + ": the icon list holds no PNG for the window icon");
    auto icon = read_file_bytes(config_dir / *first_png);
    if (!icon) return icon.failure();
    if (!is_png_of_size(*icon, 32, 32))
        return fail((config_dir / *first_png).string() + ": the window icon must be a 32 x 32 PNG");
    pack.window_icon_png = std::move(*icon);

    // An explicit web_dist replaces frontendDist. Otherwise frontendDist is joined to config_dir,
    // and an absolute frontendDist replaces config_dir under path's operator/.
    auto web = pack_web_dist(web_dist ? *web_dist : config_dir / pack.settings.frontend_dist);
    if (!web) return web.failure();
    pack.web = std::move(*web);
    return pack;
}

}  // namespace mireva::asset_pack
