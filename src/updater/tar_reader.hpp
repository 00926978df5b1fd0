#pragma once
// A streaming reader for gzip-compressed tar archives (ustar, PAX extended headers, GNU long names).
// It reports each entry with its raw type flag so that the caller, not the reader, decides which kinds of
// entry are acceptable: a general-purpose library would quietly turn unknown and sparse types into regular
// files. Nothing is held in memory whole; entry content is pulled through the caller's buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mireva::tar {

// A source of the compressed archive bytes: returns the count read, 0 at the end, or -1 on a read error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::ptrdiff_t read(std::span<std::byte> out) = 0;
};

// Reads a file descriptor it owns through a fixed 32,768-byte buffer's worth of reads.
std::unique_ptr<ByteSource> file_source(int fd);
// Reads from memory (tests and the fuzz target).
std::unique_ptr<ByteSource> memory_source(std::span<const std::byte> bytes);

// Inflates gzip members one after another; anything that is not gzip is a read error.
class GzipStream {
public:
    explicit GzipStream(std::unique_ptr<ByteSource> source);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Fills `out` completely unless the stream ends first. Returns the count, or -1 on a corrupt stream or
    // a read error.
    std::ptrdiff_t read(std::span<std::byte> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

struct Entry {
    std::string path;                   // PAX path, else the GNU long name, else the ustar prefix and name
    std::string link_name;              // PAX linkpath, else the GNU long link name, else the header's 100-byte field
    char type_flag = '0';               // the raw header byte ('\0' is kept as is)
    std::uint64_t size = 0;             // bytes of content following the header (PAX size where given)
    std::optional<std::uint32_t> mode;  // none when the header's mode field is not octal
};

enum class Next { entry, end, error };

class Reader {
public:
    explicit Reader(GzipStream& stream);

    // Moves to the next entry, skipping what is left of the current one's content.
    Next next(Entry& entry);
    // Reads content of the current entry; returns the count (0 when it is exhausted) or -1 on a
    // truncated or corrupt stream.
    std::ptrdiff_t read_content(std::span<std::byte> out);

private:
    bool read_block(std::span<std::byte, 512> block);
    bool skip_rest();
    bool read_meta(std::uint64_t size, std::string& out);

    GzipStream& stream_;
    std::uint64_t remaining_ = 0;  // content bytes of the current entry not read yet
    std::uint64_t padding_ = 0;    // zero bytes after it up to the block boundary
    bool done_ = false;
};

// Header field helpers, exposed for tests and the fuzz target.
// Octal (leading spaces, digits, then NUL or space to the end) or GNU base-256; none when malformed.
std::optional<std::uint64_t> parse_number(std::string_view field);
// True when the header's checksum field matches its bytes (unsigned or historic signed sum).
bool checksum_matches(std::span<const std::byte, 512> block);

}  // namespace mireva::tar
