// libFuzzer target of the update manifest reader: no input may crash it, and whatever it accepts names the
// update host over HTTPS, a parsable version and an archive path under that version's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_require.hpp"
#include "updater/update_manifest.hpp"

using mireva::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = mireva::parse_update_manifest(body, "updates.example.test");
    if (manifest.ok()) {
        require(mireva::parse_version(manifest->version).has_value());
        require(manifest->archive_url.scheme() == "https");
        require(manifest->archive_url.host() == "updates.example.test");
        require(!manifest->archive_url.port() && !manifest->archive_url.query());
        std::string_view path = manifest->archive_url.pathname();
        require(path.starts_with("/apps/desktop/linux-x86_64/" + manifest->version + "/"));
        require(path.find("..") == std::string_view::npos);
    }
    (void)mireva::is_newer_version(body, "0.1.2");
    return 0;
}
