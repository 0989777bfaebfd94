/*
 * Opens and checks provider handles and finds the private key behind a certificate. A provider is
 * a heap object tagged with kProviderMagic, so ProviderFromHandle can reject a handle that is not
 * one. CloseProvider clears the tag before freeing. AcquireCertificateKey takes the key binding
 * from the certificate's own properties, or else from its copy in the personal store, found by key
 * identifier. It then decodes the binding, loads the container key and checks that the key matches
 * the certificate. While doing so it holds the certificate's key mutex, which also guards the
 * cached key.
 */
#include "certkit/user_key.h"

#include <openssl/x509.h>

#include <new>

#include "certkit/home.h"
#include "certkit/last_error.h"
#include "certkit/signed_message.h"

namespace certkit {

Provider* OpenDefaultProvider() {
  EVP_PKEY* key = LoadContainerKey(kDefaultContainer, CERTKIT_AT_SIGNATURE);
  if (key == nullptr) return nullptr;
  auto* provider = new (std::nothrow) Provider;
  if (provider == nullptr) {
    EVP_PKEY_free(key);
    SetLastError(kErrNoMemory);
    return nullptr;
  }
  provider->magic = kProviderMagic;
  provider->key = key;
  return provider;
}

Provider* ProviderFromHandle(certkit_provider handle) {
  auto* provider = reinterpret_cast<Provider*>(handle);
  // A handle of 0 casts to null and fails the same way as a foreign pointer.
  if (provider == nullptr || provider->magic != kProviderMagic) {
    SetLastError(kErrBadUid);
    return nullptr;
  }
  return provider;
}

void CloseProvider(Provider* provider) {
  if (provider == nullptr) return;
  provider->magic = 0;
  EVP_PKEY_free(provider->key);
  delete provider;
}

bool PublicKeyBitsOf(EVP_PKEY* key, std::vector<uint8_t>* bits, uint32_t* unused_bits) {
  unsigned char* der = nullptr;
  // Going through DER yields an X509_PUBKEY, whose bit string holds the key bits.
  int len = i2d_PUBKEY(key, &der);
  if (len <= 0) return Fail(kErrBadKey);
  const unsigned char* p = der;
  X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, len);
  OPENSSL_free(der);
  const unsigned char* bytes = nullptr;
  int bytes_len = 0;
  if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &bytes, &bytes_len, nullptr, pub) != 1) {
    X509_PUBKEY_free(pub);
    return Fail(kErrBadKey);
  }
  bits->assign(bytes, bytes + bytes_len);
  *unused_bits = 0;
  X509_PUBKEY_free(pub);
  return true;
}

EVP_PKEY* AcquireCertificateKey(certkit_certificate* cert) {
  std::lock_guard<std::mutex> lock(cert->key_mutex);
  // The cache keeps its own reference, and the one added here belongs to the caller.
  if (cert->key != nullptr) {
    EVP_PKEY_up_ref(cert->key);
    return cert->key;
  }
  std::vector<uint8_t> binding;
  if (const std::vector<uint8_t>* own = FindProperty(cert->props, kPropKeyProvInfo);
      own != nullptr) {
    binding = *own;
  } else {
    // Bytes decoded by the caller carry no properties; the store copy does.
    std::vector<uint8_t> id;
    if (!KeyIdentifier(*cert, &id)) return nullptr;
    auto store = LoadPersonalStore();
    if (store == nullptr) return nullptr;
    // A negative index means no stored certificate has this key identifier.
    long at = FindByKeyIdentifier(*store, id);
    const std::vector<uint8_t>* found =
        at < 0 ? nullptr : FindProperty((*store)[static_cast<size_t>(at)].props, kPropKeyProvInfo);
    if (found == nullptr) {
      SetLastError(kErrNoKeyProperty);
      return nullptr;
    }
    binding = *found;
  }
  KeyProvInfo info;
  if (!DecodeKeyProvInfo(binding.data(), binding.size(), &info)) return nullptr;
  // A binding with key spec 0 loads the CERTKIT_AT_SIGNATURE key.
  uint32_t key_spec = info.key_spec == 0 ? CERTKIT_AT_SIGNATURE : info.key_spec;
  EVP_PKEY* key = LoadContainerKey(info.has_container ? info.container : "", key_spec);
  if (key == nullptr) return nullptr;
  if (!KeyMatchesCertificate(cert->x509, key)) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  // The second reference lets the caller free its copy while the cache stays valid.
  if (info.flags & CERTKIT_SET_KEY_CONTEXT_PROP_ID) {
    EVP_PKEY_up_ref(key);
    cert->key = key;
  }
  return key;
}

}  // namespace certkit
