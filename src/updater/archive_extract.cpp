/*
 * Unpacks a gzip tar update archive into a folder it creates, making every entry through
 * descriptors opened relative to that folder. unpack_update_archive pulls entries from tar::Reader
 * one at a time. archive_entry_components turns each path into components that must begin with the
 * bundle name, open_parent walks and creates the folders above the entry without following links,
 * and write_file, make_directory or make_link makes the entry itself. ExtractLimits caps the entry
 * count, the path depth and the declared file bytes, and a final listing checks what sits at the
 * top.
 */
#include "updater/archive_extract.hpp"

#include <array>
#include <cerrno>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/replace_file.hpp"
#include "updater/tar_reader.hpp"

namespace mireva {

namespace {

constexpr std::size_t kCopyBuffer = 8192;

// Owns one descriptor and closes it when destroyed. It can be moved but not copied, so each
// descriptor has a single owner, and -1 marks an empty holder.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// O_NOFOLLOW makes the open fail when name is a symbolic link, and O_DIRECTORY makes it fail for
// anything but a folder, so a planted link cannot redirect the walk.
Fd open_dir_nofollow(int parent, const char* name) {
    return Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Walks (and makes) the entry's parent folders from the top of the unpacked folder, one component at a
// time relative to the previous one, so no component is ever resolved through a symbolic link.
Result<Fd> open_parent(int top, const std::vector<std::string>& components) {
    Fd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return fail(kArchiveLayout);
    // Every component but the last is a folder to walk, and the last is the entry's own name,
    // which the caller makes in the returned folder. For bundle/bin/app the loop makes or opens
    // bundle, then bin.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const char* name = components[i].c_str();
        if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) return fail(kArchiveLayout);
        Fd next = open_dir_nofollow(current.get(), name);
        if (!next.valid()) return fail(kArchiveLayout);
        current = std::move(next);
    }
    return current;
}

Result<void> write_file(tar::Reader& reader, const tar::Entry& entry, int parent, const std::string& name) {
    if (!entry.mode) return fail(kArchiveInvalid);
    // Only the execute bit survives: set-id bits, sticky bits and odd permissions from the archive never do.
    mode_t mode = (*entry.mode & 0111) ? 0755 : 0644;
    // O_EXCL with O_NOFOLLOW fails when anything already sits at the name, including a link or an
    // earlier entry of the same name, so one entry cannot overwrite another or write through a
    // link.
    Fd out(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) return fail(kArchiveInvalid);
    std::array<std::byte, kCopyBuffer> buffer;
    std::uint64_t copied = 0;
    // A count of zero or less means the reader had no content left or the stream ended short, so a
    // file shorter than its declared size fails instead of looping.
    while (copied < entry.size) {
        std::ptrdiff_t n = reader.read_content(buffer);
        if (n <= 0) return fail(kArchiveInvalid);
        const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        if (!write_all(out.get(), bytes)) return fail(kArchiveInvalid);
        copied += static_cast<std::uint64_t>(n);
    }
    return success();
}

Result<void> make_directory(int parent, const std::string& name) {
    // An existing name is accepted only when it is a real directory and not a link, because
    // open_parent may already have made it for an earlier entry.
    if (::mkdirat(parent, name.c_str(), 0777) == 0) return success();
    struct stat st {};
    if (errno == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return success();
    }
    return fail(kArchiveInvalid);
}

Result<void> make_link(const tar::Entry& entry, const std::vector<std::string>& components, int parent) {
    const std::string& target = entry.link_name;
    if (target.empty()) return fail(kArchiveInvalid);
    // The link's folder lies (parent components - 1) levels below the bundle folder; a link that is the
    // bundle folder itself has no such folder and is refused.
    int depth = static_cast<int>(components.size()) - 2;
    // For components bundle/lib/libx.so, depth is 1. The target ../other.so climbs from lib to the
    // bundle folder and passes, while ../../x would leave the bundle folder and fails.
    if (depth < 0 || !safe_archive_path(depth, target)) return fail(kArchiveInvalid);
    if (::symlinkat(target.c_str(), parent, components.back().c_str()) != 0) return fail(kArchiveInvalid);
    return success();
}

// Splits at every slash and keeps empty pieces, which callers skip: a/b/ gives a, b and an empty
// last piece, and an empty path gives one empty piece.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// Tracks the depth below the top, starting at start_depth. A .. taken at level 0 fails at once,
// even if later components would come back in; names count as folders without looking at the disk.
bool safe_archive_path(int start_depth, std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    long level = start_depth;
    for (std::string_view part : split(path)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (level == 0) return false;
            --level;
        } else {
            ++level;
        }
    }
    return true;
}

Result<std::vector<std::string>> archive_entry_components(std::string_view path, std::string_view bundle_name,
                                                          std::size_t max_components) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return fail(kArchiveLayout);
    std::vector<std::string> components;
    for (std::string_view part : split(path)) {
        if (part.empty() || part == ".") continue;
        // Unlike link targets, entry paths may not contain any parent component at all, not even
        // one that stays inside the tree.
        if (part == "..") return fail(kArchiveLayout);
        components.emplace_back(part);
        if (components.size() > max_components) return fail(kArchiveLayout);
    }
    if (components.empty() || components.front() != bundle_name) return fail(kArchiveLayout);
    return components;
}

Result<std::filesystem::path> unpack_update_archive(const std::filesystem::path& archive,
                                                    const std::filesystem::path& unpacked_dir,
                                                    std::string_view bundle_name, const ExtractLimits& limits) {
    if (::mkdir(unpacked_dir.c_str(), 0777) != 0) return fail(kCouldNotPrepare);
    Fd top(::open(unpacked_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.valid()) return fail(kCouldNotPrepare);

    int archive_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (archive_fd < 0) return fail(kArchiveInvalid);
    tar::GzipStream stream(tar::file_source(archive_fd));
    tar::Reader reader(stream);

    std::uint64_t entries = 0;
    std::uint64_t total = 0;
    tar::Entry entry;
    for (;;) {
        tar::Next next = reader.next(entry);
        if (next == tar::Next::error) return fail(kArchiveInvalid);
        if (next == tar::Next::end) break;
        // Checked before counting, so with max_entries at 50,000 an archive of exactly 50,000
        // entries passes and the next entry fails.
        if (entries == limits.max_entries) return fail(kArchiveInvalid);
        ++entries;

        auto components = archive_entry_components(entry.path, bundle_name, limits.max_components);
        if (!components) return components.failure();
        auto parent = open_parent(top.get(), *components);
        if (!parent) return parent.failure();
        const std::string& name = components->back();

        Result<void> made = success();
        switch (entry.type_flag) {
            case '0':
            case '\0':
                // Written as a subtraction from the remaining allowance, which never wraps because
                // total never exceeds max_total_bytes.
                if (entry.size > limits.max_total_bytes - total) {
                    // Checked before anything is copied, so an archive that only declares a huge file is
                    // refused for its size, not for the missing content.
                    return fail(kUpdateTooLarge);
                }
                total += entry.size;
                made = write_file(reader, entry, parent->get(), name);
                break;
            case '5': made = make_directory(parent->get(), name); break;
            case '2': made = make_link(entry, *components, parent->get()); break;
            default: return fail(kArchiveInvalid);
        }
        if (!made) return made.failure();
    }

    // Exactly one top-level entry, the bundle folder itself (not a file or link of that name).
    int listing = ::fcntl(top.get(), F_DUPFD_CLOEXEC, 0);
    // fdopendir takes over the duplicate on success, and closedir releases it later; on failure
    // the duplicate is closed here.
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        return fail(kArchiveLayout);
    }
    std::size_t count = 0;
    bool named = false;
    // Counts every top-level name, so an archive with no entries leaves the folder empty and fails
    // the count.
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        ++count;
        named = named || n == bundle_name;
    }
    ::closedir(dir);
    if (count != 1 || !named) return fail(kArchiveLayout);
    return unpacked_dir / std::string(bundle_name);
}

}  // namespace mireva
