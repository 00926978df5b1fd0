#include "fennelwick/package/cached_package.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kernel/crypto.hpp"
#include "kernel/json.hpp"

namespace mireva {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when some byte of the word is below 0x20, is '"' or '\\', or has its high bit set: the bytes a
// string scan must stop at.
bool has_special_byte(std::uint64_t word) {
    const std::uint64_t control = (word - kOnes * 0x20) & ~word;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t quote_zero = (quote - kOnes) & ~quote;
    const std::uint64_t backslash_zero = (backslash - kOnes) & ~backslash;
    return ((control | quote_zero | backslash_zero) & kHighs) != 0 || (word & kHighs) != 0;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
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
    explicit RecordReader(std::string_view text)
        : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_), end_(begin_ + text.size()) {}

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
        static constexpr std::array<std::string_view, 9> kKeys = {
            "schema", "scope", "fennelwick_id", "build_key", "runtime_version", "runtime_sha256", "module_sha256",
            "runtime", "module"};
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
        return take('"') && read_string(*targets[slot]);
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

    // After the opening quote; leaves p_ after the closing one.
    bool read_string(std::string& out) {
        out.reserve(out.size() + static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - p_, 1 << 20)));
        for (;;) {
            const unsigned char* run = p_;
            while (end_ - p_ >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p_, 8);
                if (has_special_byte(word)) break;
                p_ += 8;
            }
            while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            if (p_ >= end_) return false;
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence(p_, end_);
                if (length == 0) return false;
                out.append(reinterpret_cast<const char*>(p_), length);
                p_ += length;
                continue;
            }
            ++p_;  // the backslash
            if (!read_escape(out)) return false;
        }
    }

    bool read_escape(std::string& out) {
        if (p_ >= end_) return false;
        const char c = static_cast<char>(*p_++);
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(unit));
        return true;
    }

    bool read_hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(static_cast<char>(p_[i]));
            if (digit < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 4;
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

    const unsigned char* begin_;
    const unsigned char* p_;
    const unsigned char* end_;
    UnknownKeys seen_keys_;
};

bool is_within_artifact_size(const std::string& text) { return !text.empty() && text.size() <= kArtifactCap; }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return hex_lower(digest.data(), digest.size());
}

std::optional<CachedPackage> parse_cached_package(std::string_view bytes) {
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
