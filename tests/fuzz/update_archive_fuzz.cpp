// libFuzzer target of the update archive reader: no input may crash it or make it read past an entry.
// Inputs starting with an even byte are gzip-compressed here first, so the tar parser is reached without
// the fuzzer having to produce valid deflate streams; odd ones go to the gzip reader as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include <zlib.h>

#include "fuzz_require.hpp"
#include "updater/archive_extract.hpp"
#include "updater/tar_reader.hpp"

using mireva::fuzz::require;

namespace {

std::string gzip(std::span<const std::uint8_t> data) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    require(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string compressed;
    std::span<const std::byte> input;
    if (data[0] % 2 == 0) {
        compressed = gzip({data + 1, size - 1});
        input = std::as_bytes(std::span(compressed));
    } else {
        input = std::as_bytes(std::span(data + 1, size - 1));
    }
    mireva::tar::GzipStream stream(mireva::tar::memory_source(input));
    mireva::tar::Reader reader(stream);
    mireva::tar::Entry entry;
    std::byte buffer[700];
    for (int i = 0; i < 1000 && reader.next(entry) == mireva::tar::Next::entry; ++i) {
        auto components = mireva::archive_entry_components(entry.path, "mireva-desktop", 64);
        if (components.ok()) {
            require(!components->empty() && components->size() <= 64);
            for (const auto& c : *components)
                require(!c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos);
        }
        (void)mireva::safe_archive_path(1, entry.link_name);
        std::uint64_t read = 0;
        for (;;) {
            auto n = reader.read_content(buffer);
            if (n <= 0) break;
            read += static_cast<std::uint64_t>(n);
            require(read <= entry.size);
        }
    }
    return 0;
}
