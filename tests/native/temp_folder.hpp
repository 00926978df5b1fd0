#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace mireva::native::test {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mireva-native-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// A file with its folders; mode 0755 makes it an executable program.
inline std::filesystem::path make_file(const std::filesystem::path& path, const std::string& contents = "",
                                       unsigned mode = 0644) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
    return path;
}

}  // namespace mireva::native::test
