#pragma once
// A certificate authority made at test time, and server certificates issued by it, so that
// TLS tests need no files in the tree. Clients trust it through SSL_CERT_FILE=CaFile().
#include <memory>
#include <string>
#include <vector>

namespace tess::testsupport {

struct TlsIdentity {
  std::string cert_pem;  // leaf certificate (then the chain, if any)
  std::string key_pem;
};

class TestCa {
 public:
  // A new CA (EC P-256, valid from an hour ago for two days).
  explicit TestCa(const std::string& common_name = "tess test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA shared by the whole test process.
  static const TestCa& Shared();

  // A server certificate for names: IP addresses ("127.0.0.1") or DNS names ("localhost").
  TlsIdentity Issue(const std::vector<std::string>& names) const;

  const std::string& cert_pem() const;
  // A file holding cert_pem(), written on first use and removed with the CA.
  const std::string& CaFile() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::testsupport
