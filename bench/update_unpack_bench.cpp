// Unpacking a realistic application archive with our reader against GNU `tar -xzf` of the same archive,
// and verifying the signed folder against `sha256sum -c` of the same files, in the same run. Prints both
// ratios (ours / reference; lower is better).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "updater/update_verify.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `run` three times and keeps the fastest wall time, so one slow run from cold caches or
// scheduling noise does not skew the ratio.
double seconds_of(const auto& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void shell(const std::string& command) {
    // Any non-zero status ends the whole benchmark with status 1, so a failed command is never
    // timed as a success.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace

int main() {
    char pattern[] = "/tmp/mireva-bench-unpack-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable array in place and creates the directory.
    const fs::path root = mkdtemp(pattern);
    const fs::path app = root / "src" / "mireva-desktop";
    // An application folder like ours: one large executable, a few libraries, many small resources.
    std::mt19937 random(7);
    // Compressible blobs draw from a 14-character alphabet; the others are random bytes that gzip
    // cannot shrink. The fixed seed of 7 makes every run build the same tree.
    auto write_blob = [&](const fs::path& path, std::size_t size, bool compressible) {
        fs::create_directories(path.parent_path());
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = compressible ? "abcdefgh ijkl\n"[random() % 14] : static_cast<char>(random());
        }
        std::ofstream(path, std::ios::binary) << data;
    };
    // 40u << 20 is 40 MiB for the executable. Eight 2 MiB libraries follow, then 1500 text files
    // spread over 30 folders (i % 30), each 500 to 20499 bytes long.
    write_blob(app / "bin/mireva-desktop", 40u << 20, false);
    for (int i = 0; i < 8; ++i) write_blob(app / "lib" / ("lib" + std::to_string(i) + ".so"), 2u << 20, false);
    for (int i = 0; i < 1500; ++i) {
        write_blob(app / "share/resources" / std::to_string(i % 30) / (std::to_string(i) + ".txt"),
                   500 + random() % 20000, true);
    }
    std::ofstream(app / "app.json") << R"({"identifier":"com.halvoranlabs.mireva.desktop","version":"0.1.3"})";

    const mireva::SigningKeyPair key = mireva::make_signing_key();
    const std::string& private_pem = key.private_pem;
    const std::string& public_pem = key.public_pem;
    // Signing happens before archiving, so the archive carries the signature and both
    // verifications below see a signed folder.
    if (auto signed_ok = mireva::sign_application_folder(app, private_pem, mireva::kAppIdentifier, "0.1.3");
        !signed_ok) {
        std::fprintf(stderr, "%s\n", signed_ok.error().c_str());
        return 1;
    }
    const fs::path archive = root / "update.tar.gz";
    // -C on the parent makes the archive's top entry the mireva-desktop folder, the name that
    // unpack_update_archive is asked for.
    shell("tar -C '" + app.parent_path().string() + "' -czf '" + archive.string() + "' mireva-desktop");

    // One counter shared by both timed lambdas gives every attempt a fresh output folder. Each
    // removal runs inside the timing, so both sides pay for it alike.
    int run = 0;
    double ours = seconds_of([&] {
        fs::path out = root / ("ours" + std::to_string(run++));
        auto unpacked = mireva::unpack_update_archive(archive, out, "mireva-desktop");
        // The comma expression prints the error first and then exits with status 1.
        if (!unpacked) std::exit((std::fprintf(stderr, "%s\n", unpacked.error().c_str()), 1));
        fs::remove_all(out);
    });
    double gnu = seconds_of([&] {
        fs::path out = root / ("gnu" + std::to_string(run++));
        fs::create_directory(out);
        shell("tar -C '" + out.string() + "' -xzf '" + archive.string() + "'");
        fs::remove_all(out);
    });

    // The checksum list is built once, outside any timing, and skips the signature folder so that
    // sha256sum checks only the application's own files.
    shell("cd '" + app.string() +
          "' && find . -type f -not -path './_CodeSignature/*' -print0 | xargs -0 sha256sum > '" +
          (root / "sums").string() + "'");
    double verify = seconds_of([&] {
        // Verification uses only the public key; a failure aborts, so a timing never covers a
        // rejected folder.
        if (!mireva::check_code_signature(app, {public_pem}).ok) std::exit((std::fputs("verify failed\n", stderr), 1));
    });
    double sums = seconds_of(
        [&] { shell("cd '" + app.string() + "' && sha256sum --quiet -c '" + (root / "sums").string() + "'"); });

    // A ratio below 1 means our code was faster than the reference tool.
    std::printf("unpack: ours %.3f s, tar -xzf %.3f s, ratio %.2f\n", ours, gnu, ours / gnu);
    std::printf("verify: ours %.3f s, sha256sum -c %.3f s, ratio %.2f\n", verify, sums, verify / sums);
    fs::remove_all(root);
    return 0;
}
