// libFuzzer target of the URL parser: no input may crash it, and every URL it produces must reparse to
// itself, alone and against a base; the form-encoding pair must round-trip whatever it decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_require.hpp"
#include "kernel/url.hpp"

using mireva::fuzz::require;

namespace {

void check_stable(const std::optional<mireva::Url>& url) {
    if (!url) return;
    auto again = mireva::Url::parse(url->href());
    require(again.has_value());
    require(again->href() == url->href());
    require(again->host_kind() == url->host_kind());
    require(again->port() == url->port());
    require(again->pathname() == url->pathname());
    require(again->query() == url->query());
    require(again->fragment() == url->fragment());
    require(url->origin() == again->origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    check_stable(mireva::Url::parse(input));

    static const auto special_base = mireva::Url::parse("https://user:pw@a.example:8443/b/c?d#e");
    static const auto opaque_base = mireva::Url::parse("mireva://connect/x/y?z");
    static const auto file_base = mireva::Url::parse("file:///C:/dir/file");
    check_stable(mireva::Url::parse(input, &*special_base));
    check_stable(mireva::Url::parse(input, &*opaque_base));
    check_stable(mireva::Url::parse(input, &*file_base));

    const auto pairs = mireva::form_urldecode(input);
    require(mireva::form_urldecode(mireva::form_urlencode(pairs)) == pairs);
    (void)mireva::percent_decode(input);
    return 0;
}
