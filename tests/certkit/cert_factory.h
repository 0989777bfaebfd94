// Certificates and keys made on the spot for certkit's tests, and a few
// helpers that keep test steps to one line. Test threads only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

#include "include/certkit.h"

namespace certkit_test {

using Bytes = std::vector<uint8_t>;

enum class KeyType { kRsa, kEc };

struct CertOptions {
  KeyType key_type = KeyType::kRsa;
  Bytes serial = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  std::string common_name = "Test User";  // empty: no common name at all
  std::string issuer_common_name = "Test CA";
  std::string email;      // the subject's e-mail attribute
  std::string san_email;  // an e-mail in the subject alternative name
  std::string org_unit, org, locality, country;
  bool subject_key_id = true;
  std::vector<std::string> key_usages;  // dotted extended key usages
  std::string not_before = "20040301000000Z";
  std::string not_after = "20340301120000Z";
  std::string signature_digest = "SHA256";
  long version = 2;               // 0 for V1
  EVP_PKEY* reuse_key = nullptr;  // sign with and certify this key instead of a new one
  // Replaces the subject public key by these bits under the algorithm
  // "1.2.3.4.5" (the certificate is still signed with the made key).
  Bytes raw_key_bits;
  bool use_raw_key_bits = false;
};

// A self-made certificate with its key. Owns both.
class MadeCert {
 public:
  explicit MadeCert(const CertOptions& options = {});
  ~MadeCert();
  MadeCert(const MadeCert&) = delete;
  MadeCert& operator=(const MadeCert&) = delete;

  const Bytes& der() const { return der_; }
  const uint8_t* data() const { return der_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(der_.size()); }
  X509* x509() const { return x509_; }
  EVP_PKEY* key() const { return key_; }
  std::string CertPem() const;
  std::string KeyPem() const;
  Bytes KeyBits() const;  // the subject public key's bit string bytes

 private:
  EVP_PKEY* key_ = nullptr;
  X509* x509_ = nullptr;
  Bytes der_;
};

EVP_PKEY* NewKey(KeyType type);

// Puts the key into a container of the certificate home and adds the
// certificate to "MY" bound to it (through add_cert_to_system_store).
void Install(const MadeCert& cert, const std::string& container = "test-container");
// Makes the key the default signature key of the user.
void InstallDefaultKey(EVP_PKEY* key);

// A buffer with guard bytes on both sides, to catch writes past the size.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t capacity);
  uint8_t* data() { return bytes_.data() + kGuard; }
  char* text() { return reinterpret_cast<char*>(data()); }
  size_t capacity() const { return capacity_; }
  bool GuardsIntact() const;
  Bytes Contents(size_t n) const {
    return Bytes(bytes_.begin() + kGuard, bytes_.begin() + kGuard + n);
  }

 private:
  static constexpr size_t kGuard = 32;
  static constexpr uint8_t kPattern = 0xA5;
  size_t capacity_;
  Bytes bytes_;
};

// Runs a shell command; returns its exit status and fills its output.
int RunCommand(const std::string& command, std::string* output = nullptr);
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

}  // namespace certkit_test
