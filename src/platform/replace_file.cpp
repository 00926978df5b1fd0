/*
 * Replaces a file by writing the bytes to a temporary file, flushing it, then renaming it over the
 * target, so the target holds either its old or its whole new content. The folder is flushed after
 * the rename so the new entry survives a power cut. Writes and flushes interrupted by a signal are
 * retried.
 */
#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace mireva {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write leaves the rest for the next pass.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

int fsync_retrying(int fd) {
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

bool replace_file(const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view bytes,
                  const std::function<void()>& before_rename) {
    std::error_code error;
    const auto folder = path.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) return false;
    }

    // O_TRUNC empties any file already at the temporary path.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes) && fsync_retrying(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // On failure the temporary file is left in place and the target is untouched.
    if (!written || !closed) return false;

    // before_rename runs once the data is on disk but before the target changes.
    if (before_rename) before_rename();
    if (std::rename(temporary.c_str(), path.c_str()) != 0) return false;

    // The file is already replaced; a folder that cannot be flushed only weakens the power-cut guarantee.
    const int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)fsync_retrying(folder_fd);
        ::close(folder_fd);
    }
    return true;
}

}  // namespace mireva
