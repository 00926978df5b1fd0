// libFuzzer target of the strict JSON reader: no input may crash it; what the strict reader accepts the
// lenient one accepts with the same value, and the compact text of a value reads back as that value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_require.hpp"
#include "kernel/json.hpp"

using mireva::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const mireva::json::ReadLimits limits{.max_bytes = 1u << 16, .max_depth = 32};

    auto strict = mireva::json::parse_strict(text, limits);
    auto lenient = mireva::json::parse_lenient(text, limits);
    if (strict.ok()) {
        require(lenient.ok());
        require(*lenient == *strict);
        const std::string compact = mireva::json::dump_compact(*strict);
        auto again = mireva::json::parse_strict(compact, {.max_bytes = 1u << 20, .max_depth = 32});
        require(again.ok());
        require(*again == *strict);
        (void)mireva::json::as_u64(*strict);
    }
    if (lenient.ok()) require(mireva::json::parse_lenient(mireva::json::dump_compact(*lenient), limits).ok());
    return 0;
}
