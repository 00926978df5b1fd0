/*
 * Builds a throwaway two-level certificate chain with OpenSSL: a self-signed CA with a P-256 key,
 * and a server certificate it signs for the given DNS names and IP addresses. The anonymous
 * helpers make keys, serials, extensions and bare certificates, and the constructor puts them
 * together. The CA must be built and signed before the server certificate, because the server's
 * authority key identifier is copied from the CA's subject key identifier. Only the CA certificate
 * goes to disk, as PEM in a fresh folder under the system temporary directory, and the destructor
 * deletes that folder.
 */
#include "testservice/test_ca.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace mireva::testservice {
namespace {

// Turns each OpenSSL or file-system failure into std::runtime_error, so the constructor stops at
// the first failing step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation failed");
    return key;
}

void set_random_serial(X509* cert) {
    unsigned char bytes[16];
    // RAND_bytes returns 1 only on success, and any other result aborts instead of leaving a
    // predictable serial.
    check(RAND_bytes(bytes, sizeof bytes) == 1, "no random serial");
    bytes[0] &= 0x7f;  // a positive serial
    // BN_bin2bn reads big-endian, so clearing the top bit of bytes[0] bounds the serial to 127
    // bits and keeps it positive.
    BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
    check(number != nullptr, "serial");
    bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    BN_free(number);
    check(ok, "serial");
}

// The context holds both issuer and subject, which "hash" (subject key identifier) and
// "keyid:always" (authority key identifier, read from the issuer) need. The nodb context means
// values cannot refer to config sections.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext adds a copy, so the extension is freed whether or not adding worked, and only
    // then is the result checked.
    bool ok = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    check(ok, "extension");
}

X509* new_certificate(const char* common_name, EVP_PKEY* key) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Versions are zero-based, so 2 makes an X.509 v3 certificate, which extensions require.
    check(X509_set_version(cert, 2) == 1, "version");
    set_random_serial(cert);
    // Valid from an hour ago, so a clock a little behind does not refuse it, for two days.
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600) != nullptr, "validity");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Mireva Desktop tests"), -1, -1, 0) == 1,
          "subject");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0) == 1,
          "subject");
    check(X509_set_pubkey(cert, key) == 1, "public key");
    return cert;
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<std::string>& dns_names,
                                   const std::vector<std::string>& ip_addresses) {
    ca_key_.reset(new_key());
    // The CA gets its own subject as issuer below, which makes it self-signed.
    ca_cert_.reset(new_certificate("Mireva Desktop Test CA", ca_key_.get()));
    X509* ca = ca_cert_.get();
    check(X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1, "issuer");
    // pathlen:0 allows the CA to sign end-entity certificates only, not further CAs.
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the issuer name and every extension added
    // above.
    check(X509_sign(ca, ca_key_.get(), EVP_sha256()) > 0, "CA signature");

    std::string alt_names;
    for (const auto& name : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
    for (const auto& address : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + address;
    // With both lists empty this throws, so ip_addresses.front() below is reached only when
    // ip_addresses has an entry.
    check(!alt_names.empty(), "no server names");

    server_key_.reset(new_key());
    // The common name is the first DNS name, or the first IP address when there are no DNS names.
    const std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
    server_cert_.reset(new_certificate(common_name.c_str(), server_key_.get()));
    X509* server = server_cert_.get();
    check(X509_set_issuer_name(server, X509_get_subject_name(ca)) == 1, "issuer");
    add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(server, ca, NID_ext_key_usage, "serverAuth");
    add_extension(server, ca, NID_subject_alt_name, alt_names.c_str());
    add_extension(server, ca, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server, ca_key_.get(), EVP_sha256()) > 0, "server signature");

    auto temp = std::filesystem::temp_directory_path() / "mireva-test-ca.XXXXXX";
    std::string pattern = temp.string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with owner-only
    // permissions.
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    folder_ = pattern;
    ca_file_ = folder_ + "/ca.pem";
    // "wx" fails when the file already exists instead of writing over it.
    FILE* file = std::fopen(ca_file_.c_str(), "wx");
    check(file != nullptr, "CA file");
    bool written = PEM_write_X509(file, ca) == 1;
    // The fclose result counts too, since buffered PEM data may only reach the file when it is
    // flushed.
    written = std::fclose(file) == 0 && written;
    check(written, "CA file");
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace mireva::testservice
