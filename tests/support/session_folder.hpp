#pragma once
// A fresh folder for a test program's files that its processes may still write as they end, after the test has
// removed the folder: WebKit's network process stores its cache and data when its web context goes, at a time of its
// own. Inside a desktop session (scripts/with-session.sh) the folder is made in the session's folder, which the
// session removes only once every process in it has ended, so nothing is left on the machine; elsewhere it is made
// in the system's temporary folder. The test still removes it when it is done.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace mireva::test {

// NAME is the folder's name without its unique ending ("mireva-e2e" makes mireva-e2e-XXXXXX).
inline std::filesystem::path make_session_folder(const std::string& name) {
    const char* session = std::getenv("MIREVA_SESSION_ROOT");
    const std::filesystem::path parent = session != nullptr && std::filesystem::is_directory(session)
                                             ? std::filesystem::path(session)
                                             : std::filesystem::temp_directory_path();
    std::string pattern = (parent / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("could not make a folder like " + pattern);
    return pattern;
}

}  // namespace mireva::test
