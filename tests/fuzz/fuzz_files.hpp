#pragma once
// Readers that take a path get the input as a file, as the application gives them one: a folder per fuzzing
// process (its inputs are rewritten in place), removed when the process ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace mireva::fuzz {

// In memory where the system offers it: the writers sync what they replace, which on a disk would take most
// of each input's time.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const auto base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? std::filesystem::path("/dev/shm")
                              : std::filesystem::temp_directory_path();
        auto path = base / ("mireva-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    // Registered once the path exists, so it runs before the path itself is destroyed at exit.
    static const bool removed_at_exit = std::atexit([] {
                                            std::error_code ignored;
                                            std::filesystem::remove_all(scratch_folder(), ignored);
                                        }) == 0;
    (void)removed_at_exit;
    return folder;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mireva::fuzz
