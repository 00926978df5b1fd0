// Signs an application folder with a release key, or verifies one against a public key.
//   mireva-sign sign --key PRIVATE.pem --version X.Y.Z FOLDER
//   mireva-sign verify --public-key PUBLIC.pem [--version X.Y.Z] FOLDER
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "updater/update_verify.hpp"

namespace {

int usage() {
    std::fputs(
        "usage: mireva-sign sign --key PRIVATE.pem --version X.Y.Z FOLDER\n"
        "       mireva-sign verify --public-key PUBLIC.pem [--version X.Y.Z] FOLDER\n",
        stderr);
    return 2;
}

// Reads the whole file in binary into out; it returns false only when the file cannot be opened.
bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

// The command word is checked only after all options are parsed. --key and --public-key both fill
// key_path, so either flag works with either command and the last one given wins. The first
// argument not starting with "--" is the folder; a second one goes to usage.
int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    std::string key_path, version, folder;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--key" || arg == "--public-key" || arg == "--version") && i + 1 < argc) {
            (arg == "--version" ? version : key_path) = argv[++i];
        } else if (folder.empty() && !arg.starts_with("--")) {
            folder = argv[i];
        } else {
            return usage();
        }
    }
    std::string key;
    // The key file is read before the command is looked at, so even an unknown command needs a
    // readable key and a folder.
    if (folder.empty() || key_path.empty() || !read_text(key_path, key)) return usage();

    if (command == "sign") {
        if (!mireva::parse_version(version)) {
            std::fputs("mireva-sign: --version must be X.Y.Z\n", stderr);
            return 2;
        }
        // Signs under the fixed kAppIdentifier; on success it prints nothing and returns 0.
        auto result = mireva::sign_application_folder(folder, key, mireva::kAppIdentifier, version);
        if (!result) {
            std::fprintf(stderr, "mireva-sign: %s\n", result.error().c_str());
            return 1;
        }
        return 0;
    }
    if (command == "verify") {
        // The folder layout is checked before the signature, and a layout error is reported by
        // itself.
        if (auto layout = mireva::check_bundle_layout(folder); !layout) {
            std::fprintf(stderr, "mireva-sign: %s\n", layout.error().c_str());
            return 1;
        }
        // The single public key is passed as a one-element list. The signed version is compared
        // only when --version was given.
        auto verified = mireva::verify_code_signature(folder, {key});
        if (!verified || (!version.empty() && verified->version != version)) {
            std::fprintf(stderr, "mireva-sign: %s\n",
                         verified ? "the signed version differs" : verified.error().c_str());
            return 1;
        }
        // Prints the identifier, version and key id taken from the verified signature.
        std::printf("%s %s signed by %s\n", verified->identifier.c_str(), verified->version.c_str(),
                    verified->key_id.c_str());
        return 0;
    }
    return usage();
}
