#include "updater/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace mireva::tar {

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kReadBuffer = 32768;
// PAX records and GNU long names are held in memory; real ones are a few hundred bytes.
constexpr std::uint64_t kMetaLimit = 1u << 20;

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override {
        if (fd_ >= 0) ::close(fd_);
    }
    std::ptrdiff_t read(std::span<std::byte> out) override {
        for (;;) {
            ssize_t n = ::read(fd_, out.data(), out.size());
            if (n >= 0) return n;
            if (errno != EINTR) return -1;
        }
    }

private:
    int fd_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::ptrdiff_t read(std::span<std::byte> out) override {
        std::size_t n = std::min(out.size(), bytes_.size());
        std::copy_n(bytes_.begin(), n, out.begin());
        bytes_ = bytes_.subspan(n);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::span<const std::byte> bytes_;
};

std::string_view field(std::span<const std::byte, kBlock> block, std::size_t offset, std::size_t length) {
    return {reinterpret_cast<const char*>(block.data()) + offset, length};
}

// A NUL-terminated text field; a field filled to its end has no terminator.
std::string text_field(std::span<const std::byte, kBlock> block, std::size_t offset, std::size_t length) {
    std::string_view raw = field(block, offset, length);
    return std::string(raw.substr(0, raw.find('\0')));
}

bool all_zero(std::span<const std::byte, kBlock> block) {
    return std::all_of(block.begin(), block.end(), [](std::byte b) { return b == std::byte{0}; });
}

// "LEN KEY=VALUE\n" records; only path, linkpath and size matter here, and a malformed record is an error
// rather than something to guess around.
bool parse_pax(std::string_view data, std::optional<std::string>& path, std::optional<std::string>& link,
               std::optional<std::uint64_t>& size) {
    while (!data.empty()) {
        std::size_t space = data.find(' ');
        if (space == 0 || space == std::string_view::npos || space > 20) return false;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < space; ++i) {
            char c = data[i];
            if (c < '0' || c > '9') return false;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return false;
        std::string_view record = data.substr(space + 1, length - space - 2);
        data.remove_prefix(length);
        std::size_t eq = record.find('=');
        if (eq == std::string_view::npos || eq == 0) return false;
        std::string_view key = record.substr(0, eq);
        std::string_view value = record.substr(eq + 1);
        if (key == "path" || key == "linkpath") {
            // A NUL would silently shorten the name once it reaches a C call, after it was checked.
            if (value.find('\0') != std::string_view::npos) return false;
            (key == "path" ? path : link) = std::string(value);
        } else if (key == "size") {
            if (value.empty() || value.size() > 19) return false;
            std::uint64_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return false;
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            size = n;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<ByteSource> file_source(int fd) { return std::make_unique<FileSource>(fd); }

std::unique_ptr<ByteSource> memory_source(std::span<const std::byte> bytes) {
    return std::make_unique<MemorySource>(bytes);
}

struct GzipStream::State {
    std::unique_ptr<ByteSource> source;
    z_stream z{};
    bool z_ready = false;
    std::vector<std::byte> in = std::vector<std::byte>(kReadBuffer);
    bool source_done = false;
    bool in_member = false;    // inside a gzip member that has not ended yet
    bool member_done = false;  // at least one member ended with its trailer
    bool finished = false;     // the last member ended and no input follows
    bool failed = false;
};

GzipStream::GzipStream(std::unique_ptr<ByteSource> source) : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
    // 16 + MAX_WBITS: gzip framing only; a zlib or raw deflate stream is not an update archive.
    state_->z_ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
    if (!state_->z_ready) state_->failed = true;
}

GzipStream::~GzipStream() {
    if (state_->z_ready) inflateEnd(&state_->z);
}

std::ptrdiff_t GzipStream::read(std::span<std::byte> out) {
    State& s = *state_;
    if (s.failed) return -1;
    std::size_t produced = 0;
    while (produced < out.size() && !s.finished) {
        if (s.z.avail_in == 0 && !s.source_done) {
            std::ptrdiff_t n = s.source->read(s.in);
            if (n < 0) {
                s.failed = true;
                return -1;
            }
            if (n == 0) {
                s.source_done = true;
            } else {
                s.z.next_in = reinterpret_cast<Bytef*>(s.in.data());
                s.z.avail_in = static_cast<uInt>(n);
            }
        }
        if (s.z.avail_in == 0 && s.source_done) {
            // Input ended inside a member (or before any member): a truncated or empty file.
            if (s.in_member || !s.member_done) {
                s.failed = true;
                return -1;
            }
            s.finished = true;
            break;
        }
        s.z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        s.z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
        uInt before = s.z.avail_out;
        s.in_member = true;
        int rc = inflate(&s.z, Z_NO_FLUSH);
        produced += before - s.z.avail_out;
        if (rc == Z_STREAM_END) {
            s.in_member = false;
            s.member_done = true;
            // Another member may follow (concatenated gzip files form one stream).
            if (inflateReset(&s.z) != Z_OK) {
                s.failed = true;
                return -1;
            }
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            s.failed = true;
            return -1;
        }
    }
    return static_cast<std::ptrdiff_t>(produced);
}

std::optional<std::uint64_t> parse_number(std::string_view f) {
    if (f.empty()) return std::nullopt;
    auto first = static_cast<unsigned char>(f[0]);
    if (first & 0x80) {
        // GNU base-256: a leading 0x80 marks a positive big-endian number in the remaining bits.
        if (first != 0x80) return std::nullopt;
        std::uint64_t n = 0;
        for (std::size_t i = 1; i < f.size(); ++i) {
            if (n >> 56) return std::nullopt;
            n = (n << 8) | static_cast<unsigned char>(f[i]);
        }
        return n;
    }
    std::size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    std::size_t digits_start = i;
    std::uint64_t n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '7') {
        if (n >> 61) return std::nullopt;
        n = n * 8 + static_cast<std::uint64_t>(f[i] - '0');
        ++i;
    }
    if (i == digits_start) return std::nullopt;
    for (; i < f.size(); ++i) {
        if (f[i] != '\0' && f[i] != ' ') return std::nullopt;
    }
    return n;
}

bool checksum_matches(std::span<const std::byte, 512> block) {
    auto stored = parse_number(field(block, 148, 8));
    if (!stored) return false;
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        bool in_field = i >= 148 && i < 156;
        auto u = in_field ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(block[i]);
        unsigned_sum += u;
        signed_sum += in_field ? ' ' : static_cast<signed char>(u);
    }
    return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

Reader::Reader(GzipStream& stream) : stream_(stream) {}

bool Reader::read_block(std::span<std::byte, 512> block) {
    return stream_.read(block) == static_cast<std::ptrdiff_t>(kBlock);
}

bool Reader::skip_rest() {
    std::array<std::byte, kBlock> scratch;
    std::uint64_t left = remaining_ + padding_;
    while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size()));
        if (stream_.read(std::span(scratch.data(), n)) != static_cast<std::ptrdiff_t>(n)) return false;
        left -= n;
    }
    remaining_ = padding_ = 0;
    return true;
}

bool Reader::read_meta(std::uint64_t size, std::string& out) {
    if (size > kMetaLimit) return false;
    std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
    out.assign(static_cast<std::size_t>(padded), '\0');
    if (stream_.read(std::as_writable_bytes(std::span(out))) != static_cast<std::ptrdiff_t>(padded)) return false;
    out.resize(static_cast<std::size_t>(size));
    return true;
}

Next Reader::next(Entry& entry) {
    if (done_) return Next::end;
    if (!skip_rest()) return Next::error;
    std::optional<std::string> pax_path, pax_link, gnu_path, gnu_link;
    std::optional<std::uint64_t> pax_size;
    std::array<std::byte, kBlock> block;
    for (;;) {
        if (!read_block(block)) return Next::error;
        if (all_zero(block)) {
            // The end-of-archive marker; a pending extended header with no entry after it is malformed.
            if (pax_path || pax_link || gnu_path || gnu_link || pax_size) return Next::error;
            done_ = true;
            return Next::end;
        }
        if (!checksum_matches(block)) return Next::error;
        auto size = parse_number(field(block, 124, 12));
        if (!size) return Next::error;
        char type = static_cast<char>(block[156]);
        if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
            std::string data;
            if (!read_meta(*size, data)) return Next::error;
            if (type == 'x') {
                if (!parse_pax(data, pax_path, pax_link, pax_size)) return Next::error;
            } else if (type == 'L' || type == 'K') {
                (type == 'L' ? gnu_path : gnu_link) = data.substr(0, data.find('\0'));
            }
            // Global headers ('g') describe defaults for the whole archive; none of them is used.
            continue;
        }
        entry = Entry{};
        entry.type_flag = type;
        entry.mode = parse_number(field(block, 100, 8));
        if (pax_size) size = pax_size;
        entry.size = *size;
        std::string_view magic = field(block, 257, 6);
        std::string name = text_field(block, 0, 100);
        // POSIX ustar splits long names into a prefix and a name; the GNU header keeps other data there.
        if (magic == std::string_view("ustar\0", 6)) {
            std::string prefix = text_field(block, 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        entry.path = pax_path ? *pax_path : gnu_path ? *gnu_path : name;
        entry.link_name = pax_link ? *pax_link : gnu_link ? *gnu_link : text_field(block, 157, 100);
        // Directories, links and special files carry no content whatever size they declare (GNU tar
        // writes a size for some of them); only these types have data that follows the header.
        bool has_content = type == '0' || type == '\0' || type == '7' || type == 'S' ||
                           !(type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6');
        remaining_ = has_content ? entry.size : 0;
        padding_ = (kBlock - remaining_ % kBlock) % kBlock;
        return Next::entry;
    }
}

std::ptrdiff_t Reader::read_content(std::span<std::byte> out) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, out.size()));
    if (n == 0) return 0;
    std::ptrdiff_t got = stream_.read(out.first(n));
    if (got != static_cast<std::ptrdiff_t>(n)) return -1;
    remaining_ -= n;
    return got;
}

}  // namespace mireva::tar
