// Serving the shell page and its entry script from the embedded table, where every request decompresses
// its record again, against serving the same files read from disk (the page cache keeps them warm, which
// is the kindest case for the disk). Both sides compose the page's policy header the same way.
//
// Target: the table at most 1.2 times the disk's time. Prints the medians and the ratio.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/embedded_assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::string bytes;
    if (::fstat(fd, &info) == 0) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

struct Served {
    std::size_t bytes = 0;
    std::size_t header = 0;
};

Served serve_from_table() {
    const auto page = mireva::resolve_embedded_asset("/index.html");
    const auto script = mireva::resolve_embedded_asset("/main.js");
    return {page->body.size() + script->body.size(),
            page->content_security_policy->size() + script->content_type.size()};
}

Served serve_from_disk() {
    std::string page = read_file(MIREVA_WEB_DIST "/index.html");
    const std::string policy =
        mireva::page_content_security_policy(mireva::embedded_asset_table(), "/index.html", page);
    const std::string script = read_file(MIREVA_WEB_DIST "/main.js");
    const std::string_view type = mireva::asset_content_type("/main.js");
    return {page.size() + script.size(), policy.size() + type.size()};
}

// Median time of one serve, over `samples` batches of `batch` serves.
template <class Serve>
double median_microseconds(Serve serve, int samples, int batch, std::size_t& sink) {
    std::vector<double> times;
    for (int s = 0; s < samples; ++s) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) sink += serve().bytes;
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        times.push_back(took.count() / batch);
    }
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    if (!mireva::resolve_embedded_asset("/main.js") || mireva::resolve_embedded_asset("/main.js")->path != "/main.js" ||
        read_file(MIREVA_WEB_DIST "/main.js").empty()) {
        std::fprintf(stderr, "bench_assets: %s/main.js is missing from the table or the disk\n", MIREVA_WEB_DIST);
        return 1;
    }
    const Served table = serve_from_table();
    const Served disk = serve_from_disk();
    if (table.bytes != disk.bytes || table.header != disk.header) {
        std::fprintf(stderr,
                     "bench_assets: the table and the disk serve different bytes; rebuild after the web build\n");
        return 1;
    }

    std::size_t sink = 0;
    median_microseconds(serve_from_table, 5, 20, sink);  // warm caches and the allocator
    median_microseconds(serve_from_disk, 5, 20, sink);
    const double from_table = median_microseconds(serve_from_table, 41, 50, sink);
    const double from_disk = median_microseconds(serve_from_disk, 41, 50, sink);

    std::size_t compressed = 0;
    for (const auto& record : mireva::embedded_asset_table().records)
        if (record.path == "/index.html" || record.path == "/main.js") compressed += record.compressed.size();
    std::printf("served per request: index.html + main.js, %zu bytes (%zu compressed)\n", table.bytes, compressed);
    std::printf("embedded table (decompressed per request): %10.1f us\n", from_table);
    std::printf("disk (read per request):                   %10.1f us\n", from_disk);
    std::printf("decompression rate: %.0f MB/s\n", static_cast<double>(table.bytes) / from_table);
    std::printf("ratio table / disk: %.2f (target at most 1.20)%s\n", from_table / from_disk,
                from_table / from_disk <= 1.2 ? "" : "  ABOVE TARGET");
    return sink == 0 ? 1 : 0;
}
