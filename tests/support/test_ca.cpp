/*
 * Builds a throwaway certificate authority with OpenSSL and signs server certificates with it. A
 * CA is made by generating a key, filling in a certificate, adding extensions and signing last,
 * since the signature covers everything set before it; issuing follows the same path but signs
 * with the CA's key. Keys and certificates leave as PEM text, and the CA certificate can also be
 * put in a temporary file that lives as long as its CA. Failures of the checked steps throw
 * std::runtime_error.
 */
#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace tess::testsupport {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string CertPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

// The context gives OpenSSL both certificates, so that "hash" can be computed from the subject's
// public key and "keyid:always" from the issuer's key identifier; the subject's key must therefore
// be set first. X509_add_ext stores a copy, which is why ext is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& cn) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the number is positive in 16 DER bytes; with it set, a leading zero
  // byte would be needed.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

bool IsIp(const std::string& s) {
  return s.find_first_not_of("0123456789.") == std::string::npos || s.find(':') != std::string::npos;
}

}  // namespace

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  mutable std::once_flag file_once;
  mutable std::string file;
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCert(impl_->key, common_name);
  X509_set_issuer_name(impl_->cert, X509_get_subject_name(impl_->cert));
  AddExt(impl_->cert, impl_->cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(impl_->cert, impl_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(impl_->cert, impl_->cert, NID_subject_key_identifier, "hash");
  Check(X509_sign(impl_->cert, impl_->key, EVP_sha256()) > 0, "CA signature");
  impl_->pem = CertPem(impl_->cert);
}

TestCa::~TestCa() {
  if (!impl_->file.empty()) ::unlink(impl_->file.c_str());
  X509_free(impl_->cert);
  EVP_PKEY_free(impl_->key);
}

const TestCa& TestCa::Shared() {
  static TestCa ca("tess shared test CA");
  return ca;
}

TlsIdentity TestCa::Issue(const std::vector<std::string>& names) const {
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, names.empty() ? "server" : names.front());
  X509_set_issuer_name(cert, X509_get_subject_name(impl_->cert));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (IsIp(n) ? "IP:" : "DNS:") + n;
  }
  AddExt(cert, impl_->cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert, impl_->cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExt(cert, impl_->cert, NID_ext_key_usage, "serverAuth");
  AddExt(cert, impl_->cert, NID_subject_key_identifier, "hash");
  AddExt(cert, impl_->cert, NID_authority_key_identifier, "keyid:always");
  if (!san.empty()) AddExt(cert, impl_->cert, NID_subject_alt_name, san);
  Check(X509_sign(cert, impl_->key, EVP_sha256()) > 0, "certificate signature");
  TlsIdentity id{CertPem(cert), KeyPem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

const std::string& TestCa::cert_pem() const { return impl_->pem; }

// Threads may call this at the same time: one writes the file and the others wait for it. If
// writing throws, the once_flag stays unset and the next call tries again; the path is stored only
// after a full write.
const std::string& TestCa::CaFile() const {
  std::call_once(impl_->file_once, [this] {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tess-test-ca-XXXXXX.pem";
    // 4 is the length of ".pem", which mkstemps leaves in place while it replaces the six X
    // characters before it.
    int fd = ::mkstemps(path.data(), 4);
    Check(fd >= 0, "CA file");
    const std::string& pem = impl_->pem;
    Check(::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()), "CA file write");
    ::close(fd);
    impl_->file = path;
  });
  return impl_->file;
}

}  // namespace tess::testsupport
