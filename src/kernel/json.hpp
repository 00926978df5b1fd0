#pragma once
// Outside JSON is read strictly: a key given twice, a byte-order mark, anything but white space after the
// value, invalid UTF-8, too many bytes or too deep a nesting is refused. Numbers keep their kind, so an
// unsigned integer is never read through a double.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kernel/result.hpp"

namespace mireva::json {

using Json = nlohmann::json;
// Records whose key order is part of their format are written with this type.
using OrderedJson = nlohmann::ordered_json;

struct ReadLimits {
    std::size_t max_bytes = 64u * 1024u * 1024u;
    std::size_t max_depth = 64;
};

// Reads exactly one JSON value. The failure text names what was wrong (not user-facing; callers map it).
Result<Json> parse_strict(std::string_view text, ReadLimits limits = {});

// Reads one JSON value the lenient way (a repeated key keeps its last value), still refusing a byte-order
// mark, trailing data and invalid UTF-8.
Result<Json> parse_lenient(std::string_view text, ReadLimits limits = {});

// An unsigned 64-bit integer exactly as written: -1, 1.5, 1e3, 18446744073709551616 and "1" are not one.
std::optional<std::uint64_t> as_u64(const Json& value);

// Compact text (no white space between tokens), UTF-8 written as it is.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

}  // namespace mireva::json
