#include "certkit/cert_context.h"

#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "certkit/last_error.h"

namespace certkit {
namespace {

// Why a DER certificate could not be read, judged from its outer header.
uint32_t DecodeFailure(const uint8_t* data, size_t size) {
  if (size < 2) return kErrAsn1Eod;
  if (data[0] != 0x30) return kErrAsn1BadTag;
  size_t len = data[1];
  size_t header = 2;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4) return kErrAsn1Corrupt;
    if (size < 2 + n) return kErrAsn1Eod;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[2 + i];
    header += n;
  }
  if (len > size - header) return kErrAsn1Eod;
  return kErrAsn1Corrupt;
}

}  // namespace

X509* DecodeCertificate(const uint8_t* data, size_t size, size_t* consumed) {
  if (data == nullptr) {
    SetLastError(kErrInvalidArg);
    return nullptr;
  }
  // d2i takes a long; anything that large is not one certificate anyway.
  long len = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(size);
  const unsigned char* p = data;
  X509* x509 = d2i_X509(nullptr, &p, len);
  if (x509 == nullptr) {
    SetLastError(DecodeFailure(data, size));
    return nullptr;
  }
  if (consumed != nullptr) *consumed = static_cast<size_t>(p - data);
  return x509;
}

certkit_certificate* NewContext(const uint8_t* data, size_t size, PropertyList props) {
  size_t consumed = 0;
  X509* x509 = DecodeCertificate(data, size, &consumed);
  if (x509 == nullptr) return nullptr;
  auto* cert = new (std::nothrow) certkit_certificate;
  if (cert == nullptr) {
    X509_free(x509);
    SetLastError(kErrNotEnoughMemory);
    return nullptr;
  }
  cert->magic = kContextMagic;
  cert->x509 = x509;
  cert->der.assign(data, data + consumed);
  cert->props = std::move(props);
  return cert;
}

void FreeContext(certkit_certificate* cert) {
  if (cert == nullptr) return;
  cert->magic = 0;
  X509_free(cert->x509);
  EVP_PKEY_free(cert->key);
  delete cert;
}

std::vector<uint8_t> Sha1(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(SHA_DIGEST_LENGTH);
  SHA1(data, size, out.data());
  return out;
}

bool ComputeKeyIdentifier(X509* x509, std::vector<uint8_t>* out) {
  if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509); ski != nullptr) {
    const uint8_t* bytes = ASN1_STRING_get0_data(ski);
    out->assign(bytes, bytes + ASN1_STRING_length(ski));
    return true;
  }
  unsigned char* spki = nullptr;
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), &spki);
  if (len <= 0) return Fail(kErrBadEncode);
  *out = Sha1(spki, static_cast<size_t>(len));
  OPENSSL_free(spki);
  return true;
}

bool KeyIdentifier(const certkit_certificate& cert, std::vector<uint8_t>* out) {
  if (const std::vector<uint8_t>* prop = FindProperty(cert.props, kPropKeyIdentifier);
      prop != nullptr) {
    *out = *prop;
    return true;
  }
  return ComputeKeyIdentifier(cert.x509, out);
}

bool StoredKeyIdentifier(const StoredCert& cert, std::vector<uint8_t>* out) {
  if (const std::vector<uint8_t>* prop = FindProperty(cert.props, kPropKeyIdentifier);
      prop != nullptr) {
    *out = *prop;
    return true;
  }
  X509* x509 = DecodeCertificate(cert.der.data(), cert.der.size(), nullptr);
  if (x509 == nullptr) return false;
  bool ok = ComputeKeyIdentifier(x509, out);
  X509_free(x509);
  return ok;
}

bool PublicKeyBits(X509* x509, std::vector<uint8_t>* bits, uint32_t* unused_bits) {
  const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x509);
  if (key == nullptr) return Fail(kErrBadEncode);
  const uint8_t* bytes = ASN1_STRING_get0_data(key);
  bits->assign(bytes, bytes + ASN1_STRING_length(key));
  if (unused_bits != nullptr) {
    *unused_bits = (key->flags & ASN1_STRING_FLAG_BITS_LEFT) ? (key->flags & 0x07) : 0;
  }
  return true;
}

}  // namespace certkit
