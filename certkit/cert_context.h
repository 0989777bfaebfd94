// Certificate contexts: a decoded certificate with its properties, the
// object behind every certificate handle of the library.
//
// A context owns its decoded certificate, its encoded bytes and its
// properties. Once a signing has found the private key of a context whose key
// binding asks for it to be kept (the flag CERTKIT_SET_KEY_CONTEXT_PROP_ID),
// the context holds that key open until it is freed. Any thread may read a
// context; the held key is guarded, so signings may share a context.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "certkit/store_format.h"

struct certkit_certificate {
  uint32_t magic = 0;
  X509* x509 = nullptr;
  std::vector<uint8_t> der;  // exactly the certificate's bytes
  certkit::PropertyList props;

  std::mutex key_mutex;
  EVP_PKEY* key = nullptr;  // guarded by key_mutex
};

namespace certkit {

inline constexpr uint32_t kContextMagic = 0x43455254;

// Decodes one DER certificate from the front of the bytes. Sets the last
// error to an ASN.1 code (kErrAsn1Eod for truncated bytes, kErrAsn1BadTag
// when they do not start as a certificate, kErrAsn1Corrupt otherwise).
X509* DecodeCertificate(const uint8_t* data, size_t size, size_t* consumed);

// A new context for the bytes, or null with the last error set.
certkit_certificate* NewContext(const uint8_t* data, size_t size, PropertyList props = {});
void FreeContext(certkit_certificate* cert);

// The key identifier: the property when set, else the subject key
// identifier extension, else the SHA-1 of the encoded public key information.
bool KeyIdentifier(const certkit_certificate& cert, std::vector<uint8_t>* out);
bool ComputeKeyIdentifier(X509* x509, std::vector<uint8_t>* out);
// The identifier of a stored certificate, decoding it only when it carries
// no identifier property.
bool StoredKeyIdentifier(const StoredCert& cert, std::vector<uint8_t>* out);

std::vector<uint8_t> Sha1(const uint8_t* data, size_t size);

// The key bits of the subject public key (the bit string's bytes).
bool PublicKeyBits(X509* x509, std::vector<uint8_t>* bits, uint32_t* unused_bits);

}  // namespace certkit
