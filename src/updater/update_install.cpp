#include "updater/update_install.hpp"

#include <array>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/crypto.hpp"

extern char** environ;

namespace mireva {

namespace fs = std::filesystem;

namespace {

// Short reads and writes and interruptions are retried; false on any other error (errno kept).
bool copy_bytes(int in, int out) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Errors by which copy_file_range says it cannot copy between these two files at all (another file system
// on an old kernel, a file system without it); the bytes are then copied by hand from where it stopped.
bool copy_range_unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

bool sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A folder or file made durable: its data, and for a folder the names in it.
bool sync_path(const fs::path& path, bool folder, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return (error = errno, false);
    const bool synced = sync_descriptor(fd);
    if (!synced) error = errno;
    ::close(fd);
    return synced;
}

bool copy_file(const fs::path& from, const fs::path& to, mode_t mode, int& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return (error = errno, false);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        error = errno;
        ::close(in);
        return false;
    }
    // On disk before the exchange can make this copy the installed one.
    bool ok = copy_file_contents(in, out).has_value() && sync_descriptor(out);
    if (!ok) error = errno;
    ::close(in);
    if (::close(out) != 0 && ok) ok = (error = errno, false);
    return ok;
}

// Copies one tree into a folder made exclusively for it and makes all of it durable: every file when it is
// written, then every folder (the deepest first, the top last) once its names are all in it. Nothing is
// followed and no owner is copied.
bool copy_tree(const fs::path& from, const fs::path& to, int& error) {
    std::vector<fs::path> folders{to};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return (error = errno, false);
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(target.c_str(), 0777) != 0) return (error = errno, false);
            folders.push_back(target);
        } else if (S_ISLNK(st.st_mode)) {
            auto link = fs::read_symlink(it->path(), ec);
            if (ec || ::symlink(link.c_str(), target.c_str()) != 0) return (error = ec ? ec.value() : errno, false);
        } else if (S_ISREG(st.st_mode)) {
            if (!copy_file(it->path(), target, (st.st_mode & 0111) ? 0755 : 0644, error)) return false;
        } else {
            return (error = EINVAL, false);
        }
    }
    if (ec) return (error = ec.value(), false);
    struct stat staged_root {};
    if (::stat(from.c_str(), &staged_root) == 0) ::chmod(to.c_str(), staged_root.st_mode & 0777);
    // Folders were made parents first: the reverse syncs each one after every folder inside it.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (!sync_path(*folder, true, error)) return false;
    }
    return true;
}

// The two names swapped in one step. Their folder is synced too, as far as it can be: the names are right
// either way, and a copy that does not sync is no reason to leave the swap half undone.
bool exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return false;
    int ignored = 0;
    sync_path(b.parent_path(), true, ignored);
    return true;
}

// The error is captured where it happened: clean-up after a failure would otherwise overwrite errno.
std::string install_error_text(int error, const fs::path& dir, const std::string& host) {
    if (error == EPERM || error == EACCES) {
        return "Mireva cannot replace itself in " + dir.string() + ". Download the new version from https://" + host +
               ".";
    }
    return kCouldNotInstall;
}

}  // namespace

Result<void> install_staged_bundle(const InstallRequest& request) {
    const fs::path parent = request.bundle.parent_path();
    const std::string name = request.bundle.filename().string();
    auto random = random_bytes(12);
    if (parent.empty() || name.empty() || !random) return fail("Could not prepare the update.");
    const fs::path sibling =
        parent /
        ("." + name + ".update-" + hex_lower(reinterpret_cast<const std::uint8_t*>(random->data()), random->size()));

    std::error_code ignored;
    if (::mkdir(sibling.c_str(), 0700) != 0) return fail(install_error_text(errno, parent, request.update_host));
    int error = 0;
    if (!copy_tree(request.staged, sibling, error)) {
        fs::remove_all(sibling, ignored);
        return fail(install_error_text(error, parent, request.update_host));
    }

    if (auto verified = request.verify(sibling); !verified) {
        fs::remove_all(sibling, ignored);
        return verified.failure();
    }
    if (::renameat2(AT_FDCWD, sibling.c_str(), AT_FDCWD, request.bundle.c_str(), RENAME_EXCHANGE) != 0) {
        error = errno;
        fs::remove_all(sibling, ignored);
        return fail(install_error_text(error, parent, request.update_host));
    }
    // The old copy may go only once the exchange is on disk: a folder not synced could come back after a
    // power cut naming the old copy's place, with nothing left there.
    Result<void> installed =
        sync_path(parent, true, error) ? request.verify(request.bundle) : fail(std::string(kCouldNotInstall));
    if (!installed) {
        // The old version is at the sibling path now; put it back.
        if (!exchange(sibling, request.bundle)) {
            return fail("The update could not be verified after installing. The previous version is at " +
                        sibling.string() + ".");
        }
        fs::remove_all(sibling, ignored);
        return installed.failure();
    }
    fs::remove_all(sibling, ignored);
    return success();
}

std::optional<FileCopy> copy_file_contents(int in, int out, FileCopy first) {
    // A clone shares the blocks, where the file system can (btrfs, XFS): nothing is read or written.
    if (first == FileCopy::clone && ::ioctl(out, FICLONE, in) == 0) return FileCopy::clone;
    if (first != FileCopy::bytes) {
        for (;;) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
            if (n == 0) return FileCopy::kernel_range;
            if (n > 0) continue;
            if (errno == EINTR) continue;
            if (!copy_range_unsupported(errno)) return std::nullopt;
            break;
        }
    }
    if (!copy_bytes(in, out)) return std::nullopt;
    return FileCopy::bytes;
}

Result<void> spawn_relaunch(int pid, const fs::path& executable, const fs::path& shell) {
    // The paths travel as positional arguments, never inside the script text.
    static const char* const script = "while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done; exec \"$2\"";
    const std::string pid_text = std::to_string(pid);
    const std::string exe = executable.string();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A descriptor such as the single-instance lock must not live on in the new process.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* argv[] = {"sh", "-c", script, "mireva-relaunch", pid_text.c_str(), exe.c_str(), nullptr};
    pid_t child = 0;
    int rc = posix_spawn(&child, shell.c_str(), &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(kCouldNotInstall);
    return success();
}

}  // namespace mireva
