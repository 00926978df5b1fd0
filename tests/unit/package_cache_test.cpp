// The package cache on disk: what a read accepts (only a record that passes every check), how a write lays
// files down, and what a crash in the middle of a write leaves behind. Also the window identifiers the
// cache and the placement memory are keyed by.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fennelwick/fennelwick_ids.hpp"
#include "fennelwick/package/cached_package.hpp"
#include "fennelwick/package/package_cache.hpp"
#include "support/child_end.hpp"
#include "support/test_files.hpp"

namespace {
// Set in a forked child only: the process dies the moment the record would be renamed into place, which
// is exactly a crash between the write (flushed) and the rename.
std::atomic<bool> g_kill_at_rename{false};
}  // namespace

// Every rename of this test binary passes through here; outside that one child it is the C library's.
extern "C" int rename(const char* from, const char* to) {
    if (g_kill_at_rename.load()) ::raise(SIGKILL);
    using RenameFn = int (*)(const char*, const char*);
    static RenameFn next = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}

namespace mireva::test {
namespace {

namespace fs = std::filesystem;

const std::string kAccountScope = std::string(64, 'a');
const std::string kOtherAccountScope = std::string(64, 'b');
const std::string kPackageFennelwickId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kBuild = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kVersion = "rt-7";

CachedPackage make_package(const std::string& runtime, const std::string& module,
                           const std::string& account = kAccountScope) {
    CachedPackage package;
    package.scope = account;
    package.fennelwick_id = kPackageFennelwickId;
    package.build_key = kBuild;
    package.runtime_version = kVersion;
    package.runtime = runtime;
    package.module = module;
    package.runtime_sha256 = sha256_hex(runtime);
    package.module_sha256 = sha256_hex(module);
    return package;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<fs::path> pending_files(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pending") found.push_back(entry.path());
    }
    return found;
}

class PackageCacheTest : public ::testing::Test {
protected:
    PackageCacheTest() {
        root = fs::temp_directory_path() / ("mireva-pkgcache-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        path = cached_package_path(root, kAccountScope, kPackageFennelwickId, kBuild);
    }
    ~PackageCacheTest() override { fs::remove_all(root); }

    std::optional<CachedPackage> read(const fs::path& at, const std::string& account = kAccountScope) {
        return read_cached_package(at, account, kPackageFennelwickId, kBuild, kVersion);
    }

    fs::path root;
    fs::path path;
    // JavaScript that needs escapes, non-ASCII text and a NUL, so the record's strings are not trivial.
    const std::string runtime = std::string("export const s = \"a\\\\b\";\n\t// caf\xC3\xA9 \xF0\x9F\x98\x80\n") +
                                std::string(1, '\0') + "\x7F end";
    const std::string module = "export default () => '</script>';\r\n";
};

TEST_F(PackageCacheTest, AWrittenRecordIsPrivateCompactAndReadsBackWhole) {
    const mode_t old_mask = ::umask(022);
    auto written = write_cached_package(path, make_package(runtime, module));
    ::umask(old_mask);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(path, root / kAccountScope / kPackageFennelwickId / (kBuild + ".json"));

    struct stat file {
    }, folder{};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(pending_files(path.parent_path()).empty());

    const std::string bytes = read_test_file(path);
    EXPECT_TRUE(bytes.starts_with(R"({"schema":1,"scope":")" + kAccountScope + R"(","fennelwick_id":")" +
                                  kPackageFennelwickId + R"(","build_key":")" + kBuild +
                                  R"(","runtime_version":"rt-7","runtime_sha256":")"))
        << bytes.substr(0, 200);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    auto package = read(path);
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->runtime, runtime);
    EXPECT_EQ(package->module, module);
    EXPECT_EQ(package->runtime_sha256, sha256_hex(runtime));
}

TEST_F(PackageCacheTest, ARecordThatFailsAnyCheckIsAMiss) {
    const std::string good = encode_cached_package(make_package(runtime, module)).value();
    auto replace_once = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    struct MissCase {
        const char* name;
        std::function<void()> arrange;  // leaves something at `path`
        std::string account = kAccountScope;
    };
    const MissCase cases[] = {
        {"a symbolic link to a good record",
         [&] {
             write_file(root / "elsewhere.json", good);
             fs::create_directories(path.parent_path());
             fs::create_symlink(root / "elsewhere.json", path);
         }},
        {"one flipped byte in the runtime", [&] { write_file(path, replace_once(good, "caf", "cag")); }},
        {"one flipped byte in the module", [&] { write_file(path, replace_once(good, "default", "defaulu")); }},
        {"another account's record in this account's folder",
         [&] { write_file(path, encode_cached_package(make_package(runtime, module, kOtherAccountScope)).value()); }},
        {"a good record read for another account", [&] { write_file(path, good); }, kOtherAccountScope},
        {"a digest stored in upper case",
         [&] {
             auto package = make_package(runtime, module);
             for (auto& c : package.runtime_sha256) c = static_cast<char>(std::toupper(c));
             write_file(path, encode_cached_package(package).value());
         }},
        {"a repeated key",
         [&] { write_file(path, replace_once(good, "{", R"({"scope":")" + kAccountScope + R"(",)")); }},
        {"a repeated unknown key", [&] { write_file(path, replace_once(good, "{", R"({"x":1,"x":1,)")); }},
        {"a missing key", [&] { write_file(path, replace_once(good, R"("schema":1,)", "")); }},
        {"schema 2", [&] { write_file(path, replace_once(good, R"("schema":1)", R"("schema":2)")); }},
        {"schema 1.0", [&] { write_file(path, replace_once(good, R"("schema":1)", R"("schema":1.0)")); }},
        {"schema as text", [&] { write_file(path, replace_once(good, R"("schema":1)", R"("schema":"1")")); }},
        {"another runtime version",
         [&] {
             auto package = make_package(runtime, module);
             package.runtime_version = "rt-8";
             write_file(path, encode_cached_package(package).value());
         }},
        {"an empty module with its digest",
         [&] { write_file(path, encode_cached_package(make_package(runtime, "")).value()); }},
        {"trailing data", [&] { write_file(path, good + "x"); }},
        {"cut short", [&] { write_file(path, good.substr(0, good.size() / 2)); }},
        {"empty file", [&] { write_file(path, ""); }},
        {"not there", [] {}},
        {"a folder", [&] { fs::create_directories(path); }},
        {"a FIFO (the read must not wait for a writer)",
         [&] {
             fs::create_directories(path.parent_path());
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"one byte over the read cap",
         [&] {
             write_file(path, good);
             ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kCacheRecordCap) + 1), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        c.arrange();
        EXPECT_FALSE(read(path, c.account).has_value());
    }
    // The same arrangement with nothing wrong is a hit, so the misses above are the faults' doing.
    fs::remove_all(root);
    write_file(path, good);
    EXPECT_TRUE(read(path).has_value());
    write_file(path, "\n " + replace_once(good, "{", R"({"later":{"a":[true,null,-1.5e3]},)") + " \r\n");
    EXPECT_TRUE(read(path).has_value());
}

TEST_F(PackageCacheTest, AFailedWriteSaysWhichStepFailedAndLeavesNoPendingFile) {
    EXPECT_EQ(write_cached_package("record.json", make_package(runtime, module)).error(), kCachePathInvalidText);

    write_file(root / "blocker", "a file where a folder should be");
    EXPECT_EQ(write_cached_package(root / "blocker" / "x" / "r.json", make_package(runtime, module)).error(),
              kCacheCreateText);

    // A non-empty folder at the record's name cannot be replaced by the rename.
    fs::create_directories(path / "inside");
    EXPECT_EQ(write_cached_package(path, make_package(runtime, module)).error(), kCacheActivateText);
    EXPECT_TRUE(pending_files(path.parent_path()).empty());

    fs::remove_all(path);
    auto bad_text = make_package(std::string("\xC3\x28", 2), module);
    EXPECT_EQ(write_cached_package(path, bad_text).error(), kCacheEncodeText);
    EXPECT_TRUE(pending_files(path.parent_path()).empty());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PackageCacheTest, ANewRecordReplacesABrokenOneInPlace) {
    write_file(path, "{broken");
    ::chmod(path.parent_path().c_str(), 0755);
    ASSERT_FALSE(read(path).has_value());
    ASSERT_TRUE(write_cached_package(path, make_package(runtime, module)).ok());
    EXPECT_TRUE(read(path).has_value());
    struct stat folder {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(PackageCacheTest, ACrashBetweenWriteAndRenameLeavesTheOldRecordAndOnePendingFile) {
    const auto old_package = make_package(runtime, module);
    ASSERT_TRUE(write_cached_package(path, old_package).ok());
    const auto new_package = make_package(runtime + "// new build\n", module);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_kill_at_rename.store(true);
        (void)write_cached_package(path, new_package);
        ::_exit(0);  // not reached when the rename was attempted
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not stopped at its rename";

    auto after_crash = read(path);
    ASSERT_TRUE(after_crash.has_value());
    EXPECT_EQ(after_crash->runtime, old_package.runtime);
    auto pending = pending_files(path.parent_path());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].filename().string().size(), 1u + 32u + 8u);  // "." + token + ".pending"

    // The next write goes through beside the leftover.
    ASSERT_TRUE(write_cached_package(path, new_package).ok());
    EXPECT_EQ(read(path)->runtime, new_package.runtime);
    EXPECT_EQ(pending_files(path.parent_path()).size(), 1u);
}

TEST_F(PackageCacheTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewRecord) {
    const std::string big(1 << 20, 'x');
    const auto first = make_package(big + "1", module);
    const auto second = make_package(big + "2", module);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(root);
        ASSERT_TRUE(write_cached_package(path, first).ok());
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (int i = 0;; ++i) {
                const char tick = 1;
                if (::write(progress[1], &tick, 1) != 1) ::_exit(1);
                (void)write_cached_package(path, i % 2 == 0 ? second : first);
            }
        }
        ::close(progress[1]);
        // Let the child begin its (round + 1)-th write, then kill it wherever it is.
        for (int i = 0; i <= round; ++i) {
            char tick;
            ASSERT_EQ(::read(progress[0], &tick, 1), 1);
        }
        const auto killed =
            mireva::test::Child(child, "the writer").end_by(SIGKILL, std::chrono::seconds(10), 128 + SIGKILL);
        ::close(progress[0]);
        ASSERT_TRUE(killed);

        auto record = read(path);
        ASSERT_TRUE(record.has_value()) << "the record was torn";
        EXPECT_TRUE(record->runtime == first.runtime || record->runtime == second.runtime);
        EXPECT_LE(pending_files(path.parent_path()).size(), 1u);
    }
}

TEST(FennelwickIds, IdsTokensAndPlacementKeys) {
    struct IdCase {
        const char* text;
        bool valid;
    };
    const IdCase ids[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},  {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},  {"0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"0f8fad5bd-9cb-469f-a165-70867728950e", false}, {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"{f8fad5b-d9cb-469f-a165-70867728950}", false}, {"", false},
    };
    for (const auto& c : ids) EXPECT_EQ(is_fennelwick_id(c.text), c.valid) << c.text;

    auto token = random_token();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*token, random_token().value());

    // Worked out by hand from the layout: label, NUL, be64 lengths, the key and the lower-cased id.
    std::string key_ab;
    for (int i = 0; i < 32; ++i) key_ab += "ab";
    EXPECT_EQ(hosted_window_placement_key(key_ab, "0F8FAD5B-D9CB-469F-A165-70867728950E"),
              "229684db262ce7ed2b584b45eda76ccf10fc9e99068a6ce418728efee71c8fb4");
    EXPECT_EQ(hosted_window_placement_key(key_ab, "0f8fad5b-d9cb-469f-a165-70867728950e"),
              hosted_window_placement_key(key_ab, "0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_NE(hosted_window_placement_key("ab", "c"), hosted_window_placement_key("a", "bc"));
    // The case the placement key ignores still parts the cache folders.
    EXPECT_NE(cached_package_path("/c", key_ab, "0F8FAD5B-D9CB-469F-A165-70867728950E", kBuild),
              cached_package_path("/c", key_ab, "0f8fad5b-d9cb-469f-a165-70867728950e", kBuild));
}

}  // namespace
}  // namespace mireva::test
