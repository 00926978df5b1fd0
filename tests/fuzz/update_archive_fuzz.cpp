// libFuzzer target of the update archive reader and its unpacking: no input may crash them or make the reader read
// past an entry; the verdict on a link's target agrees with where the target leads written out from the link's
// folder, and no link whose target leaves the bundle folder is made, nor an archive holding one unpacked.
// Inputs starting with an even byte are gzip-compressed here first, so the tar parser is reached without
// the fuzzer having to produce valid deflate streams; odd ones go to the gzip reader as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include <zlib.h>

#include "fuzz_files.hpp"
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

constexpr std::string_view kBundle = "mireva-desktop";

// Whether a link's target, read from a folder `depth` levels below the bundle folder, leads to the bundle folder or
// below: written out from that folder and made normal, it does not begin with a step up.
bool stays_in_bundle(int depth, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
    std::filesystem::path from;
    for (int i = 0; i < depth; ++i) from /= "folder";
    const auto resolved = (from / std::string(target)).lexically_normal();
    return resolved.empty() || *resolved.begin() != "..";
}

// Unpacks the archive as the updater does and looks at every link made, wherever the unpacking stopped; true when
// it unpacked the whole archive.
bool unpack_and_check_links(std::span<const std::byte> archive) {
    const auto& scratch = mireva::fuzz::scratch_folder();
    const auto file = scratch / "update.tar.gz";
    const auto unpacked = scratch / "unpacked";
    std::error_code ec;
    std::filesystem::remove_all(unpacked, ec);
    mireva::fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    const bool whole = mireva::unpack_update_archive(file, unpacked, kBundle).ok();
    const auto bundle = unpacked / kBundle;
    for (auto it = std::filesystem::recursive_directory_iterator(unpacked, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const auto inside = it->path().lexically_relative(bundle);
        require(!inside.empty() && *inside.begin() != "..");
        const int depth = static_cast<int>(std::distance(inside.begin(), inside.end())) - 1;
        require(stays_in_bundle(depth, std::filesystem::read_symlink(it->path(), ec).string()) && !ec);
    }
    return whole;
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
    // A link the unpacking must refuse: the bundle folder itself, or one whose target leaves it.
    bool refused_link = false;
    for (int i = 0; i < 1000 && reader.next(entry) == mireva::tar::Next::entry; ++i) {
        auto components = mireva::archive_entry_components(entry.path, kBundle, 64);
        if (components.ok()) {
            require(!components->empty() && components->size() <= 64);
            for (const auto& c : *components)
                require(!c.empty() && c != "." && c != ".." && c.find('/') == std::string::npos);
        }
        for (const int depth : {0, 1, 3}) {
            require(mireva::safe_archive_path(depth, entry.link_name) == stays_in_bundle(depth, entry.link_name));
        }
        if (components.ok() && entry.type_flag == '2') {
            // The link's folder, as deep below the bundle folder as the entry's path says.
            const int depth = static_cast<int>(components->size()) - 2;
            refused_link = refused_link || depth < 0 || !mireva::safe_archive_path(depth, entry.link_name);
        }
        std::uint64_t read = 0;
        for (;;) {
            auto n = reader.read_content(buffer);
            if (n <= 0) break;
            read += static_cast<std::uint64_t>(n);
            require(read <= entry.size);
        }
    }
    const bool unpacked = unpack_and_check_links(input);
    require(!(unpacked && refused_link));
    return 0;
}
