/*
 * Makes certificates and keys for certkit's tests with OpenSSL, plus small helpers. MadeCert fills
 * an X509 from CertOptions, signs it with its own key and keeps the DER encoding. Its PEM and
 * key-bit accessors read the X509 and key it owns until destruction. Install and InstallDefaultKey
 * store keys in the certkit home through certkit's own calls. The rest run shell commands and read
 * or write whole files as bytes.
 */
#include "tests/certkit/cert_factory.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "certkit/home.h"

namespace certkit_test {
namespace {

// An empty value adds no attribute at all; this is how CertOptions expresses an absent name. The
// length -1 takes strlen of the value, loc -1 appends the entry, and set 0 starts a new RDN.
void AddNameEntry(X509_NAME* name, const char* field, const std::string& value) {
  if (value.empty()) return;
  // Typed directly, so that the length limits of the name table do not apply
  // and tests can make oversized values.
  int type = std::strcmp(field, "C") == 0 ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  if (std::strcmp(field, "emailAddress") == 0) type = V_ASN1_IA5STRING;
  X509_NAME_add_entry_by_txt(name, field, type,
                             reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

// The certificate is both issuer and subject in the context, so that the value "hash" can derive a
// subject key identifier from its own public key. That requires X509_set_pubkey to have run
// already. If the extension cannot be built, the ASSERT ends this helper and the extension is left
// out.
void AddExtension(X509* x509, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(x509, ext, -1);
  X509_EXTENSION_free(ext);
}

// The memory BIO's contents are copied out before the BIO is freed, so the caller must not use the
// BIO afterwards.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

EVP_PKEY* NewKey(KeyType type) {
  // The caller owns the returned key.
  return type == KeyType::kRsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
}

MadeCert::MadeCert(const CertOptions& opts) {
  // The up-ref makes the destructor's EVP_PKEY_free release only this object's reference, so the
  // caller's key stays valid.
  if (opts.reuse_key != nullptr) {
    EVP_PKEY_up_ref(opts.reuse_key);
    key_ = opts.reuse_key;
  } else {
    key_ = NewKey(opts.key_type);
  }
  x509_ = X509_new();
  X509_set_version(x509_, opts.version);
  // The serial bytes are read as an unsigned big-endian number. {0xC4, ...} stays positive, and
  // the tests show its encoding gaining a leading zero byte.
  BIGNUM* serial = BN_bin2bn(opts.serial.data(), static_cast<int>(opts.serial.size()), nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x509_));
  BN_free(serial);
  ASN1_TIME_set_string(X509_getm_notBefore(x509_), opts.not_before.c_str());
  ASN1_TIME_set_string(X509_getm_notAfter(x509_), opts.not_after.c_str());
  X509_set_pubkey(x509_, key_);
  // This overrides the key set just above. One extra byte is allocated so that empty bits still
  // get a real allocation. The set0 call takes ownership of both bits and the object identifier,
  // and signing below still uses key_.
  if (opts.use_raw_key_bits) {
    auto* bits = static_cast<unsigned char*>(OPENSSL_malloc(opts.raw_key_bits.size() + 1));
    if (!opts.raw_key_bits.empty())
      std::memcpy(bits, opts.raw_key_bits.data(), opts.raw_key_bits.size());
    X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(x509_), OBJ_txt2obj("1.2.3.4.5", 1), V_ASN1_UNDEF,
                           nullptr, bits, static_cast<int>(opts.raw_key_bits.size()));
  }
  X509_NAME* subject = X509_get_subject_name(x509_);
  AddNameEntry(subject, "C", opts.country);
  AddNameEntry(subject, "L", opts.locality);
  AddNameEntry(subject, "O", opts.org);
  AddNameEntry(subject, "OU", opts.org_unit);
  AddNameEntry(subject, "CN", opts.common_name);
  AddNameEntry(subject, "emailAddress", opts.email);
  X509_NAME* issuer = X509_get_issuer_name(x509_);
  AddNameEntry(issuer, "CN", opts.issuer_common_name);
  if (opts.subject_key_id) AddExtension(x509_, NID_subject_key_identifier, "hash");
  if (!opts.key_usages.empty()) {
    std::string list;
    for (const std::string& u : opts.key_usages) list += (list.empty() ? "" : ",") + u;
    AddExtension(x509_, NID_ext_key_usage, list);
  }
  if (!opts.san_email.empty()) AddExtension(x509_, NID_subject_alt_name, "email:" + opts.san_email);
  // Signing comes after every field and extension, because anything changed after it would not be
  // covered by the signature.
  X509_sign(x509_, key_, EVP_get_digestbyname(opts.signature_digest.c_str()));
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer; it is copied into der_ and released with
  // OPENSSL_free.
  int len = i2d_X509(x509_, &der);
  der_.assign(der, der + len);
  OPENSSL_free(der);
}

MadeCert::~MadeCert() {
  X509_free(x509_);
  EVP_PKEY_free(key_);
}

std::string MadeCert::CertPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x509_);
  return BioText(bio);
}

std::string MadeCert::KeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher arguments write the private key as unencrypted PKCS#8.
  PEM_write_bio_PKCS8PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

Bytes MadeCert::KeyBits() const {
  // These are the raw bit string contents; with use_raw_key_bits they are exactly
  // opts.raw_key_bits.
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509_);
  return Bytes(bits->data, bits->data + bits->length);
}

// The key goes into the container under the signature key spec, and the certificate is bound to
// that container. info points into the local strings name and provider, which stay alive until
// add_cert_to_system_store returns.
void Install(const MadeCert& cert, const std::string& container) {
  ASSERT_TRUE(certkit::SaveContainerKey(container, CERTKIT_AT_SIGNATURE, cert.key()));
  std::string name = container;
  std::string provider = "certkit";
  certkit_key_prov_info info{};
  info.container_name = name.data();
  info.provider_name = provider.data();
  info.provider_type = CERTKIT_PROV_RSA_SIG;
  info.key_spec = CERTKIT_AT_SIGNATURE;
  ASSERT_EQ(add_cert_to_system_store(cert.data(), cert.size(), &info), 0);
}

void InstallDefaultKey(EVP_PKEY* key) {
  ASSERT_TRUE(certkit::SaveContainerKey(certkit::kDefaultContainer, CERTKIT_AT_SIGNATURE, key));
}

// Layout: kGuard pattern bytes, then capacity bytes that are also pre-filled with the pattern,
// then kGuard more pattern bytes.
GuardedBuffer::GuardedBuffer(size_t capacity)
    : capacity_(capacity), bytes_(capacity + 2 * kGuard, kPattern) {}

bool GuardedBuffer::GuardsIntact() const {
  for (size_t i = 0; i < kGuard; ++i) {
    if (bytes_[i] != kPattern || bytes_[kGuard + capacity_ + i] != kPattern) return false;
  }
  return true;
}

// 2>&1 merges standard error into output, which is assigned only after the pipe is fully read. The
// function returns -1 when popen fails or the command did not exit normally.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A missing or unreadable file gives empty bytes.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace certkit_test
