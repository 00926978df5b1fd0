// The application folder's signature, the staged folder's shape, and the whole unpack-and-verify path
// over archives made by GNU tar from folders signed with keys made for the test.

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_end.hpp"
#include "support/test_files.hpp"
#include "updater/install_context.hpp"
#include "updater/update_install.hpp"
#include "updater/update_verify.hpp"

namespace fs = std::filesystem;

namespace {

using KeyPair = mireva::SigningKeyPair;

// Each call makes a new key pair, so any key from here other than the fixture's release key is
// untrusted. A gtest ASSERT cannot be used in a function returning a value, so an empty key is
// only reported and the test carries on.
KeyPair make_key() {
    KeyPair pair = mireva::make_signing_key();
    EXPECT_FALSE(pair.private_pem.empty());
    return pair;
}

using mireva::test::read_test_file;
using mireva::test::write_test_file;

// Each test gets a fresh temporary root, removed in TearDown, and a freshly made release key. That
// key's public PEM is the only trusted one.
struct SignatureFixture : ::testing::Test {
    fs::path root;
    KeyPair release = make_key();
    // Members initialise in declaration order, so release must stay declared above trusted, or
    // trusted would read an unset key.
    std::vector<std::string> trusted{release.public_pem};

    void SetUp() override {
        char pattern[] = "/tmp/mireva-signature-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    // A small application folder of the installed shape.
    fs::path make_folder(const std::string& name, const std::string& version) {
        // Each case's parent folder differs by name, while the inner folder keeps the name
        // mireva-desktop that extraction and installation look for.
        fs::path f = root / name / "mireva-desktop";
        fs::create_directories(f / "bin");
        fs::create_directories(f / "share/icons");
        // The script prints its version, so run_output can tell which copy sits at the installed
        // path.
        write_test_file(f / "bin/mireva-desktop", "#!/bin/sh\necho " + version + "\n", true);
        write_test_file(f / "app.json",
                        R"({"identifier":"com.halvoranlabs.mireva.desktop","version":")" + version + "\"}");
        // The 3000-byte icon, its nested folder and the relative link share/icon.png give the tree
        // a regular file, a subfolder and an inner link, which later cases alter one at a time.
        write_test_file(f / "share/icons/icon.png", std::string(3000, '\x89'));
        fs::create_symlink("icons/icon.png", f / "share/icon.png");
        return f;
    }

    // The folder is signed in place. The identifier defaults to the one app.json carries, so only
    // the "other identifier" case signs for something else. A failed signing is reported, but the
    // folder is still returned.
    fs::path signed_folder(const std::string& name, const std::string& version, const KeyPair& key,
                           const std::string& identifier = "com.halvoranlabs.mireva.desktop") {
        fs::path f = make_folder(name, version);
        auto signed_ok = mireva::sign_application_folder(f, key.private_pem, identifier, version);
        EXPECT_TRUE(signed_ok.ok()) << signed_ok.error();
        return f;
    }

    // The archive is written beside the folder and holds the single top-level entry
    // mireva-desktop. Paths are single-quoted for the shell, and std::system returns 0 only when
    // tar exits successfully.
    fs::path tar_gz(const fs::path& folder) {
        fs::path archive = folder.parent_path() / "update.tar.gz";
        std::string command =
            "tar -C '" + folder.parent_path().string() + "' -czf '" + archive.string() + "' mireva-desktop";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return archive;
    }
};

// The refusal text with its code. The cases below give 1 for no signature, 3 for an altered signed
// manifest, 4 for a tree that no longer matches and 5 for a key outside the trusted list.
std::string code_text(int code) {
    return "The update is not signed and notarized by Mireva (code " + std::to_string(code) + ").";
}

// Every folder is checked against an expected version from the manifest and a running version of
// 0.1.2. Only the valid case is accepted; each other case breaks one thing after signing.
TEST_F(SignatureFixture, TamperedForeignAndWrongIdentityFoldersAreRefused) {
    KeyPair foreign = make_key();
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        std::string expected;  // empty: accepted
    } cases[] = {
        {"valid", [&] { return signed_folder("valid", "0.1.3", release); }, ""},
        {"one byte changed",
         [&] {
             auto f = signed_folder("byte", "0.1.3", release);
             // The file keeps its size of 3000 bytes and only its last byte differs, so only a
             // content check can catch it.
             write_test_file(f / "share/icons/icon.png", std::string(2999, '\x89') + "x");
             return f;
         },
         code_text(4)},
        {"extra file",
         [&] {
             auto f = signed_folder("extra", "0.1.3", release);
             write_test_file(f / "bin/libpreload.so", "");
             return f;
         },
         code_text(4)},
        {"file replaced by a link",
         [&] {
             auto f = signed_folder("replaced", "0.1.3", release);
             fs::remove(f / "share/icons/icon.png");
             // The link points at a file inside the folder, so only the recorded file type tells
             // the difference.
             fs::create_symlink("../app.json", f / "share/icons/icon.png");
             return f;
         },
         code_text(4)},
        {"exec bit flipped",
         [&] {
             auto f = signed_folder("exec", "0.1.3", release);
             // Content is unchanged and only the mode moves to 0755, so permissions are part of
             // what is signed.
             fs::permissions(f / "app.json", fs::perms(0755));
             return f;
         },
         code_text(4)},
        {"link target changed",
         [&] {
             auto f = signed_folder("link", "0.1.3", release);
             fs::remove(f / "share/icon.png");
             // Same link name, new target: link targets are signed as well.
             fs::create_symlink("../app.json", f / "share/icon.png");
             return f;
         },
         code_text(4)},
        {"signature bytes changed",
         [&] {
             auto f = signed_folder("sig", "0.1.3", release);
             std::string manifest = read_test_file(f / "_CodeSignature/manifest.json");
             // Editing the signed manifest gives code 3, not the tree mismatch of code 4, because
             // the manifest's own signature no longer matches.
             manifest.replace(manifest.find("0.1.3"), 5, "9.9.9");
             write_test_file(f / "_CodeSignature/manifest.json", manifest);
             return f;
         },
         code_text(3)},
        // The manifest leaves the signature's own folder out: nothing but its two files may sit there.
        {"extra file beside the signature",
         [&] {
             auto f = signed_folder("sigextra", "0.1.3", release);
             write_test_file(f / "_CodeSignature/libpreload.so", "");
             return f;
         },
         code_text(4)},
        {"folder inside the signature's",
         [&] {
             auto f = signed_folder("sigdir", "0.1.3", release);
             fs::create_directory(f / "_CodeSignature/extra");
             return f;
         },
         code_text(4)},
        {"link beside the signature",
         [&] {
             auto f = signed_folder("siglink", "0.1.3", release);
             fs::create_symlink("../bin/mireva-desktop", f / "_CodeSignature/run");
             return f;
         },
         code_text(4)},
        {"signature file with a second name",
         [&] {
             auto f = signed_folder("sighard", "0.1.3", release);
             // The second name lies outside the folder, yet the signature file's extra link count
             // alone makes it refused.
             fs::create_hard_link(f / "_CodeSignature/manifest.json", f.parent_path() / "manifest-copy.json");
             return f;
         },
         code_text(4)},
        {"no signature", [&] { return make_folder("none", "0.1.3"); }, code_text(1)},
        {"foreign key", [&] { return signed_folder("foreign", "0.1.3", foreign); }, code_text(5)},
        {"other identifier", [&] { return signed_folder("ident", "0.1.3", release, "com.example.other"); },
         "The update is not a Mireva release."},
        {"other version than the manifest's", [&] { return signed_folder("v1", "0.1.4", release); },
         mireva::kNotNewerRelease},
        {"same version as running", [&] { return signed_folder("v2", "0.1.2", release); }, mireva::kNotNewerRelease},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = c.make();
        // "same version as running" expects 0.1.2 to be offered as 0.1.2 over 0.1.2.
        std::string expected_version = std::string(c.name) == "same version as running" ? "0.1.2" : "0.1.3";
        // Arguments are the folder, the version the manifest announced, the running version and
        // the trusted public keys.
        auto verified = mireva::verify_update_bundle(folder, expected_version, "0.1.2", trusted);
        if (c.expected.empty()) {
            ASSERT_TRUE(verified.ok()) << verified.error();
            EXPECT_EQ(verified->version, "0.1.3");
            // The key id reported is the one derived from the release key's public PEM.
            EXPECT_EQ(verified->key_id, mireva::public_key_id(release.public_pem));
        } else {
            ASSERT_FALSE(verified.ok());
            EXPECT_EQ(verified.error(), c.expected);
        }
    }
}

// Folders nested `levels` deep below f ("d/d/.../d"), the deepest one returned.
fs::path nest(const fs::path& f, int levels) {
    // With levels 64 this gives f/d/…/d with 64 "d" components.
    fs::path deepest = f;
    for (int i = 0; i < levels; ++i) deepest /= "d";
    fs::create_directories(deepest);
    return deepest;
}

// A link must resolve inside the folder. "../mireva-desktop-evil" shares the folder's name as a
// string prefix and is still refused. Hard links inside the tree, FIFOs and a missing executable
// also fail. The depth cases put the limit at 64 levels: a file in folder 63 passes, but a file in
// folder 64 or a folder at level 65 fails.
TEST_F(SignatureFixture, LayoutRefusesLinksLeavingTheFolderAndSpecialFiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool ok;
    } cases[] = {
        {"plain folder", [](const fs::path&) {}, true},
        {"dangling link", [](const fs::path& f) { fs::create_symlink("nothing", f / "share/dangling"); }, false},
        {"link to a sibling with the same prefix",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path() / "mireva-desktop-evil");
             fs::create_symlink("../mireva-desktop-evil", f / "evil");
         },
         false},
        {"link outside at depth", [](const fs::path& f) { fs::create_symlink("../../..", f / "share/icons/up"); },
         false},
        {"hard link", [](const fs::path& f) { fs::create_hard_link(f / "app.json", f / "share/app.json"); }, false},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "share/fifo").c_str(), 0644), 0); }, false},
        {"no executable", [](const fs::path& f) { fs::remove(f / "bin/mireva-desktop"); }, false},
        // Every folder above 64 levels down may hold entries: one 64 levels down may exist, but stay empty.
        {"empty folder 64 levels down", [](const fs::path& f) { nest(f, 64); }, true},
        {"file 63 levels down", [](const fs::path& f) { write_test_file(nest(f, 63) / "x", "x"); }, true},
        {"file 64 levels down", [](const fs::path& f) { write_test_file(nest(f, 64) / "x", "x"); }, false},
        {"folder 65 levels down", [](const fs::path& f) { nest(f, 65); }, false},
    };
    // Cases share the fixture's root within this test, so the index gives each one its own folder.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path f = make_folder("layout" + std::to_string(index++), "0.1.3");
        c.change(f);
        auto layout = mireva::check_bundle_layout(f);
        // Whatever breaks the layout, the same kArchiveLayout text comes back.
        EXPECT_EQ(layout.ok(), c.ok);
        if (!layout.ok()) {
            EXPECT_EQ(layout.error(), mireva::kArchiveLayout);
        }
    }
}

// A root that is itself a link to a valid tree is refused, yet a link in an ancestor directory is
// followed and the tree behind it passes.
TEST_F(SignatureFixture, LayoutExaminesTheRootWithoutFollowingALink) {
    const fs::path f = make_folder("linked", "0.1.3");
    ASSERT_TRUE(mireva::check_bundle_layout(f).ok());
    // The same good tree, reached through a link named like the folder: the root is the link, not a folder.
    const fs::path link = root / "elsewhere" / "mireva-desktop";
    fs::create_directories(link.parent_path());
    fs::create_symlink(f, link);
    auto layout = mireva::check_bundle_layout(link);
    ASSERT_FALSE(layout.ok());
    EXPECT_EQ(layout.error(), mireva::kArchiveLayout);
    // A link higher up the path is the system's business, not the tree's: the tree itself is still checked.
    fs::create_symlink(f.parent_path(), root / "via");
    EXPECT_TRUE(mireva::check_bundle_layout(root / "via" / "mireva-desktop").ok());
}

TEST_F(SignatureFixture, ExtractsAndVerifiesAnArchiveMadeByTar) {
    fs::path good = tar_gz(signed_folder("good", "0.1.3", release));
    fs::path staging = root / "staging-good";
    fs::create_directory(staging);
    auto staged =
        mireva::extract_update_archive(good, staging / "unpacked", "mireva-desktop", "0.1.3", "0.1.2", trusted);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(read_test_file(*staged / "bin/mireva-desktop"), "#!/bin/sh\necho 0.1.3\n");
    EXPECT_FALSE(fs::exists(good)) << "the archive is deleted once unpacked";

    fs::path tampered_folder = signed_folder("bad", "0.1.3", release);
    // The executable is rewritten after signing and before packing, so the archive unpacks cleanly
    // but verification refuses it with code 4.
    write_test_file(tampered_folder / "bin/mireva-desktop", "#!/bin/sh\necho evil\n", true);
    fs::path bad = tar_gz(tampered_folder);
    fs::create_directory(root / "staging-bad");
    auto refused =
        mireva::extract_update_archive(bad, root / "staging-bad/unpacked", "mireva-desktop", "0.1.3", "0.1.2", trusted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), code_text(4));

    // Signed well, but with a key not in trusted, so it is refused with code 5.
    fs::path foreign = tar_gz(signed_folder("foreign", "0.1.3", make_key()));
    fs::create_directory(root / "staging-foreign");
    auto untrusted = mireva::extract_update_archive(foreign, root / "staging-foreign/unpacked", "mireva-desktop",
                                                    "0.1.3", "0.1.2", trusted);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error(), code_text(5));
}

// Runs the program through the shell and collects its output. If popen fails, the empty string
// makes the version comparison fail visibly.
std::string run_output(const fs::path& executable) {
    std::string out;
    FILE* pipe = ::popen(("'" + executable.string() + "'").c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

// A hidden sibling with this prefix left beside the installed folder would mean an install or
// rollback did not clean up after itself.
std::vector<fs::path> update_siblings(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".mireva-desktop.update-")) found.push_back(e.path());
    }
    return found;
}

TEST_F(SignatureFixture, InstallSwapsTheFolderAndRollsBackWhenTheInstalledCopyFailsItsCheck) {
    const fs::path installed = signed_folder("apps", "0.1.2", release);
    const fs::path staged = signed_folder("staging", "0.1.3", release);
    auto verify_new = [&](const fs::path& f) -> mireva::Result<void> {
        auto v = mireva::verify_update_bundle(f, "0.1.3", "0.1.2", trusted);
        if (!v) return v.failure();
        return mireva::success();
    };

    // A failure injected after the exchange: the installed path's check fails, the old copy comes back.
    int calls = 0;
    // The request holds the installed folder, the staged folder, a host and a verification
    // callback. The callback runs for the staged copy and again for the installed path. Failing
    // the second check forces a rollback, and calls == 2 shows exactly those two checks ran.
    mireva::InstallRequest failing{installed, staged, "updates.example.test", [&](const fs::path& f) {
                                       ++calls;
                                       if (f == installed) return mireva::Result<void>(mireva::fail("injected"));
                                       return verify_new(f);
                                   }};
    auto rolled_back = mireva::install_staged_bundle(failing);
    ASSERT_FALSE(rolled_back.ok());
    EXPECT_EQ(rolled_back.error(), "injected");
    EXPECT_EQ(calls, 2);
    // After the rollback the old 0.1.2 executable runs from the installed path and no update
    // sibling remains.
    EXPECT_EQ(run_output(installed / "bin/mireva-desktop"), "0.1.2\n");
    EXPECT_TRUE(update_siblings(installed.parent_path()).empty());

    // A staged copy that fails its check before the exchange changes nothing.
    write_test_file(staged / "share/extra", "x");
    auto refused = mireva::install_staged_bundle({installed, staged, "updates.example.test", verify_new});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), code_text(4));
    EXPECT_EQ(run_output(installed / "bin/mireva-desktop"), "0.1.2\n");
    fs::remove(staged / "share/extra");

    // On success the installed path runs and verifies as 0.1.3, no sibling is left, and the staged
    // path still holds an executable.
    auto done = mireva::install_staged_bundle({installed, staged, "updates.example.test", verify_new});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(run_output(installed / "bin/mireva-desktop"), "0.1.3\n");
    EXPECT_TRUE(mireva::verify_update_bundle(installed, "0.1.3", "0.1.2", trusted).ok());
    EXPECT_TRUE(update_siblings(installed.parent_path()).empty());
    EXPECT_TRUE(fs::exists(staged / "bin/mireva-desktop"));
}

TEST_F(SignatureFixture, InstallContextOnlyForASignedInstalledFolder) {
    const fs::path installed = signed_folder("opt", "0.1.2", release);
    const fs::path cache = root / "cache";
    fs::create_directories(cache / "updates/old-staging");
    write_test_file(cache / "updates/old-staging/left.tar.gz", "x");

    // The context comes from the running executable's path. The bundle is the canonical signed
    // folder two levels up, and the update folder is cache/updates.
    auto context = mireva::prepare_install_context(installed / "bin/mireva-desktop", cache, trusted);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->bundle, fs::canonical(installed));
    EXPECT_EQ(context->updates, cache / "updates");
    EXPECT_TRUE(fs::is_empty(cache / "updates")) << "staging of earlier runs is removed at start";
    // Zero-initialised so an unfilled field never holds garbage if stat fails before the ASSERT
    // stops the test.
    struct stat st {};
    ASSERT_EQ(::stat((cache / "updates").c_str(), &st), 0);
    // Only the permission bits are compared: the update folder must be owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto staging = mireva::create_staging_folder(context->updates);
    ASSERT_TRUE(staging.ok());
    // Each staging folder gets a generated 24-character name and the same owner-only 0700 mode.
    EXPECT_EQ(staging->filename().string().size(), 24u);
    ASSERT_EQ(::stat(staging->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A build tree, an unsigned copy and a copy signed by another key never enable updates.
    const fs::path build_tree = root / "build";
    fs::create_directories(build_tree);
    write_test_file(build_tree / "mireva-desktop", "#!/bin/sh\n", true);
    // An executable outside any signed application folder gets no context, and neither do an
    // unsigned copy or a foreign-key copy below.
    EXPECT_FALSE(mireva::prepare_install_context(build_tree / "mireva-desktop", cache, trusted));
    const fs::path unsigned_copy = make_folder("unsigned", "0.1.2");
    EXPECT_FALSE(mireva::prepare_install_context(unsigned_copy / "bin/mireva-desktop", cache, trusted));
    const fs::path foreign_copy = signed_folder("foreign-opt", "0.1.2", make_key());
    EXPECT_FALSE(mireva::prepare_install_context(foreign_copy / "bin/mireva-desktop", cache, trusted));
}

TEST_F(SignatureFixture, RelaunchWaitsForTheProcessAndPassesNoDescriptors) {
    const fs::path marker = root / "marker";
    const fs::path program = root / "relaunched";
    // The fd list is written to a temporary name and then renamed, so the marker only ever appears
    // complete.
    write_test_file(program,
                    "#!/bin/sh\nls /proc/$$/fd > '" + marker.string() + ".tmp'; mv '" + marker.string() + ".tmp' '" +
                        marker.string() + "'\n",
                    true);
    // A child that sleeps 30 s stands in for the process the relaunch must wait for. _exit(127)
    // keeps a failed exec from running the rest of the test in the child.
    pid_t waiting = ::fork();
    if (waiting == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    mireva::test::Child sleeper(waiting, "sleep");
    // A descriptor without close-on-exec, like a lock a careless library might hold.
    // (numbered high, away from what the shell opens for itself)
    int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD gives the lowest free descriptor of at least 57 and does not set close-on-exec.
    // Closing the original leaves only this inheritable copy.
    int leaked = ::fcntl(opened, F_DUPFD, 57);
    ::close(opened);
    ASSERT_GE(leaked, 57);
    // The relaunch is handed the pid to wait for and the program to start. The leaked descriptor
    // is closed only afterwards, so any copy the program sees was inherited.
    ASSERT_TRUE(mireva::spawn_relaunch(waiting, program).ok());
    ::close(leaked);
    EXPECT_FALSE(fs::exists(marker)) << "ran before the process ended";
    // Killing the sleeper must end it with status 128 + SIGKILL. Only then may the relaunched
    // program run.
    ASSERT_TRUE(sleeper.end_by(SIGKILL, std::chrono::seconds(10), 128 + SIGKILL));
    // Polls every 100 ms, 100 times at most.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) ::usleep(100'000);  // up to 10 s
    ASSERT_TRUE(fs::exists(marker));
    std::string fds = read_test_file(marker);
    // ls prints one descriptor number per line when writing to a file, so the leaked number
    // followed by a newline must not appear.
    EXPECT_EQ(fds.find(std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

}  // namespace
