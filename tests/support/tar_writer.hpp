#pragma once
// Writes tar archives byte by byte for tests: any header field, type flag or malformed value can be set,
// which no real archiver will produce on request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mireva::test {

struct TarHeader {
    std::string name;
    char type = '0';
    std::uint32_t mode = 0644;
    std::string link;
    std::string prefix;                   // ustar prefix field
    std::optional<std::uint64_t> size;    // declared size; the content's length when none
    std::optional<std::string> raw_size;  // the 12-byte size field exactly as given
    std::optional<std::string> raw_mode;  // the 8-byte mode field exactly as given
    bool gnu_magic = false;               // "ustar  " instead of "ustar\0" "00"
    bool bad_checksum = false;

    static TarHeader named(std::string path) {
        TarHeader h;
        h.name = std::move(path);
        return h;
    }
    TarHeader& with_type(char t) {
        type = t;
        return *this;
    }
    TarHeader& with_mode(std::uint32_t m) {
        mode = m;
        return *this;
    }
    TarHeader& with_link(std::string l) {
        link = std::move(l);
        return *this;
    }
    TarHeader& with_prefix(std::string p) {
        prefix = std::move(p);
        return *this;
    }
    TarHeader& with_size(std::uint64_t s) {
        size = s;
        return *this;
    }
    TarHeader& with_raw_size(std::string f) {
        raw_size = std::move(f);
        return *this;
    }
    TarHeader& with_raw_mode(std::string f) {
        raw_mode = std::move(f);
        return *this;
    }
    TarHeader& with_gnu_magic() {
        gnu_magic = true;
        return *this;
    }
    TarHeader& with_bad_checksum() {
        bad_checksum = true;
        return *this;
    }
};

class TarWriter {
public:
    TarWriter& entry(const TarHeader& header, std::string_view content = {});
    TarWriter& file(std::string name, std::string_view content, std::uint32_t mode = 0644);
    TarWriter& dir(std::string name);
    TarWriter& symlink(std::string name, std::string target);
    // A PAX extended header ("x") holding the given records (key=value, in order) for the next entry.
    TarWriter& pax(std::initializer_list<std::pair<std::string, std::string>> records);
    // GNU long name ('L') or long link ('K') record for the next entry.
    TarWriter& gnu_long(char type, std::string_view value);
    TarWriter& raw(std::string_view bytes);

    // The archive with its two zero end blocks (or without, to make a truncated one).
    std::string tar(bool end_blocks = true) const;
    std::string tar_gz(bool end_blocks = true) const;

private:
    std::string data_;
};

std::string gzip(std::string_view data);

}  // namespace mireva::test
