#include "fennelwick/package/package_cache.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fennelwick/fennelwick_ids.hpp"
#include "platform/replace_file.hpp"

namespace mireva {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int close() {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

template <class F>
int retry_interrupted(F call) {
    int result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// A record buffer is tens of megabytes of fresh memory: asking for it in large pages and filled in one
// call spares thousands of separate page faults, which cost more than reading and hashing the record.
// Both are hints; a kernel that declines them changes nothing but the speed.
void prefault(std::string& buffer) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) & ~(page - 1);
    if (end <= start) return;
    void* region = reinterpret_cast<void*>(start);
    const std::size_t length = end - start;
    (void)::madvise(region, length, MADV_HUGEPAGE);
    (void)::madvise(region, length, MADV_POPULATE_WRITE);
}

// Reads at most cap + 1 bytes, so a file that grew after its size was read is still caught.
std::optional<std::string> read_capped(int fd, std::size_t expected, std::size_t cap) {
    std::string bytes;
    bytes.reserve(std::min(expected, cap) + 1);
    if (bytes.capacity() >= (std::size_t{1} << 21)) prefault(bytes);
    bytes.resize(std::min(expected, cap) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > cap) return std::nullopt;
            bytes.resize(std::min(bytes.size() * 2, cap + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > cap) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::filesystem::path cached_package_path(const std::filesystem::path& cache_dir, std::string_view account_key,
                                          std::string_view fennelwick_id, std::string_view build_key) {
    return cache_dir / std::string(account_key) / std::string(fennelwick_id) / (std::string(build_key) + ".json");
}

std::optional<CachedPackage> read_cached_package(const std::filesystem::path& path, std::string_view account_key,
                                                 std::string_view fennelwick_id, std::string_view build_key,
                                                 std::string_view runtime_version) {
    // One open that refuses a link, then questions about the file that was opened: nothing can be swapped in
    // between a check and the read. Non-blocking, so a FIFO planted at the path cannot stall the open.
    FileDescriptor fd(
        retry_interrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid()) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > kCacheRecordCap) return std::nullopt;
    auto bytes = read_capped(fd.get(), static_cast<std::size_t>(status.st_size), kCacheRecordCap);
    if (!bytes) return std::nullopt;
    auto package = parse_cached_package(std::move(*bytes));
    if (!package || !cached_package_matches(*package, account_key, fennelwick_id, build_key, runtime_version)) {
        return std::nullopt;
    }
    return package;
}

Result<void> write_cached_package(const std::filesystem::path& path, const CachedPackage& package) {
    const std::filesystem::path directory = path.parent_path();
    if (directory.empty() || !path.has_filename()) return fail(kCachePathInvalidText);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return fail(kCacheCreateText);
    if (retry_interrupted([&] { return ::chmod(directory.c_str(), 0700); }) != 0) return fail(kCacheSecureText);
    auto token = random_token();
    if (!token) return token.failure();

    const std::filesystem::path pending = directory / ("." + *token + ".pending");
    FileDescriptor fd(retry_interrupted(
        [&] { return ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!fd.valid()) return fail(kCacheWriteText);
    auto failed = [&](const char* text) {
        fd.close();
        ::unlink(pending.c_str());
        return fail(text);
    };
    // The creation mask may take bits away, never add them; the record is the owner's alone either way.
    if (::fchmod(fd.get(), 0600) != 0) return failed(kCacheWriteText);
    auto encoded = encode_cached_package(package);
    if (!encoded || !write_all(fd.get(), *encoded)) return failed(kCacheEncodeText);
    if (retry_interrupted([&] { return ::fsync(fd.get()); }) != 0) return failed(kCacheSaveText);
    if (::rename(pending.c_str(), path.c_str()) != 0) return failed(kCacheActivateText);
    fd.close();
    // The rename itself reaches the disk only with the folder. A failure here leaves a complete record in
    // place (the old one after a crash at worst), so it is not reported.
    FileDescriptor folder(
        retry_interrupted([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.valid()) retry_interrupted([&] { return ::fsync(folder.get()); });
    return success();
}

}  // namespace mireva
