// Keys behind certificates and provider handles.
//
// A provider handle is an open key container of the user: it holds the
// container's signature key until done_context releases it. A certificate
// finds its private key through its key binding (the key-provider
// information property) or, for a certificate decoded from bytes, through the
// binding of its copy in "MY". Any thread; a provider must not be released
// while another thread still uses it.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "certkit/cert_context.h"
#include "include/certkit.h"

namespace certkit {

struct Provider {
  uint32_t magic = 0;
  EVP_PKEY* key = nullptr;
};

inline constexpr uint32_t kProviderMagic = 0x50524F56;

// Opens the default container's signature key as a new provider, or null
// with the last error set.
Provider* OpenDefaultProvider();
// The provider behind a handle, or null (kErrBadUid) for 0 or a handle that
// is not one.
Provider* ProviderFromHandle(certkit_provider handle);
void CloseProvider(Provider* provider);

// The key bits (bit string bytes) of a key's public half.
bool PublicKeyBitsOf(EVP_PKEY* key, std::vector<uint8_t>* bits, uint32_t* unused_bits);

// The private key bound to the certificate, checked to belong to it; the
// caller owns the reference. With the binding's flag
// CERTKIT_SET_KEY_CONTEXT_PROP_ID the context keeps the key open for later
// signings. Fails with kErrNoKeyProperty when no binding is found.
EVP_PKEY* AcquireCertificateKey(certkit_certificate* cert);

}  // namespace certkit
