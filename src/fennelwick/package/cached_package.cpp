#include "fennelwick/package/cached_package.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kernel/json.hpp"
#include "kernel/text.hpp"

namespace mireva {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each byte a string scan must stop at: below 0x20, '"', '\\', or 0x80 and above. A flag
// may be set wrongly only above a byte that is rightly flagged, so the lowest flag is always exact.
std::uint64_t special_bytes(std::uint64_t word) {
    const std::uint64_t control = (word - kOnes * 0x20) & ~word;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t quote_zero = (quote - kOnes) & ~quote;
    const std::uint64_t backslash_zero = (backslash - kOnes) & ~backslash;
    return (control | quote_zero | backslash_zero | word) & kHighs;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the well-formed UTF-8 sequence at p (Unicode table 3-7), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    const unsigned char b0 = p[0];
    auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
    if (b0 == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return continuation(1) && continuation(2) ? 3 : 0;
    if (b0 == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (b0 == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    if (b0 == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

class RecordReader {
public:
    // The runtime text, by far the largest, is decoded in place at the start of `text` (an escape never
    // grows, and everything before it has been read already), and `text` then becomes it: a 32 MiB
    // runtime costs no second buffer.
    explicit RecordReader(std::string& text)
        : text_(text),
          begin_(reinterpret_cast<const unsigned char*>(text.data())),
          p_(begin_),
          end_(begin_ + text.size()) {}

    std::optional<CachedPackage> read() {
        CachedPackage package;
        std::array<bool, 9> seen{};
        skip_white_space();
        if (!take('{')) return std::nullopt;
        skip_white_space();
        if (peek() == '}') return std::nullopt;  // an empty object lacks every key
        std::string key;
        for (;;) {
            key.clear();
            if (!take('"') || !read_string(key)) return std::nullopt;
            skip_white_space();
            if (!take(':')) return std::nullopt;
            skip_white_space();
            const int slot = slot_of(key);
            if (slot >= 0) {
                if (seen[static_cast<std::size_t>(slot)]) return std::nullopt;
                seen[static_cast<std::size_t>(slot)] = true;
                if (!read_field(slot, package)) return std::nullopt;
            } else {
                if (!seen_keys_.insert_unknown(key)) return std::nullopt;
                if (!skip_unknown_value()) return std::nullopt;
            }
            skip_white_space();
            if (take(',')) {
                skip_white_space();
                continue;
            }
            if (take('}')) break;
            return std::nullopt;
        }
        skip_white_space();
        if (p_ != end_) return std::nullopt;
        for (bool present : seen) {
            if (!present) return std::nullopt;
        }
        text_.resize(runtime_size_);
        package.runtime = std::move(text_);
        return package;
    }

private:
    // The keys that are not the record's own, so a repeated unknown key is refused too.
    struct UnknownKeys {
        std::vector<std::string> keys;
        bool insert_unknown(const std::string& key) {
            for (const auto& known : keys) {
                if (known == key) return false;
            }
            keys.push_back(key);
            return true;
        }
    };

    static int slot_of(const std::string& key) {
        static constexpr std::array<std::string_view, 9> kKeys = {"schema",        "scope",           "fennelwick_id",
                                                                  "build_key",     "runtime_version", "runtime_sha256",
                                                                  "module_sha256", "runtime",         "module"};
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (kKeys[i] == key) return static_cast<int>(i);
        }
        return -1;
    }

    bool read_field(int slot, CachedPackage& package) {
        if (slot == 0) return read_u32(package.schema);
        std::string* targets[] = {nullptr,
                                  &package.scope,
                                  &package.fennelwick_id,
                                  &package.build_key,
                                  &package.runtime_version,
                                  &package.runtime_sha256,
                                  &package.module_sha256,
                                  &package.runtime,
                                  &package.module};
        if (!take('"')) return false;
        if (slot == 7) return read_string_in_place();
        return read_string(*targets[slot]);
    }

    int peek() const { return p_ < end_ ? *p_ : -1; }
    bool take(char c) {
        if (p_ < end_ && *p_ == static_cast<unsigned char>(c)) {
            ++p_;
            return true;
        }
        return false;
    }
    void skip_white_space() {
        while (p_ < end_ && is_white_space(static_cast<char>(*p_))) ++p_;
    }

    // An unsigned integer written as one (no sign, fraction or exponent) that fits 32 bits.
    bool read_u32(std::uint32_t& out) {
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
        std::uint64_t value = 0;
        const unsigned char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            value = value * 10 + (*p_ - '0');
            if (value > 0xFFFFFFFFULL) return false;
            ++p_;
        }
        if (*start == '0' && p_ - start > 1) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    }

    // After the opening quote; leaves p_ after the closing one. The closing quote is found first (the
    // first '"' after an even run of backslashes), so the text is decoded once into a buffer of its final
    // size at most: an escape never decodes to more bytes than it takes.
    bool read_string(std::string& out) {
        const unsigned char* close = closing_quote();
        if (close == nullptr) return false;
        const std::size_t base = out.size();
        out.resize(base + static_cast<std::size_t>(close - p_));
        const std::optional<std::size_t> size = decode(close, out.data() + base);
        if (!size) return false;
        out.resize(base + *size);
        return true;
    }

    bool read_string_in_place() {
        const unsigned char* close = closing_quote();
        if (close == nullptr) return false;
        const std::optional<std::size_t> size = decode(close, text_.data());
        if (!size) return false;
        runtime_size_ = *size;
        return true;
    }

    // The first '"' after an even run of backslashes, or nullptr.
    const unsigned char* closing_quote() const {
        const unsigned char* close = p_;
        for (;;) {
            close = static_cast<const unsigned char*>(std::memchr(close, '"', static_cast<std::size_t>(end_ - close)));
            if (close == nullptr) return nullptr;
            const unsigned char* run = close;
            while (run > p_ && run[-1] == '\\') --run;
            if (((close - run) & 1) == 0) return close;
            ++close;
        }
    }

    // Decodes the text from p_ up to `close` into `first` (which may lie at or before p_: copies move
    // forward only) and leaves p_ after the closing quote; the decoded size, or nothing when the text is
    // not a valid JSON string body.
    std::optional<std::size_t> decode(const unsigned char* close, char* const first) {
        char* dst = first;
        const unsigned char* s = p_;
        while (s < close) {
            while (close - s >= 8) {
                std::uint64_t word;
                std::memcpy(&word, s, 8);
                const std::uint64_t special = special_bytes(word);
                if (special != 0) {
                    const auto plain = static_cast<std::size_t>(__builtin_ctzll(special) / 8);
                    std::memmove(dst, s, plain);
                    dst += plain;
                    s += plain;
                    break;
                }
                std::memmove(dst, s, 8);
                dst += 8;
                s += 8;
            }
            while (s < close && *s >= 0x20 && *s < 0x80 && *s != '"' && *s != '\\') *dst++ = static_cast<char>(*s++);
            if (s >= close) break;
            const unsigned char c = *s;
            if (c < 0x20 || c == '"') return std::nullopt;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence(s, close);
                if (length == 0) return std::nullopt;
                std::memmove(dst, s, length);
                dst += length;
                s += length;
                continue;
            }
            ++s;  // the backslash
            if (!read_escape(s, close, dst)) return std::nullopt;
        }
        p_ = close + 1;
        return static_cast<std::size_t>(dst - first);
    }

    static bool read_escape(const unsigned char*& s, const unsigned char* limit, char*& dst) {
        if (s >= limit) return false;
        const char c = static_cast<char>(*s++);
        switch (c) {
            case '"': *dst++ = '"'; return true;
            case '\\': *dst++ = '\\'; return true;
            case '/': *dst++ = '/'; return true;
            case 'b': *dst++ = '\b'; return true;
            case 'f': *dst++ = '\f'; return true;
            case 'n': *dst++ = '\n'; return true;
            case 'r': *dst++ = '\r'; return true;
            case 't': *dst++ = '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!read_hex4(s, limit, unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (limit - s < 2 || s[0] != '\\' || s[1] != 'u') return false;
            s += 2;
            if (!read_hex4(s, limit, low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        std::string encoded;
        append_utf8(encoded, static_cast<char32_t>(unit));
        std::memmove(dst, encoded.data(), encoded.size());
        dst += encoded.size();
        return true;
    }

    static bool read_hex4(const unsigned char*& s, const unsigned char* limit, std::uint32_t& out) {
        if (limit - s < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(static_cast<char>(s[i]));
            if (digit < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(digit);
        }
        s += 4;
        return true;
    }

    // Finds where an ignored value ends, then has the strict reader judge exactly that span, so an ignored
    // value is held to the same rules (repeated keys, nesting, number range) as the rest of the record.
    bool skip_unknown_value() {
        const unsigned char* start = p_;
        std::string scratch;
        if (take('"')) {
            if (!read_string(scratch)) return false;
        } else if (peek() == '{' || peek() == '[') {
            std::size_t depth = 0;
            do {
                if (p_ >= end_) return false;
                const unsigned char c = *p_++;
                if (c == '"') {
                    scratch.clear();
                    if (!read_string(scratch)) return false;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    --depth;
                }
            } while (depth > 0);
        } else {
            while (p_ < end_ && !is_scalar_end(*p_)) ++p_;
        }
        const std::string_view span(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        if (span.empty()) return false;
        json::ReadLimits limits;
        limits.max_bytes = kCacheRecordCap;
        limits.max_depth = 63;  // one level is the record itself
        return json::parse_strict(span, limits).ok();
    }

    static bool is_scalar_end(unsigned char c) {
        return c == ',' || c == '}' || c == ']' || is_white_space(static_cast<char>(c));
    }

    std::string& text_;
    const unsigned char* begin_;
    const unsigned char* p_;
    const unsigned char* end_;
    std::size_t runtime_size_ = 0;
    UnknownKeys seen_keys_;
};

bool is_within_artifact_size(const std::string& text) { return !text.empty() && text.size() <= kArtifactCap; }

}  // namespace

std::string sha256_hex(std::string_view bytes) { return sha256_text_hex(bytes); }

std::optional<CachedPackage> parse_cached_package(std::string bytes) {
    if (bytes.size() > kCacheRecordCap) return std::nullopt;
    return RecordReader(bytes).read();
}

Result<std::string> encode_cached_package(const CachedPackage& package) {
    json::OrderedJson record;
    record["schema"] = package.schema;
    record["scope"] = package.scope;
    record["fennelwick_id"] = package.fennelwick_id;
    record["build_key"] = package.build_key;
    record["runtime_version"] = package.runtime_version;
    record["runtime_sha256"] = package.runtime_sha256;
    record["module_sha256"] = package.module_sha256;
    record["runtime"] = package.runtime;
    record["module"] = package.module;
    try {
        // Strict, not the replacing dump: a text changed on the way to disk would never match its digest.
        return record.dump(-1, ' ', false, json::OrderedJson::error_handler_t::strict);
    } catch (const std::exception&) {
        return fail("a text of the record is not valid UTF-8");
    }
}

bool cached_package_matches(const CachedPackage& package, std::string_view account_key, std::string_view fennelwick_id,
                            std::string_view build_key, std::string_view runtime_version) {
    return package.schema == 1 && package.scope == account_key && package.fennelwick_id == fennelwick_id &&
           package.build_key == build_key && package.runtime_version == runtime_version &&
           is_within_artifact_size(package.runtime) && is_within_artifact_size(package.module) &&
           sha256_hex(package.runtime) == package.runtime_sha256 && sha256_hex(package.module) == package.module_sha256;
}

}  // namespace mireva
