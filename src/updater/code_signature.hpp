#pragma once
// The application folder's code signature: an Ed25519 signature over a manifest of every entry of the
// folder (directories, files with their SHA-256, size and execute bit, symbolic links with their target).
// Keys are pinned by the verifier, never taken from the folder, and the folder must match the manifest
// exactly: a file added beside the signed ones fails as surely as a changed one.

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/result.hpp"

namespace mireva {

inline constexpr const char* kSignatureFolder = "_CodeSignature";

struct SignedBundle {
    std::string identifier;
    std::string version;
    std::string key_id;  // lower-case hex SHA-256 of the raw public key
};

// Failure codes of the signature check (shown in "(code N)").
enum class SignatureCode { no_signature = 1, bad_signature = 3, resource_mismatch = 4, untrusted_key = 5 };

struct SignatureCheck {
    bool ok = false;
    SignatureCode code = SignatureCode::no_signature;
    SignedBundle bundle;
};

// The manifest text of `folder` as it is now, for the given identity (the signed bytes).
Result<std::string> build_signature_manifest(const std::filesystem::path& folder, const std::string& identifier,
                                             const std::string& version);

// Writes _CodeSignature/manifest.json and signature.json into `folder`, signed with the PEM private key.
Result<void> sign_application_folder(const std::filesystem::path& folder, const std::string& private_key_pem,
                                     const std::string& identifier, const std::string& version);

// Checks the folder against its signature with one of the trusted PEM public keys.
SignatureCheck check_code_signature(const std::filesystem::path& folder,
                                    const std::vector<std::string>& trusted_public_keys_pem);

struct SigningKeyPair {
    std::string private_pem;
    std::string public_pem;
};
// A fresh Ed25519 key pair (tests and benchmarks sign with keys made on the spot; none is kept).
SigningKeyPair make_signing_key();

// Lower-case hex SHA-256 of a PEM public key's raw Ed25519 bytes; empty when it is not one.
std::string public_key_id(const std::string& public_key_pem);

}  // namespace mireva
