/*
 * Builds a tar archive in memory, one 512-byte header block per entry followed by its content
 * padded to a block boundary. Every convenience method (file, dir, symlink, pax, gnu_long) fills a
 * TarHeader and goes through entry, while raw appends bytes with no framing at all. tar adds the
 * two zero end blocks on request, and tar_gz passes that result to gzip.
 */
#include "support/tar_writer.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <zlib.h>

namespace mireva::test {

namespace {

// Copies at most `length` bytes and never a terminator, so a longer value is cut off and a shorter
// one leaves the block's zeros after it.
void put(std::string& block, std::size_t offset, std::size_t length, std::string_view value) {
    std::memcpy(block.data() + offset, value.data(), std::min(length, value.size()));
}

// Writes width-1 zero-padded octal digits and a NUL, e.g. mode 0644 at width 8 gives "0000644\0".
std::string octal(std::uint64_t value, std::size_t width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    return std::string(buffer, width - 1) + '\0';
}

// Rounds up to the next multiple of 512: 700 bytes get 324 zeros, 1024 bytes get none.
void pad(std::string& data) { data.append((512 - data.size() % 512) % 512, '\0'); }

}  // namespace

TarWriter& TarWriter::entry(const TarHeader& h, std::string_view content) {
    std::string block(512, '\0');
    put(block, 0, 100, h.name);
    put(block, 100, 8, h.raw_mode ? *h.raw_mode : octal(h.mode, 8));
    put(block, 108, 8, octal(0, 8));
    put(block, 116, 8, octal(0, 8));
    put(block, 124, 12, h.raw_size ? *h.raw_size : octal(h.size.value_or(content.size()), 12));
    put(block, 136, 12, octal(0, 12));
    block[156] = h.type;
    put(block, 157, 100, h.link);
    if (h.gnu_magic) {
        put(block, 257, 8, std::string_view("ustar  \0", 8));
    } else {
        put(block, 257, 8,
            std::string_view("ustar\0"
                             "00",
                             8));
        put(block, 345, 155, h.prefix);
    }
    // The checksum is the byte sum with its own field taken as eight spaces, so the field is set
    // to spaces before the sum is made.
    put(block, 148, 8, "        ");
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    if (h.bad_checksum) sum += 1;
    // Six digits, a NUL and a space; with bad_checksum the stored value is one more than the real
    // sum.
    put(block, 148, 8, octal(sum, 7) + ' ');
    data_ += block;
    // The content is written whatever size the header declares, so a test can make the two
    // disagree.
    data_ += content;
    pad(data_);
    return *this;
}

TarWriter& TarWriter::file(std::string name, std::string_view content, std::uint32_t mode) {
    return entry(TarHeader::named(std::move(name)).with_mode(mode), content);
}

TarWriter& TarWriter::dir(std::string name) {
    return entry(TarHeader::named(std::move(name)).with_type('5').with_mode(0755));
}

TarWriter& TarWriter::symlink(std::string name, std::string target) {
    return entry(TarHeader::named(std::move(name)).with_type('2').with_mode(0777).with_link(std::move(target)));
}

TarWriter& TarWriter::pax(std::initializer_list<std::pair<std::string, std::string>> records) {
    std::string body;
    for (const auto& [key, value] : records) {
        // For "path" and "a", rest is " path=a\n" (8 bytes); the length starts at 9, and 1 digit
        // plus 8 is 9, so the record is "9 path=a\n".
        std::string rest = " " + key + "=" + value + "\n";
        // The length counts its own digits, so grow it until it is stable.
        std::size_t length = rest.size() + 1;
        while (std::to_string(length).size() + rest.size() != length) ++length;
        body += std::to_string(length) + rest;
    }
    return entry(TarHeader::named("PaxHeader").with_type('x'), body);
}

TarWriter& TarWriter::gnu_long(char type, std::string_view value) {
    // The name carries a NUL terminator of its own, which the declared size counts.
    std::string body(value);
    body += '\0';
    return entry(TarHeader::named("././@LongLink").with_type(type).with_gnu_magic(), body);
}

// Nothing is padded here, so later entries can be made to start off a block boundary.
TarWriter& TarWriter::raw(std::string_view bytes) {
    data_ += bytes;
    return *this;
}

std::string TarWriter::tar(bool end_blocks) const { return end_blocks ? data_ + std::string(1024, '\0') : data_; }

std::string TarWriter::tar_gz(bool end_blocks) const { return gzip(tar(end_blocks)); }

std::string gzip(std::string_view data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer rather than a zlib
    // one.
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // Sized from deflateBound so that a single Z_FINISH call can finish the stream; if it does
    // not, the call throws after freeing the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace mireva::test
