#pragma once
// A certificate authority made fresh for one run of the test service, and the server certificate it
// signs. Nothing of it outlives the process: the CA file sits in a private temporary folder that is removed
// with the object.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace mireva::testservice {

class TestCertificates {
public:
    // Makes the CA and a server certificate for the given DNS names and IP addresses; throws
    // std::runtime_error when OpenSSL or the file system fails.
    TestCertificates(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // PEM file of the CA certificate, for clients that should trust the service.
    const std::string& ca_file() const { return ca_file_; }

    X509* server_certificate() const { return server_cert_.get(); }
    EVP_PKEY* server_key() const { return server_key_.get(); }

private:
    struct X509Deleter {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };

    std::unique_ptr<EVP_PKEY, KeyDeleter> ca_key_;
    std::unique_ptr<X509, X509Deleter> ca_cert_;
    std::unique_ptr<EVP_PKEY, KeyDeleter> server_key_;
    std::unique_ptr<X509, X509Deleter> server_cert_;
    std::string folder_;
    std::string ca_file_;
};

}  // namespace mireva::testservice
