/*
 * Builds a small test PKI in memory with OpenSSL and keeps it for the life of the process. The
 * first call of get() runs make(), which creates the CA before the two leaves that its key signs,
 * then a leaf that signs itself. Only the CA's PEM text outlives make(), while the leaf
 * certificates and keys stay as raw pointers in the shared static. An extension or a signature
 * that OpenSSL refuses ends in a std::runtime_error.
 */
#include "platform/http/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace corvane::testing {

namespace {

// The context carries both certificates because some values are computed from them: "hash" digests
// the subject's public key, and "keyid:always" copies the issuer's key identifier. X509_add_ext
// stores a copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate - bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `commonName` with the key `key`, signed by issuer (or by
// itself when issuer is null).
X509* makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                      const char* altNames, long serial) {
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  addExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert, signer, NID_key_usage,
               ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  // This needs the public key set above, and an issuer must already carry its own identifier for
  // the next line to copy.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!ca) addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  if (altNames) addExtension(cert, signer, NID_subject_alt_name, altNames);
  // The signature covers every field and extension, so nothing may be changed after it.
  if (!X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()))
    throw std::runtime_error("test certificate - could not sign");
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string pem(data, size_t(n));
  BIO_free(bio);
  return pem;
}

TestCertificates make() {
  TestCertificates c;
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = makeCertificate("Corvane Test CA", caKey, nullptr, nullptr, true, nullptr, 1);
  c.caPem = pemOf(ca);
  c.loopback.key = EVP_EC_gen("P-256");
  c.loopback.cert = makeCertificate("127.0.0.1", c.loopback.key, ca, caKey, false, "IP:127.0.0.1,DNS:localhost", 2);
  c.otherName.key = EVP_EC_gen("P-256");
  c.otherName.cert = makeCertificate("other.invalid", c.otherName.key, ca, caKey, false, "DNS:other.invalid", 3);
  c.selfSigned.key = EVP_EC_gen("P-256");
  c.selfSigned.cert =
      makeCertificate("127.0.0.1", c.selfSigned.key, nullptr, nullptr, false, "IP:127.0.0.1,DNS:localhost", 4);
  // The leaves hold their own copies of the issuer name and signature, so they don't need the CA
  // objects any more.
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return c;
}

}  // namespace

const TestCertificates& TestCertificates::get() {
  // A function-local static is initialised once even when threads race here; if make() throws, the
  // next call tries again.
  static const TestCertificates certificates = make();
  return certificates;
}

std::string TestCertificates::writeCaFile(const std::string& folder) {
  const std::string path = folder + "/test-ca.pem";
  std::ofstream(path, std::ios::binary) << get().caPem;
  return path;
}

}  // namespace corvane::testing
