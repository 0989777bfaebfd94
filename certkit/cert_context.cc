#include "certkit/cert_context.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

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

// The length of the DER element at the front of the bytes, or 0 when its
// header does not fit in them.
size_t OuterLength(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t len = data[1];
  size_t header = 2;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || size < 2 + n) return 0;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | data[2 + i];
    header += n;
  }
  return len > size - header ? 0 : header + len;
}

// Decoding is by far the dearest step of a signing or a verification with
// OpenSSL 3 (the public key passes through its provider decoders), and
// callers hand the same few certificates over again and again. Decoded
// certificates are therefore kept by their exact bytes and shared: nothing
// here changes an X509 once decoded, and OpenSSL guards the fields it fills
// in lazily.
class DecodedCertificates {
 public:
  // A new reference to the certificate decoded from exactly these bytes.
  X509* Find(const uint8_t* der, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_) {
      if (e.der.size() == size && std::memcmp(e.der.data(), der, size) == 0) {
        e.last_use = ++clock_;
        X509_up_ref(e.x509);
        return e.x509;
      }
    }
    return nullptr;
  }

  void Add(const uint8_t* der, size_t size, X509* x509) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* slot = nullptr;
    if (entries_.size() < kCapacity) {
      slot = &entries_.emplace_back();
    } else {
      slot = &entries_.front();
      for (Entry& e : entries_) {
        if (e.last_use < slot->last_use) slot = &e;
      }
      X509_free(slot->x509);
    }
    slot->der.assign(der, der + size);
    X509_up_ref(x509);
    slot->x509 = x509;
    slot->last_use = ++clock_;
  }

 private:
  static constexpr size_t kCapacity = 32;
  struct Entry {
    std::vector<uint8_t> der;
    X509* x509 = nullptr;
    uint64_t last_use = 0;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  uint64_t clock_ = 0;          // guarded by mutex_
};

DecodedCertificates& TheDecodedCertificates() {
  static auto* cache = new DecodedCertificates;
  return *cache;
}

}  // namespace

X509* DecodeCertificate(const uint8_t* data, size_t size, size_t* consumed) {
  if (data == nullptr) {
    SetLastError(kErrInvalidArg);
    return nullptr;
  }
  size_t outer = OuterLength(data, size);
  if (outer != 0 && data[0] == 0x30) {
    if (X509* cached = TheDecodedCertificates().Find(data, outer); cached != nullptr) {
      if (consumed != nullptr) *consumed = outer;
      return cached;
    }
  }
  // d2i takes a long; anything that large is not one certificate anyway.
  long len = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<long>(size);
  const unsigned char* p = data;
  X509* x509 = d2i_X509(nullptr, &p, len);
  if (x509 == nullptr) {
    SetLastError(DecodeFailure(data, size));
    ERR_clear_error();
    return nullptr;
  }
  auto used = static_cast<size_t>(p - data);
  if (used == outer) TheDecodedCertificates().Add(data, used, x509);
  if (consumed != nullptr) *consumed = used;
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
