#include "platform/embedded_assets.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <brotli/decode.h>

#include "kernel/crypto.hpp"
#include "kernel/text.hpp"
#include "kernel/url.hpp"

namespace mireva {

namespace {

// The decoder's own buffers (its ring buffer alone is megabytes for a 22-bit window) are kept per thread
// and handed out again to the next decoder of that thread: fresh memory of that size would be mapped and
// faulted in page by page for every request, which costs more than the decompression itself. Only the
// decoder's scratch memory is kept this way; no decompressed data is.
struct DecoderMemory {
    std::vector<std::pair<std::size_t, void*>> free_blocks;
    ~DecoderMemory() {
        for (auto& block : free_blocks) std::free(static_cast<char*>(block.second) - sizeof(std::max_align_t));
    }
};

thread_local DecoderMemory decoder_memory;

void* decoder_alloc(void*, std::size_t size) {
    auto& blocks = decoder_memory.free_blocks;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (it->first == size) {
            void* block = it->second;
            blocks.erase(it);
            return block;
        }
    }
    // The size travels in front of the block, so that a freed block can be offered again by its size.
    auto* raw = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (raw == nullptr) return nullptr;
    *raw = size;
    return reinterpret_cast<char*>(raw) + sizeof(std::max_align_t);
}

void decoder_free(void*, void* address) {
    if (address == nullptr) return;
    void* raw = static_cast<char*>(address) - sizeof(std::max_align_t);
    const std::size_t size = *static_cast<std::size_t*>(raw);
    auto& blocks = decoder_memory.free_blocks;
    // A handful of blocks covers one decoder's needs; anything beyond goes back to the system.
    if (blocks.size() >= 8) {
        std::free(raw);
        return;
    }
    blocks.emplace_back(size, address);
}

// One Brotli stream, whole and nothing after it. The buffer starts at the compressed size and doubles as
// needed, so a small record never costs a large allocation.
std::optional<std::string> decompress(std::string_view compressed) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(decoder_alloc, decoder_free, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out(std::max<std::size_t>(compressed.size(), 1), '\0');
    std::size_t written = 0;
    std::size_t available_in = compressed.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    for (;;) {
        std::size_t available_out = out.size() - written;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
        const auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // An error, a truncated stream (it would need more input) or bytes after its end: a corrupt record.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
    }
}

const EmbeddedAssetRecord* find_record(const EmbeddedAssetTable& table, std::string_view path) {
    const auto it =
        std::lower_bound(table.records.begin(), table.records.end(), path,
                         [](const EmbeddedAssetRecord& record, std::string_view p) { return record.path < p; });
    return it != table.records.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decompress_record(const EmbeddedAssetTable& table, std::string_view path) {
    const EmbeddedAssetRecord* record = find_record(table, path);
    if (!record) return std::nullopt;
    return decompress(record->compressed);
}

// The file name a request path asks for: without query and fragment, one trailing '/' dropped,
// percent-decoded, without its leading '/'; "" asks for the shell page.
std::string requested_name(std::string_view request_path) {
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string name = utf8_decode_lossy(percent_decode(path));
    if (name.empty()) return "index.html";
    if (name.front() == '/') name.erase(0, 1);
    return name;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

bool is_policy_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= policy.size()) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        Directive directive;
        std::size_t i = start;
        while (i < end) {
            while (i < end && is_policy_space(policy[i])) ++i;
            const std::size_t word = i;
            while (i < end && !is_policy_space(policy[i])) ++i;
            if (i == word) break;
            if (directive.name.empty())
                directive.name = policy.substr(word, i - word);
            else
                directive.sources.emplace_back(policy.substr(word, i - word));
        }
        if (!directive.name.empty()) directives.push_back(std::move(directive));
        start = end + 1;
    }
    return directives;
}

void admit_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
                   const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
    auto& sources = it->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string write_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) out += " " + source;
    }
    return out;
}

// Replaces each placeholder in the page with a fresh random number and returns the matching sources. If
// the system cannot supply randomness the placeholder stays, and the elements that carry it do not run.
std::vector<std::string> fill_nonces(std::string& body, std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = body.find(placeholder, at)) != std::string::npos) {
        const auto random = random_bytes(sizeof(std::uint64_t));
        if (!random) break;
        std::uint64_t value = 0;
        std::memcpy(&value, random->data(), sizeof value);
        const std::string number = std::to_string(value);
        body.replace(at, placeholder.size(), number);
        sources.push_back("'nonce-" + number + "'");
        at += number.size();
    }
    return sources;
}

}  // namespace

std::string page_content_security_policy(const EmbeddedAssetTable& table, std::string_view page, std::string& body) {
    auto directives = parse_policy(table.content_security_policy);
    const auto script_nonces = fill_nonces(body, kScriptNoncePlaceholder);
    const auto style_nonces = fill_nonces(body, kStyleNoncePlaceholder);
    std::vector<std::string_view> script_hashes(table.script_hashes.begin(), table.script_hashes.end());
    for (const auto& entry : table.inline_script_hashes)
        if (entry.page == page) script_hashes.insert(script_hashes.end(), entry.hashes.begin(), entry.hashes.end());
    admit_sources(directives, "script-src", script_nonces, script_hashes);
    admit_sources(directives, "style-src", style_nonces, {});
    return write_policy(directives);
}

std::string_view asset_content_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [suffix, type] : kTypes)
        if (path.ends_with(suffix)) return type;
    return "application/octet-stream";
}

std::optional<ServedAsset> resolve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
    const std::string name = requested_name(request_path);
    for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
        const std::string path = "/" + candidate;
        auto body = decompress_record(table, path);
        if (!body) continue;
        ServedAsset served{path, std::string(asset_content_type(path)), std::nullopt, std::move(*body)};
        if (path.ends_with(".html"))
            served.content_security_policy = page_content_security_policy(table, path, served.body);
        return served;
    }
    return std::nullopt;
}

std::optional<ServedAsset> resolve_embedded_asset(std::string_view request_path) {
    return resolve_embedded_asset(embedded_asset_table(), request_path);
}

std::optional<std::string> asset_by_name(const EmbeddedAssetTable& table, std::string_view name) {
    std::string path = "/";
    path.append(name);
    return decompress_record(table, path);
}

std::optional<std::string> asset_by_name(std::string_view name) { return asset_by_name(embedded_asset_table(), name); }

}  // namespace mireva
