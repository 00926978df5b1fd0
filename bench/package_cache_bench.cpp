// Reading a cached Fennelwick package back: the cache read re-verifies the whole record on every open (the
// file read without following links, the strict parse, both SHA-256 digests recomputed). Measured against
// `sha256sum` hashing the same record file in the same run, for a realistic build (a 2 MB runtime and a
// 200 KB module) and for the largest artifact (a 32 MiB runtime).
//
// Target: the cache read and verify at most 1.1 times what sha256sum takes. Prints the medians and ratios.
// Usage: build/bench/bench_package_cache [runs, default 15]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fennelwick/package/cached_package.hpp"
#include "fennelwick/package/package_cache.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Module text the way bundlers write it: mostly ASCII code, quoted strings, a line break every so often
// (escaped in the record) and some non-ASCII text.
std::string javascript_of_size(std::size_t size) {
    static const char* lines[] = {
        "export function render(props) { return h(\"div\", { className: \"card\" }, props.title); }\n",
        "const label = \"Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\x94 caf\xC3\xA9\";\tconst path = \"a\\\\b\";\n",
        "var _0x1f = [0x12, 0x34, 0x56, 0x78]; for (let i = 0; i < _0x1f.length; i++) { total += _0x1f[i]; }\n",
    };
    std::string out;
    out.reserve(size + 128);
    for (std::size_t i = 0; out.size() < size; ++i) out += lines[i % 3];
    out.resize(size);
    // The cut may have split a character; keep the text valid UTF-8 by ending on ASCII.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80)) out.pop_back();
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double sha256sum_ms(const std::string& file) {
    const auto start = Clock::now();
    pid_t pid = 0;
    const char* argv[] = {"sha256sum", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "could not run sha256sum\n");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sha256sum failed\n");
        std::exit(2);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool measure(const std::filesystem::path& dir, const char* name, std::size_t runtime_size, std::size_t module_size,
             int runs) {
    mireva::CachedPackage package;
    package.scope = std::string(64, 'a');
    package.fennelwick_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    package.build_key = std::string(64, 'b');
    package.runtime_version = "rt-1";
    package.runtime = javascript_of_size(runtime_size);
    package.module = javascript_of_size(module_size);
    package.runtime_sha256 = mireva::sha256_hex(package.runtime);
    package.module_sha256 = mireva::sha256_hex(package.module);
    const auto path = mireva::cached_package_path(dir, package.scope, package.fennelwick_id, package.build_key);
    if (auto written = mireva::write_cached_package(path, package); !written) {
        std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
        return false;
    }
    const auto file_size = std::filesystem::file_size(path);

    std::vector<double> cache_ms, sum_ms;
    // One warm-up each, so both read from the page cache.
    (void)mireva::read_cached_package(path, package.scope, package.fennelwick_id, package.build_key, "rt-1");
    (void)sha256sum_ms(path);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto read = mireva::read_cached_package(path, package.scope, package.fennelwick_id, package.build_key, "rt-1");
        cache_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!read) {
            std::fprintf(stderr, "the record did not verify\n");
            return false;
        }
        sum_ms.push_back(sha256sum_ms(path));
    }
    const double cache = median(cache_ms);
    const double sum = median(sum_ms);
    const double ratio = cache / sum;
    std::printf("%-28s record %9zu bytes  cache read+verify %8.2f ms  sha256sum %8.2f ms  ratio %.2f  %s\n", name,
                static_cast<std::size_t>(file_size), cache, sum, ratio, ratio <= 1.1 ? "ok" : "OVER TARGET");
    return ratio <= 1.1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const auto dir = std::filesystem::temp_directory_path() / ("mireva-bench-cache-" + std::to_string(::getpid()));
    std::printf("package cache read and verify against sha256sum of the same file (target ratio <= 1.1, %d runs)\n",
                runs);
    bool ok = measure(dir, "2 MB runtime + 200 KB module", 2'000'000, 200'000, runs);
    ok = measure(dir, "32 MiB runtime + 200 KB module", mireva::kArtifactCap, 200'000, runs) && ok;
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
