/*
 * Signs and checks an application folder with Ed25519. build_signature_manifest walks the folder,
 * skipping the top-level signature folder, and turns each directory, regular file and symbolic
 * link into a JSON entry; the entries are sorted by path and serialised compactly as the manifest.
 * sign_application_folder signs that text behind a fixed format prefix and writes it beside the
 * key id and signature. check_code_signature reads both files back, picks the pinned key by id,
 * verifies the stored manifest bytes, then rebuilds the manifest from the folder as it is now and
 * requires an identical text.
 */
#include "updater/code_signature.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "kernel/crypto.hpp"
#include "kernel/json.hpp"
#include "kernel/json_fields.hpp"
#include "kernel/text.hpp"

namespace mireva {

namespace fs = std::filesystem;

namespace {

// Written into every manifest and placed before every signed message; a manifest whose format
// field differs is rejected as a resource mismatch.
constexpr const char* kFormat = "mireva-codesign-v1";
// Upper bound in bytes on each signature file read back, and on the manifest size the strict JSON
// parser accepts.
constexpr std::size_t kSignatureFileCap = 64u * 1024u * 1024u;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Gives a null key when parsing fails or the key is not Ed25519, so callers need only test for
// null. The BIO is freed before returning in both cases.
Pkey read_key(const std::string& pem, bool is_private) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = is_private ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                               : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return Pkey(key);
}

// Ed25519 public keys are 32 raw bytes; a failed export or any other length gives an empty string.
std::string raw_public_key(EVP_PKEY* key) {
    std::array<unsigned char, 32> raw{};
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &length) != 1 || length != raw.size()) return {};
    return std::string(reinterpret_cast<const char*>(raw.data()), length);
}

// The signed message is domain-separated so a signature made for anything else never verifies here.
std::string signed_message(const std::string& manifest) { return std::string(kFormat) + '\0' + manifest; }

// Hashes a regular file opened without following a link; none when it cannot be read.
std::optional<std::string> file_sha256(const fs::path& path, std::uint64_t& size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    // size is set to the bytes actually hashed, so the manifest's size and digest describe the
    // same read.
    std::array<char, 65536> buffer;
    size = 0;
    while (ok) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried. Any other error clears ok so no digest is returned, and
        // a return of 0 ends the loop normally.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        size += static_cast<std::uint64_t>(n);
        ok = EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    std::array<unsigned char, 32> digest{};
    // With ok false, finalising is skipped, so a failed read or update never yields a digest of
    // partial content.
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr) != 1) return std::nullopt;
    return hex_lower(digest.data(), digest.size());
}

// Reads a whole file without following a link and refuses it once it would pass kSignatureFileCap:
// a file of exactly 64 MiB is read, and one byte more fails.
std::optional<std::string> read_small_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || data.size() + static_cast<std::size_t>(std::max<ssize_t>(n, 0)) > kSignatureFileCap) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// The signature's folder holds the two files the signature is made of and nothing else: the manifest leaves
// that folder out, so anything more placed there would pass unsigned.
bool signature_folder_holds_only_its_files(const fs::path& dir) {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return false;
    int named = 0;
    bool only_ours = true;
    // A name other than the two files, a failed stat, a non-regular file (links included) or a
    // file with a second hard link ends the listing as a failure. named must reach 2, so both
    // files must be present.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if ((name != "manifest.json" && name != "signature.json") ||
            ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1) {
            only_ours = false;
            break;
        }
        ++named;
    }
    ::closedir(listing);
    return only_ours && named == 2;
}

}  // namespace

Result<std::string> build_signature_manifest(const fs::path& folder, const std::string& identifier,
                                             const std::string& version) {
    struct stat top {};
    // lstat rather than stat, so a folder path that is itself a link is reported as missing.
    if (::lstat(folder.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return fail("The application folder is missing.");
    std::vector<json::OrderedJson> entries;
    std::error_code ec;
    // The iterator does not follow directory links. An error is stored in ec, which ends the loop
    // and is reported after it.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(folder);
        const std::string name = relative.generic_string();
        // Compared by relative name, so only the signature folder at the top is skipped; disabling
        // recursion keeps its files out of the manifest too.
        if (name == kSignatureFolder) {
            it.disable_recursion_pending();
            continue;
        }
        if (!is_valid_utf8(name)) return fail("A file name in the application folder is not UTF-8.");
        struct stat st {};
        // Each entry is inspected with lstat, so a link is described as a link and never followed.
        if (::lstat(it->path().c_str(), &st) != 0) return fail("The application folder cannot be read.");
        json::OrderedJson entry;
        entry["path"] = name;
        if (S_ISDIR(st.st_mode)) {
            entry["type"] = "dir";
        } else if (S_ISREG(st.st_mode)) {
            // A second name for a file would let content change outside the signed tree.
            if (st.st_nlink != 1) return fail("The application folder holds a hard link.");
            std::uint64_t size = 0;
            auto digest = file_sha256(it->path(), size);
            if (!digest) return fail("The application folder cannot be read.");
            entry["type"] = "file";
            // Only whether any execute bit is set is recorded, not the full mode.
            entry["exec"] = (st.st_mode & 0111) != 0;
            entry["size"] = size;
            entry["sha256"] = *digest;
        } else if (S_ISLNK(st.st_mode)) {
            // The target text is stored as read and not resolved, so retargeting a link changes
            // the manifest.
            auto target = fs::read_symlink(it->path(), ec);
            if (ec || !is_valid_utf8(target.string())) return fail("The application folder cannot be read.");
            entry["type"] = "symlink";
            entry["target"] = target.string();
        } else {
            return fail("The application folder holds a special file.");
        }
        entries.push_back(std::move(entry));
    }
    if (ec) return fail("The application folder cannot be read.");
    // Sorting by path gives one order whatever order the iterator listed entries in, so signing
    // and checking the same tree produce identical text.
    std::sort(entries.begin(), entries.end(), [](const json::OrderedJson& a, const json::OrderedJson& b) {
        return a["path"].get_ref<const std::string&>() < b["path"].get_ref<const std::string&>();
    });
    json::OrderedJson manifest;
    manifest["format"] = kFormat;
    manifest["identifier"] = identifier;
    manifest["version"] = version;
    manifest["entries"] = std::move(entries);
    // This compact text is what gets signed and later compared byte for byte against a rebuild, so
    // signer and verifier must serialise it identically.
    return json::dump_compact(manifest);
}

SigningKeyPair make_signing_key() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return {};
    auto pem = [&](bool is_private) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (!bio) return std::string();
        int ok = is_private ? PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio, key.get());
        char* data = nullptr;
        // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into out before
        // BIO_free.
        long length = BIO_get_mem_data(bio, &data);
        std::string out = ok == 1 && length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
        BIO_free(bio);
        return out;
    };
    return SigningKeyPair{pem(true), pem(false)};
}

// The id hashes the raw key bytes rather than the PEM text, so different PEM encodings of one key
// share an id.
std::string public_key_id(const std::string& public_key_pem) {
    Pkey key = read_key(public_key_pem, false);
    if (!key) return {};
    std::string raw = raw_public_key(key.get());
    if (raw.empty()) return {};
    auto digest = sha256(raw);
    return hex_lower(digest.data(), digest.size());
}

Result<void> sign_application_folder(const fs::path& folder, const std::string& private_key_pem,
                                     const std::string& identifier, const std::string& version) {
    Pkey key = read_key(private_key_pem, true);
    if (!key) return fail("The signing key is not an Ed25519 private key.");
    auto manifest = build_signature_manifest(folder, identifier, version);
    if (!manifest) return manifest.failure();
    const std::string message = signed_message(*manifest);
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 signatures are 64 bytes; Ed25519 is signed in one shot with no separate digest,
    // hence the null digest argument.
    std::array<unsigned char, 64> sig{};
    std::size_t sig_length = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &sig_length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return fail("Could not sign the application folder.");
    }
    // Computed as public_key_id computes it, which is how the verifier finds the matching pinned
    // key.
    auto key_digest = sha256(raw_public_key(key.get()));
    json::OrderedJson signature;
    signature["keyId"] = hex_lower(key_digest.data(), key_digest.size());
    signature["sig"] = base64_encode(std::string_view(reinterpret_cast<const char*>(sig.data()), sig_length));

    const fs::path dir = folder / kSignatureFolder;
    std::error_code ec;
    // The old signature folder is removed first, so no stale file stays beside the new pair; the
    // check accepts no other files there.
    fs::remove_all(dir, ec);
    if (!fs::create_directory(dir, ec)) return fail("Could not write the signature.");
    std::ofstream(dir / "manifest.json", std::ios::binary) << *manifest;
    std::ofstream(dir / "signature.json", std::ios::binary) << json::dump_compact(signature);
    return success();
}

SignatureCheck check_code_signature(const fs::path& folder, const std::vector<std::string>& trusted_public_keys_pem) {
    SignatureCheck check;
    const fs::path dir = folder / kSignatureFolder;
    struct stat st {};
    // A missing signature folder or an unreadable file leaves the code at no_signature.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return check;
    auto manifest = read_small_file(dir / "manifest.json");
    auto signature_text = read_small_file(dir / "signature.json");
    if (!manifest || !signature_text) return check;

    // From here the code advances stage by stage: bad_signature until the signature verifies, then
    // resource_mismatch until the tree matches.
    check.code = SignatureCode::bad_signature;
    auto signature = json::parse_strict(*signature_text, {.max_bytes = 4096, .max_depth = 4});
    if (!signature) return check;
    std::string key_id;
    std::string sig_text;
    json::FieldReader signature_fields(*signature, json::UnknownKeys::ignore);
    signature_fields.text("keyId", key_id);
    signature_fields.text("sig", sig_text);
    if (!signature_fields.ok()) return check;
    Pkey key;
    // An empty keyId never matches. If several pinned keys share the id, the last one in the list
    // is used.
    for (const std::string& pem : trusted_public_keys_pem) {
        if (!key_id.empty() && public_key_id(pem) == key_id) key = read_key(pem, false);
    }
    if (!key) {
        check.code = SignatureCode::untrusted_key;
        return check;
    }
    auto sig = base64_decode(sig_text);
    const std::string message = signed_message(*manifest);
    MdCtx ctx(EVP_MD_CTX_new());
    // The stored bytes are what was signed; they are verified before being parsed or re-serialised.
    if (!sig || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        return check;
    }

    check.code = SignatureCode::resource_mismatch;
    // Checked only after the signature verifies, so an extra file beside the two is reported as
    // resource_mismatch rather than bad_signature.
    if (!signature_folder_holds_only_its_files(dir)) return check;
    // Parsed only to recover the identity and format; the rebuild below compares the entries
    // themselves.
    auto parsed = json::parse_strict(*manifest, {.max_bytes = kSignatureFileCap, .max_depth = 8});
    if (!parsed) return check;
    std::string identifier;
    std::string version;
    std::string format;
    json::FieldReader manifest_fields(*parsed, json::UnknownKeys::ignore);
    manifest_fields.text("identifier", identifier);
    manifest_fields.text("version", version);
    manifest_fields.text("format", format);
    if (!manifest_fields.ok() || format != kFormat) return check;
    // The tree as it is now must give exactly the signed manifest: nothing added, removed or changed.
    auto actual = build_signature_manifest(folder, identifier, version);
    if (!actual || *actual != *manifest) return check;

    check.ok = true;
    // key_id is the stored keyId, which matched the id of the pinned key that verified the
    // signature.
    check.bundle = SignedBundle{identifier, version, key_id};
    return check;
}

}  // namespace mireva
