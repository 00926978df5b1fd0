#pragma once
// Small files for tests: written whole with the mode an application folder gives them, read back whole.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mireva::test {

inline void write_test_file(const std::filesystem::path& path, const std::string& data, bool exec = false) {
    std::ofstream(path, std::ios::binary) << data;
    std::filesystem::permissions(path, exec ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

inline std::string read_test_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mireva::test
