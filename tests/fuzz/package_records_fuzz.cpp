// libFuzzer target of the two records a Fennelwick build is read from: the service's preview manifest and
// the package cache record. No input may crash either reader; the cache record's fast reader must agree
// with the strict JSON reader on every input (accept and reject alike, and the same values when accepted);
// an accepted record written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fennelwick/package/cached_package.hpp"
#include "fennelwick/package/preview_manifest.hpp"
#include "fuzz_require.hpp"
#include "kernel/json.hpp"

using mireva::fuzz::require;

namespace {

// The record read the slow, obvious way: the strict reader, then the keys and their kinds.
std::optional<mireva::CachedPackage> reference_record(std::string_view text) {
    auto parsed = mireva::json::parse_strict(text, {.max_bytes = mireva::kCacheRecordCap, .max_depth = 64});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = *parsed;
    mireva::CachedPackage package;
    auto schema = object.find("schema");
    if (schema == object.end()) return std::nullopt;
    auto number = mireva::json::as_u64(*schema);
    if (!number || *number > 0xFFFFFFFFULL) return std::nullopt;
    package.schema = static_cast<std::uint32_t>(*number);
    struct Field {
        const char* key;
        std::string* target;
    };
    const Field fields[] = {{"scope", &package.scope},
                            {"fennelwick_id", &package.fennelwick_id},
                            {"build_key", &package.build_key},
                            {"runtime_version", &package.runtime_version},
                            {"runtime_sha256", &package.runtime_sha256},
                            {"module_sha256", &package.module_sha256},
                            {"runtime", &package.runtime},
                            {"module", &package.module}};
    for (const auto& field : fields) {
        auto found = object.find(field.key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        *field.target = found->get<std::string>();
    }
    return package;
}

bool same(const mireva::CachedPackage& a, const mireva::CachedPackage& b) {
    return a.schema == b.schema && a.scope == b.scope && a.fennelwick_id == b.fennelwick_id &&
           a.build_key == b.build_key && a.runtime_version == b.runtime_version &&
           a.runtime_sha256 == b.runtime_sha256 && a.module_sha256 == b.module_sha256 && a.runtime == b.runtime &&
           a.module == b.module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto manifest = mireva::read_preview_manifest(text);
    if (manifest) {
        const std::string id = manifest->fennelwick_id;
        auto verified = mireva::verify_manifest(*manifest, id);
        auto availability = mireva::preview_availability(id, *manifest);
        require(availability.launchable == verified.ok());
        require(availability.launchable != availability.unavailable_reason.has_value());
        if (verified) {
            require(verified->runtime_path.starts_with("/api/fennelwicks/"));
            require(verified->module_path.ends_with("/user.mjs"));
            require(verified->build_key.size() == 64);
        }
    }

    auto fast = mireva::parse_cached_package(std::string(text));
    auto reference = reference_record(text);
    require(fast.has_value() == reference.has_value());
    if (fast) {
        require(same(*fast, *reference));
        auto encoded = mireva::encode_cached_package(*fast);
        require(encoded.ok());
        auto again = mireva::parse_cached_package(*encoded);
        require(again.has_value() && same(*again, *fast));
        (void)mireva::cached_package_matches(*fast, fast->scope, fast->fennelwick_id, fast->build_key,
                                             fast->runtime_version);
    }
    return 0;
}
