// libFuzzer target of the signature files an update brings in its application folder (_CodeSignature/
// signature.json and manifest.json), checked against a folder signed once per process with a key made on the
// spot. Each input is tried as the signature file beside the folder's own manifest, as it is and under the trusted
// key's id; as the bytes of a signature under that id, each byte how it differs from the trusted key's own signature
// of the folder (none: an empty signature, fewer than 64 zero bytes: one cut short); and as a manifest that the
// trusted key signed. No input may crash the check; a folder passes only with the trusted key's signature over a
// manifest that is exactly the folder as it is, and then names the identity that manifest holds.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "fuzz_files.hpp"
#include "fuzz_require.hpp"
#include "kernel/crypto.hpp"
#include "kernel/json.hpp"
#include "updater/code_signature.hpp"

using mireva::fuzz::require;

namespace {

constexpr const char* kIdentifier = "com.halvoranlabs.mireva.desktop";
constexpr const char* kVersion = "1.2.3";

struct SignedFolder {
    std::filesystem::path folder;
    mireva::SigningKeyPair key;
    std::string key_id;
    std::string manifest;   // as signed
    std::string signature;  // the trusted key's, over `manifest`
};

const SignedFolder& signed_folder() {
    static const SignedFolder made = [] {
        SignedFolder f;
        f.folder = mireva::fuzz::scratch_folder() / "app";
        std::filesystem::create_directories(f.folder / "bin");
        std::filesystem::create_directories(f.folder / "share");
        mireva::fuzz::write_file(f.folder / "bin" / "mireva-desktop", "#!/bin/sh\nexit 0\n");
        ::chmod((f.folder / "bin" / "mireva-desktop").c_str(), 0755);
        mireva::fuzz::write_file(f.folder / "share" / "about.txt", "Mireva Desktop\n");
        std::filesystem::create_symlink("bin/mireva-desktop", f.folder / "mireva");
        f.key = mireva::make_signing_key();
        f.key_id = mireva::public_key_id(f.key.public_pem);
        require(!f.key_id.empty());
        require(mireva::sign_application_folder(f.folder, f.key.private_pem, kIdentifier, kVersion).ok());
        f.manifest = mireva::fuzz::read_file(f.folder / mireva::kSignatureFolder / "manifest.json");
        require(mireva::check_code_signature(f.folder, {f.key.public_pem}).ok);
        const auto file =
            mireva::json::parse_strict(mireva::fuzz::read_file(f.folder / mireva::kSignatureFolder / "signature.json"));
        require(file.ok() && file->value("keyId", "") == f.key_id);
        const auto signature = mireva::base64_decode(file->value("sig", ""));
        require(signature && signature->size() == 64);
        f.signature = *signature;
        return f;
    }();
    return made;
}

// The signature file of the trusted key's id with these signature bytes.
std::string signature_file(const SignedFolder& f, std::string_view signature) {
    mireva::json::OrderedJson file;
    file["keyId"] = f.key_id;
    file["sig"] = mireva::base64_encode(signature);
    return mireva::json::dump_compact(file);
}

// The signature file of the trusted key over `manifest`, in the signed message's own form (the format name,
// a NUL, the manifest bytes).
std::string signature_over(const SignedFolder& f, std::string_view manifest) {
    static EVP_PKEY* const key = [&] {
        BIO* bio = BIO_new_mem_buf(f.key.private_pem.data(), static_cast<int>(f.key.private_pem.size()));
        EVP_PKEY* read = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return read;
    }();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const std::string message = std::string("mireva-codesign-v1") + '\0' + std::string(manifest);
    unsigned char sig[64];
    std::size_t length = sizeof sig;
    require(key && ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx.get(), sig, &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1);
    return signature_file(f, std::string_view(reinterpret_cast<const char*>(sig), length));
}

mireva::SignatureCheck check_with(const SignedFolder& f, std::string_view manifest, std::string_view signature) {
    const auto dir = f.folder / mireva::kSignatureFolder;
    mireva::fuzz::write_file(dir / "manifest.json", manifest);
    mireva::fuzz::write_file(dir / "signature.json", signature);
    return mireva::check_code_signature(f.folder, {f.key.public_pem});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SignedFolder& f = signed_folder();

    // The input as the signature file: it can pass only as a signature of the trusted key over this manifest.
    auto as_signature = check_with(f, f.manifest, text);
    if (as_signature.ok) {
        require(as_signature.bundle.identifier == kIdentifier && as_signature.bundle.version == kVersion);
        require(as_signature.bundle.key_id == f.key_id);
    }

    // The same file naming the trusted key: it passes only with that key's signature of this manifest in it.
    auto file = mireva::json::parse_lenient(text);
    if (file && file->is_object()) {
        (*file)["keyId"] = f.key_id;
        if (check_with(f, f.manifest, mireva::json::dump_compact(*file)).ok) {
            const auto* sig = file->contains("sig") ? (*file)["sig"].get_ptr<const std::string*>() : nullptr;
            require(sig != nullptr && mireva::base64_decode(*sig) == f.signature);
        }
    }

    // The input as the differences from the trusted key's signature: it passes only when it is 64 zero bytes.
    std::string signature(text);
    for (std::size_t i = 0; i < signature.size() && i < f.signature.size(); ++i) signature[i] ^= f.signature[i];
    const bool passed = check_with(f, f.manifest, signature_file(f, signature)).ok;
    require(passed == (signature == f.signature));

    // The input as a manifest the trusted key signed: it passes only as the folder as it is, under the identity
    // it names, and the folder's own manifest always passes.
    auto as_manifest = check_with(f, text, signature_over(f, text));
    if (as_manifest.ok) {
        auto actual =
            mireva::build_signature_manifest(f.folder, as_manifest.bundle.identifier, as_manifest.bundle.version);
        require(actual.ok() && *actual == text);
    } else {
        require(text != f.manifest && as_manifest.code == mireva::SignatureCode::resource_mismatch);
    }
    return 0;
}
