#include "kernel/json.hpp"

#include <cmath>
#include <vector>

namespace mireva::json {
namespace {

enum class Duplicates { refuse, keep_last };

// Builds the value from nlohmann's event parser so that repeated keys, nesting and number kinds are seen
// as they are written (its own DOM parser keeps the last of two keys without a word).
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(Duplicates duplicates, std::size_t max_depth) : duplicates_(duplicates), max_depth_(max_depth) {}

    bool null() { return put(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return put(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) {
        // Only "-0" reaches here as zero (other non-negative integers arrive as unsigned); it keeps its sign
        // as a floating-point number, so it never reads as the unsigned 0.
        if (value == 0) return put(Json(-0.0)) != nullptr;
        return put(Json(value)) != nullptr;
    }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t& text) {
        if (!std::isfinite(value)) return refuse("number out of range: " + text);
        return put(Json(value)) != nullptr;
    }
    bool string(string_t& value) { return put(Json(std::move(value))) != nullptr; }
    bool binary(binary_t&) { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = stack_.back();
        if (duplicates_ == Duplicates::refuse && frame.container->contains(name)) {
            return refuse("duplicate key \"" + name + "\"");
        }
        frame.key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }

private:
    struct Frame {
        Json* container;
        std::string key;
    };

    Json* put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.container->is_array()) {
            frame.container->push_back(std::move(value));
            return &frame.container->back();
        }
        Json& slot = (*frame.container)[frame.key];
        slot = std::move(value);
        return &slot;
    }

    bool open(Json empty) {
        if (stack_.size() >= max_depth_) return refuse("nesting deeper than " + std::to_string(max_depth_));
        Json* container = put(std::move(empty));
        stack_.push_back(Frame{container, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    bool refuse(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    Duplicates duplicates_;
    std::size_t max_depth_;
    Json root_;
    std::vector<Frame> stack_;
    std::string error_;
};

Result<Json> read(std::string_view text, ReadLimits limits, Duplicates duplicates) {
    if (text.size() > limits.max_bytes) {
        return fail("JSON text longer than " + std::to_string(limits.max_bytes) + " bytes");
    }
    // nlohmann skips a leading byte-order mark on its own; JSON on the wire must not carry one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("JSON text starts with a byte-order mark");
    // nlohmann's lexer takes a NUL byte for the end of the input, which would let anything follow it. No
    // valid JSON text holds one (not even inside a string, where it must be escaped).
    if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte");

    Builder builder(duplicates, limits.max_depth);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!ok) return fail("invalid JSON: " + (builder.error().empty() ? std::string("parse error") : builder.error()));
    return builder.take();
}

}  // namespace

Result<Json> parse_strict(std::string_view text, ReadLimits limits) { return read(text, limits, Duplicates::refuse); }

Result<Json> parse_lenient(std::string_view text, ReadLimits limits) {
    return read(text, limits, Duplicates::keep_last);
}

std::optional<std::uint64_t> as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A value built in code from a signed integer is still an integer when it is not negative.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_compact(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace mireva::json
