// Unpacking update archives: the accepted shapes, and a table of hostile archives that must each be
// refused with their text while nothing outside the unpacked folder changes.

#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/tar_writer.hpp"
#include "updater/archive_extract.hpp"
#include "updater/tar_reader.hpp"

namespace fs = std::filesystem;
using mireva::ExtractLimits;
using mireva::test::TarHeader;
using mireva::test::TarWriter;

namespace {

// The only top-level name an accepted archive may use; every entry must sit under it, and a
// successful unpack returns unpacked / kBundle.
constexpr const char* kBundle = "mireva-desktop";

// Reads the whole file as bytes; if the file cannot be opened, nothing is streamed and the result
// is an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes in binary and truncates any earlier content, so each unpack reads exactly the gzip bytes
// of the current case.
void write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A staging folder beside a sentinel folder and a file one level up, so that an escape is visible.
struct ArchiveFixture : ::testing::Test {
    // A fresh directory from mkdtemp for each test, holding staging, the sentinel folder and
    // outside.txt.
    fs::path root;
    fs::path staging;
    // Must not exist before an unpack, since an existing folder is refused with kCouldNotPrepare;
    // loops therefore remove it before each case.
    fs::path unpacked;
    fs::path archive;

    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    void SetUp() override {
        char pattern[] = "/tmp/mireva-archive-XXXXXX";
        root = mkdtemp(pattern);
        staging = root / "staging";
        fs::create_directory(staging);
        unpacked = staging / "unpacked";
        archive = staging / "update.tar.gz";
        fs::create_directory(root / "sentinel");
        write_file(root / "sentinel" / "keep.txt", "sentinel");
        write_file(root / "outside.txt", "outside");
    }
    // Removes the root recursively, so nothing one test writes is seen by the next.
    void TearDown() override { fs::remove_all(root); }

    // Everything under the root except the unpacked folder and the archive: name, kind and content.
    std::map<std::string, std::string> outside_snapshot() const {
        // Keyed by path relative to root, so comparing two maps catches added, removed and changed
        // entries alike.
        std::map<std::string, std::string> snapshot;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            // Skipping recursion into unpacked leaves out its contents, and continue leaves out
            // the folder itself, whether or not a case created it.
            if (it->path() == unpacked) {
                it.disable_recursion_pending();
                continue;
            }
            // The archive is rewritten before every unpack, so including it would make every
            // snapshot differ.
            if (it->path() == archive) continue;
            // symlink_status records a link by its own target text instead of following it, so a
            // planted link is seen even when it dangles.
            auto status = it->symlink_status();
            std::string value = fs::is_symlink(status)     ? "link:" + fs::read_symlink(it->path()).string()
                                : fs::is_directory(status) ? "dir"
                                                           : "file:" + read_file(it->path());
            snapshot[fs::relative(it->path(), root).string()] = value;
        }
        return snapshot;
    }

    // Default limits come from a default-constructed ExtractLimits, which a later test shows
    // allows 2 GiB in total and 64 path components.
    mireva::Result<fs::path> unpack(const std::string& gz, const ExtractLimits& limits = {}) {
        write_file(archive, gz);
        return mireva::unpack_update_archive(archive, unpacked, kBundle, limits);
    }
};

// lstat reports a link's own mode, not its target's; masking with 07777 keeps the set-id and
// sticky bits, so their absence can be checked.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    // EXPECT rather than ASSERT, so a failed lstat still returns, with the zeroed stat giving mode
    // 0.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// One archive exercises a leading ./, a repeated directory, a pax path override, a GNU long name
// (L), a ustar prefix, a pax linkpath, a GNU long link (K) and a NUL type flag.
TEST_F(ArchiveFixture, UnpacksFilesDirectoriesLinksAndLongNamesWithNormalisedModes) {
    // A 120-character component cannot fit the 100-byte name field, so entries under it need an
    // extension header.
    const std::string long_dir = std::string(kBundle) + "/share/" + std::string(120, 'd');
    const std::string pax_name = long_dir + "/pax-named.txt";
    TarWriter w;
    w.dir("./mireva-desktop/")
        .dir("mireva-desktop/bin")
        .dir("mireva-desktop/bin/")  // the same directory again is accepted
        .file("mireva-desktop/bin/mireva-desktop", "#!/bin/sh\n", 0700)
        .file("mireva-desktop/app.json", "{}", 0640)
        .file("mireva-desktop/setid", "x", 04755)
        .dir("mireva-desktop/Frameworks/A/Versions/Current")
        .file("mireva-desktop/Frameworks/A/Versions/Current/A", "lib")
        .symlink("mireva-desktop/Frameworks/A/A", "Versions/Current/A")
        .pax({{"path", pax_name}})
        .file("ignored-by-pax", "pax content")
        .gnu_long('L', long_dir + "/gnu-named.txt")
        .file("ignored-by-gnu", "gnu content")
        .entry(TarHeader::named("prefixed.txt").with_prefix("mireva-desktop/share"), "prefix content")
        .pax({{"linkpath", "../bin/mireva-desktop"}})
        .symlink(long_dir.substr(0, 90) + "x", "ignored")
        .entry(TarHeader::named("mireva-desktop/nul-type").with_type('\0'), "nul")
        .gnu_long('K', "../app.json")
        .symlink("mireva-desktop/share/gnu-link", "ignored");

    auto before = outside_snapshot();
    auto result = unpack(w.tar_gz());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, unpacked / kBundle);
    // An unchanged snapshot shows the unpack wrote nothing beside the unpacked folder.
    EXPECT_EQ(outside_snapshot(), before);

    ::mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path b = unpacked / kBundle;
    EXPECT_EQ(read_file(b / "bin/mireva-desktop"), "#!/bin/sh\n");
    // Modes are normalised: 0700 becomes 0755 and 0640 becomes 0644, each less the process umask,
    // which the two umask calls above read and restore.
    EXPECT_EQ(mode_of(b / "bin/mireva-desktop"), 0755 & ~mask);
    EXPECT_EQ(mode_of(b / "app.json"), 0644 & ~mask);
    EXPECT_EQ(mode_of(b / "setid"), 0755 & ~mask) << "set-id bits from the archive are never applied";
    // Directories get 0777 less umask, whatever mode their header gave.
    EXPECT_EQ(mode_of(b / "bin"), 0777 & ~mask);
    EXPECT_EQ(fs::read_symlink(b / "Frameworks/A/A"), "Versions/Current/A");
    // Reading through the relative link resolves from the link's folder to the file under
    // Versions/Current.
    EXPECT_EQ(read_file(b / "Frameworks/A/A"), "lib");
    EXPECT_EQ(read_file(unpacked / pax_name), "pax content");
    EXPECT_EQ(read_file(unpacked / (long_dir + "/gnu-named.txt")), "gnu content");
    EXPECT_EQ(read_file(b / "share/prefixed.txt"), "prefix content");
    EXPECT_EQ(fs::read_symlink(b / "share/gnu-link"), "../app.json");
    // This name fits in 91 characters, so only the preceding pax linkpath replaces the header's
    // link target "ignored".
    EXPECT_EQ(fs::read_symlink(unpacked / (long_dir.substr(0, 90) + "x")), "../bin/mireva-desktop");
    // A NUL type flag is unpacked as a regular file.
    EXPECT_EQ(read_file(b / "nul-type"), "nul");
    // A pax path replaces the next entry's name, so its own header name is never created.
    EXPECT_FALSE(fs::exists(unpacked / "ignored-by-pax"));
}

// text is compared for equality with the error the unpack returns.
struct HostileCase {
    std::string name;
    std::string archive_gz;
    const char* text;
};

// The expected texts vary: kArchiveLayout for these path and component cases, kArchiveInvalid for
// malformed data, escaping links and conflicting entries, kUpdateTooLarge for the size cap.
std::vector<HostileCase> hostile_cases() {
    const std::string b = kBundle;
    std::vector<HostileCase> cases = {
        {"parent component", TarWriter().dir(b).file(b + "/../evil", "x").tar_gz(), mireva::kArchiveLayout},
        {"parent to the sentinel", TarWriter().file(b + "/../../sentinel/keep.txt", "x").tar_gz(),
         mireva::kArchiveLayout},
        {"absolute path", TarWriter().file("/tmp/mireva-evil", "x").tar_gz(), mireva::kArchiveLayout},
        {"absolute bundle path", TarWriter().file("/" + b + "/x", "x").tar_gz(), mireva::kArchiveLayout},
        {"other top-level name", TarWriter().dir(b).file("other/x", "x").tar_gz(), mireva::kArchiveLayout},
        {"only dots", TarWriter().dir("./.").tar_gz(), mireva::kArchiveLayout},
        {"link escaping the bundle", TarWriter().dir(b).symlink(b + "/l", "../x").tar_gz(), mireva::kArchiveInvalid},
        {"link deep escape", TarWriter().symlink(b + "/a/b/l", "../../../sentinel").tar_gz(), mireva::kArchiveInvalid},
        {"absolute link", TarWriter().symlink(b + "/l", "/etc").tar_gz(), mireva::kArchiveInvalid},
        {"empty link target", TarWriter().symlink(b + "/l", "").tar_gz(), mireva::kArchiveInvalid},
        {"bundle itself a link", TarWriter().symlink(b, "x").tar_gz(), mireva::kArchiveInvalid},
        {"write through a symlinked directory",
         TarWriter().dir(b).dir(b + "/real").symlink(b + "/lnk", "real").file(b + "/lnk/x", "x").tar_gz(),
         mireva::kArchiveLayout},
        {"file as a parent", TarWriter().file(b + "/f", "x").file(b + "/f/x", "y").tar_gz(), mireva::kArchiveLayout},
        {"duplicate file", TarWriter().file(b + "/f", "x").file(b + "/f", "y").tar_gz(), mireva::kArchiveInvalid},
        {"directory over a file", TarWriter().file(b + "/f", "x").dir(b + "/f").tar_gz(), mireva::kArchiveInvalid},
        {"file over a directory", TarWriter().dir(b + "/d").file(b + "/d", "x").tar_gz(), mireva::kArchiveInvalid},
        {"file over a link", TarWriter().symlink(b + "/l", "x").file(b + "/l", "y").tar_gz(), mireva::kArchiveInvalid},
        {"bad checksum", TarWriter().entry(TarHeader::named(b + "/f").with_bad_checksum(), "x").tar_gz(),
         mireva::kArchiveInvalid},
        {"size not octal", TarWriter().entry(TarHeader::named(b + "/f").with_raw_size("12x4"), "x").tar_gz(),
         mireva::kArchiveInvalid},
        {"empty size", TarWriter().entry(TarHeader::named(b + "/f").with_raw_size(std::string(12, '\0')), "").tar_gz(),
         mireva::kArchiveInvalid},
        {"mode not octal", TarWriter().entry(TarHeader::named(b + "/f").with_raw_mode("0644z"), "x").tar_gz(),
         mireva::kArchiveInvalid},
        {"content cut short", TarWriter().entry(TarHeader::named(b + "/f").with_size(4096), "short").tar_gz(false),
         mireva::kArchiveInvalid},
        {"header cut short", mireva::test::gzip(TarWriter().file(b + "/f", "x").tar().substr(0, 300)),
         mireva::kArchiveInvalid},
        {"gzip cut short", TarWriter().file(b + "/f", std::string(5000, 'a')).tar_gz().substr(0, 40),
         mireva::kArchiveInvalid},
        {"gzip garbage", std::string("\x1f\x8b\x08\x00", 4) + "garbage that is not deflate", mireva::kArchiveInvalid},
        {"plain tar without gzip", TarWriter().file(b + "/f", "x").tar(), mireva::kArchiveInvalid},
        {"empty file", std::string(), mireva::kArchiveInvalid},
        {"malformed pax record",
         TarWriter().entry(TarHeader::named("p").with_type('x'), "99 path=x\n").file(b + "/f", "x").tar_gz(),
         mireva::kArchiveInvalid},
        {"pax path with a NUL",
         TarWriter().pax({{"path", b + std::string("/ok\0/../../x", 12)}}).file("f", "x").tar_gz(),
         mireva::kArchiveInvalid},
        {"pax header with no entry", TarWriter().dir(b).pax({{"path", b + "/x"}}).tar_gz(), mireva::kArchiveInvalid},
        {"empty archive", TarWriter().tar_gz(), mireva::kArchiveLayout},
        {"declared size over the cap with no data",
         TarWriter().entry(TarHeader::named(b + "/big").with_size(2'147'483'649ull), "").tar_gz(false),
         mireva::kUpdateTooLarge},
        {"65 components",
         [&] {
             // The bundle name plus 64 "/d" gives 65 components, one more than the default limit
             // of 64; the pax path applies it to the next entry.
             std::string path = b;
             for (int i = 0; i < 64; ++i) path += "/d";
             return TarWriter().pax({{"path", path}}).file("x", "x").tar_gz();
         }(),
         mireva::kArchiveLayout},
    };
    // Every type flag other than a regular file, a directory or a symbolic link is refused, including
    // those a general-purpose reader would treat as regular files.
    for (char type : {'1', '3', '4', '6', '7', 'S', 'N', 'V', 'M', 'D', 'A', 'Z'}) {
        // Each entry carries a link name, so types that point at another entry have a target to
        // refer to.
        cases.push_back(
            {std::string("type flag ") + type,
             TarWriter().dir(b).entry(TarHeader::named(b + "/x").with_type(type).with_link(b + "/y"), "").tar_gz(),
             mireva::kArchiveInvalid});
    }
    return cases;
}

TEST_F(ArchiveFixture, HostileArchivesAreRefusedAndNothingOutsideIsWritten) {
    // The running index tells apart the generated type-flag cases in a failure trace.
    int index = 0;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name + " #" + std::to_string(index++));
        // A failed earlier case may leave a partial folder, and an existing unpacked folder would
        // fail with another text.
        fs::remove_all(unpacked);
        auto before = outside_snapshot();
        auto result = unpack(c.archive_gz);
        // ASSERT ends the whole loop at the first archive that is accepted.
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
        EXPECT_EQ(outside_snapshot(), before);
    }
    // This absolute path lies outside root, where the snapshot cannot see it, so it is checked
    // directly.
    EXPECT_FALSE(fs::exists("/tmp/mireva-evil"));
}

TEST_F(ArchiveFixture, LimitsAreExactAtTheirBoundaries) {
    const std::string b = kBundle;
    // Small limits make each boundary cheap: 60 + 40 bytes equals the cap of 100, three entries
    // fill max_entries, and b/1/2/3 has four components.
    ExtractLimits small{.max_entries = 3, .max_components = 4, .max_total_bytes = 100};
    struct Case {
        const char* name;
        std::string gz;
        const char* text;  // nullptr: accepted
    } cases[] = {
        {"total equal to the cap",
         TarWriter().file(b + "/a", std::string(60, 'a')).file(b + "/b", std::string(40, 'b')).tar_gz(), nullptr},
        {"one byte over the cap",
         TarWriter().file(b + "/a", std::string(60, 'a')).file(b + "/b", std::string(41, 'b')).tar_gz(),
         mireva::kUpdateTooLarge},
        {"entries at the limit", TarWriter().dir(b).dir(b).dir(b).tar_gz(), nullptr},
        {"one entry over the limit", TarWriter().dir(b).dir(b).dir(b).dir(b).tar_gz(), mireva::kArchiveInvalid},
        {"components at the limit", TarWriter().file(b + "/1/2/3", "x").tar_gz(), nullptr},
        {"one component over", TarWriter().file(b + "/1/2/3/4", "x").tar_gz(), mireva::kArchiveLayout},
    };
    // Each case gets its own fresh unpacked folder, since an existing one is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(unpacked);
        auto result = unpack(c.gz, small);
        if (c.text) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.text);
        } else {
            EXPECT_TRUE(result.ok()) << result.error();
        }
    }
}

// The entry limit is not asserted on the struct; it is shown by 50,000 entries passing and 50,001
// failing.
TEST_F(ArchiveFixture, DefaultLimitsRefuseTheEntryAfterFiftyThousand) {
    ExtractLimits defaults;
    EXPECT_EQ(defaults.max_total_bytes, 2'147'483'648ull);
    EXPECT_EQ(defaults.max_components, 64u);
    TarWriter w;
    for (int i = 0; i < 50'000; ++i) w.dir(kBundle);
    std::string at_limit = w.tar_gz();
    // dir appends to the same writer, so over is at_limit with exactly one more entry.
    std::string over = w.dir(kBundle).tar_gz();
    EXPECT_TRUE(unpack(at_limit).ok());
    // Removed so the second unpack does not fail for an existing folder.
    fs::remove_all(unpacked);
    auto result = unpack(over);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), mireva::kArchiveInvalid);
}

// An existing target folder is a preparation failure, while a missing archive counts as an invalid
// archive.
TEST_F(ArchiveFixture, FailsToPrepareWhenTheUnpackedFolderExistsOrTheArchiveIsMissing) {
    fs::create_directory(unpacked);
    auto exists = unpack(TarWriter().dir(kBundle).tar_gz());
    ASSERT_FALSE(exists.ok());
    EXPECT_EQ(exists.error(), mireva::kCouldNotPrepare);

    fs::remove_all(unpacked);
    // Called directly, since the fixture's unpack would first write the archive file.
    auto missing = mireva::unpack_update_archive(staging / "none.tar.gz", unpacked, kBundle);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), mireva::kArchiveInvalid);
}

// depth is how many levels the path starts below the top; each ".." removes one and refusal comes
// when the level drops below zero, e.g. "a/../../b" at 0 goes 1, 0, -1.
TEST(SafeArchivePath, LevelCounterNeverGoesAboveTheTop) {
    struct Case {
        int depth;
        const char* path;
        bool safe;
    } cases[] = {
        {3, "Versions/Current/A", true},
        {0, "../x", false},
        {1, "../x", true},
        {1, "../../x", false},
        {0, "a/../b", true},
        {0, "a/../../b", false},
        {0, "./././x", true},
        {0, "/etc/passwd", false},
        {2, "a/../../../..", false},
        {0, "", false},
        {0, "a//b", true},
        {0, ".", true},
    };
    // Each case prints its depth and path on failure, since the table has repeated paths.
    for (const Case& c : cases) {
        EXPECT_EQ(mireva::safe_archive_path(c.depth, c.path), c.safe) << c.depth << " " << c.path;
    }
}

// Octal fields may start with spaces or zeros and end at NUL or a space: "  755 \0" is 0755 and
// "00000000012" is 10.
TEST(TarNumbers, OctalAndBase256Fields) {
    using mireva::tar::parse_number;
    EXPECT_EQ(parse_number(std::string_view("0000644\0", 8)), 0644u);
    EXPECT_EQ(parse_number("  755 \0"), 0755u);
    EXPECT_EQ(parse_number(std::string_view("00000000012\0", 12)), 10u);
    // A leading 0x80 byte marks base-256; the remaining bytes read big-endian, so trailing bytes
    // 80 00 00 01 give 0x80000001.
    EXPECT_EQ(parse_number(std::string_view("\x80\0\0\0\0\0\0\0\x80\0\0\x01", 12)), 0x80000001ull);
    // A leading 0xff byte is base-256's negative form and is refused.
    EXPECT_FALSE(parse_number(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 12)));
    // 0x01 followed by ten zero bytes is 2^80, beyond 64 bits.
    EXPECT_FALSE(parse_number(std::string_view("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12))) << "over 64 bits";
    EXPECT_FALSE(parse_number("0008"));
    EXPECT_FALSE(parse_number("12 3"));
    // A field of only NULs has no digits and is refused, matching the empty-size hostile case.
    EXPECT_FALSE(parse_number(std::string_view("\0\0\0\0", 4)));
}

}  // namespace
