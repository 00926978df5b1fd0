#include "updater/update_install.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/crypto.hpp"

extern char** environ;

namespace mireva {

namespace fs = std::filesystem;

namespace {

// Copies one tree into a folder made exclusively for it; nothing is followed and no owner is copied.
bool copy_tree(const fs::path& from, const fs::path& to, int& error) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return (error = errno, false);
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(target.c_str(), 0777) != 0) return (error = errno, false);
        } else if (S_ISLNK(st.st_mode)) {
            auto link = fs::read_symlink(it->path(), ec);
            if (ec || ::symlink(link.c_str(), target.c_str()) != 0) return (error = ec ? ec.value() : errno, false);
        } else if (S_ISREG(st.st_mode)) {
            int in = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (in < 0) return (error = errno, false);
            int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             (st.st_mode & 0111) ? 0755 : 0644);
            if (out < 0) {
                error = errno;
                ::close(in);
                return false;
            }
            std::array<char, 65536> buffer;
            bool ok = true;
            for (;;) {
                ssize_t n = ::read(in, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ok = n == 0;
                    break;
                }
                for (ssize_t done = 0; done < n && ok;) {
                    ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    ok = w > 0;
                    done += std::max<ssize_t>(w, 0);
                }
                if (!ok) break;
            }
            if (!ok) error = errno;
            ::close(in);
            if (::close(out) != 0 && ok) ok = (error = errno, false);
            if (!ok) return false;
        } else {
            return (error = EINVAL, false);
        }
    }
    if (ec) return (error = ec.value(), false);
    return true;
}

bool exchange(const fs::path& a, const fs::path& b, int& error) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    error = errno;
    return false;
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
    struct stat staged_root {};
    if (::stat(request.staged.c_str(), &staged_root) == 0) ::chmod(sibling.c_str(), staged_root.st_mode & 0777);

    if (auto verified = request.verify(sibling); !verified) {
        fs::remove_all(sibling, ignored);
        return verified.failure();
    }
    if (!exchange(sibling, request.bundle, error)) {
        fs::remove_all(sibling, ignored);
        return fail(install_error_text(error, parent, request.update_host));
    }
    if (auto installed = request.verify(request.bundle); !installed) {
        // The old version is at the sibling path now; put it back.
        if (!exchange(sibling, request.bundle, error)) {
            return fail("The update could not be verified after installing. The previous version is at " +
                        sibling.string() + ".");
        }
        fs::remove_all(sibling, ignored);
        return installed.failure();
    }
    fs::remove_all(sibling, ignored);
    return success();
}

Result<void> spawn_relaunch(int pid, const fs::path& executable) {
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
    int rc = posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail(kCouldNotInstall);
    return success();
}

}  // namespace mireva
