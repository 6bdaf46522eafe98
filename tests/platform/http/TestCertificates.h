#pragma once
// Certificates for the loopback server, made in-process at first use (so
// none ever expires): a test CA, a leaf it signed for 127.0.0.1 and
// localhost, a leaf it signed for another name, and a self-signed leaf for
// 127.0.0.1.  Keys are P-256.

#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace corvane::testing {

struct TestLeaf {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
};

struct TestCertificates {
  std::string caPem;  // the CA certificate, PEM
  TestLeaf loopback;
  TestLeaf otherName;
  TestLeaf selfSigned;

  static const TestCertificates& get();
  // Writes the CA certificate into `folder` and answers the file's path.
  static std::string writeCaFile(const std::string& folder);
};

}  // namespace corvane::testing
