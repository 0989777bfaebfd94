// Signing and verification functions of include/certkit.h.
#include <cstring>

#include "certkit/cert_context.h"
#include "certkit/last_error.h"
#include "certkit/signed_message.h"
#include "certkit/user_key.h"
#include "include/certkit.h"

namespace certkit {
namespace {

// Signs under the message signer's size protocol: a null buffer learns the
// longest size the message may take; a buffer too small for the message made
// fails with kErrMoreData and the size it needs.
bool SignInto(certkit_certificate* cert, EVP_PKEY* key, const uint8_t* data, uint32_t data_length,
              uint8_t* out, uint32_t* out_size) {
  size_t length = 0;
  if (out == nullptr) {
    // Size query: the longest message this certificate, key and data length can give, so the
    // caller may allocate more than the final message uses.
    if (!MaxSignedMessageLength(cert->x509, key, data_length, &length)) return false;
    *out_size = static_cast<uint32_t>(length);
    return true;
  }
  bool ok = SignMessage(cert->x509, key, data, data_length, out, *out_size, &length);
  // On kErrMoreData the signer still reports the size it needs; on any other failure *out_size
  // keeps the caller's capacity.
  if (ok || LastError() == kErrMoreData) *out_size = static_cast<uint32_t>(length);
  return ok;
}

}  // namespace
}  // namespace certkit

using namespace certkit;

extern "C" {

// Decodes the certificate into a temporary context for this call only. Returns 1 for missing
// arguments or undecodable bytes and 4 for every later failure, a too-small buffer included.
CERTKIT_EXPORT int32_t MakeSign(const uint8_t* cert, uint32_t cert_length, const uint8_t* data,
                                uint32_t data_length, uint8_t* out, uint32_t* out_size) {
  if (cert == nullptr || out_size == nullptr) return 1;
  certkit_certificate* context = NewContext(cert, cert_length);
  if (context == nullptr) return 1;
  EVP_PKEY* key = AcquireCertificateKey(context);
  bool ok = key != nullptr && SignInto(context, key, data, data_length, out, out_size);
  // EVP_PKEY_free ignores null, so this runs whether or not a key was acquired.
  EVP_PKEY_free(key);
  FreeContext(context);
  return ok ? 0 : 4;
}

// The caller's context stays alive; failures return LastErrorResult's code, so kErrMoreData is
// visible to the caller here.
CERTKIT_EXPORT int32_t make_sign_by_cert(certkit_certificate* cert, const uint8_t* data,
                                         uint32_t data_length, uint8_t* out, uint32_t* out_size) {
  if (cert == nullptr || out_size == nullptr) return 1;
  EVP_PKEY* key = AcquireCertificateKey(cert);
  bool ok = key != nullptr && SignInto(cert, key, data, data_length, out, out_size);
  EVP_PKEY_free(key);
  return ok ? 0 : LastErrorResult();
}

CERTKIT_EXPORT int32_t make_simple_sign_by_cert(certkit_certificate* cert,
                                                certkit_provider provider, const uint8_t* data,
                                                uint32_t data_length, uint8_t* out,
                                                uint32_t* out_size) {
  if (cert == nullptr || provider == 0 || out_size == nullptr) return 1;
  Provider* opened = ProviderFromHandle(provider);
  if (opened == nullptr) return LastErrorResult();
  // A key that is not the certificate's would make a message that can never
  // verify; refuse it instead of handing out a useless signature.
  if (!KeyMatchesCertificate(cert->x509, opened->key)) return LastErrorResult();
  size_t longest = 0;
  if (!MaxSignedMessageLength(cert->x509, opened->key, data_length, &longest)) {
    return LastErrorResult();
  }
  // A buffer below the longest size is treated as a size query here: 0 comes back with *out_size
  // raised, e.g. capacity 100 and longest 180 give 0 and 180.
  if (out == nullptr || *out_size < longest) {
    *out_size = static_cast<uint32_t>(longest);
    return 0;
  }
  size_t length = 0;
  if (!SignMessage(cert->x509, opened->key, data, data_length, out, *out_size, &length)) {
    return LastErrorResult();
  }
  *out_size = static_cast<uint32_t>(length);
  return 0;
}

// Returns 1 for bad arguments or certificate bytes, 3 when verification fails, 2 when the content
// buffer is too small, else 0.
CERTKIT_EXPORT int32_t CheckSign(const uint8_t* cert, uint32_t cert_length, const uint8_t* message,
                                 uint32_t message_length, uint8_t* content,
                                 uint32_t* content_size) {
  if (cert == nullptr || content_size == nullptr) return 1;
  size_t consumed = 0;
  X509* x509 = DecodeCertificate(cert, cert_length, &consumed);
  if (x509 == nullptr) return 1;
  VerifiedMessage verified;
  if (!VerifyMessage(x509, message, message_length, &verified)) {
    X509_free(x509);
    return 3;
  }
  int32_t result = 0;
  if (content == nullptr) {
    *content_size = static_cast<uint32_t>(verified.content_length);
  } else if (*content_size < verified.content_length) {
    // *content_size keeps the caller's capacity here, so a null-buffer call is how to learn the
    // size.
    result = 2;
  } else {
    // Skips memcpy for empty content, whose pointer may be null.
    if (verified.content_length != 0) {
      std::memcpy(content, verified.content, verified.content_length);
    }
    *content_size = static_cast<uint32_t>(verified.content_length);
  }
  // Both are freed on every path past a successful verification.
  FreeVerifiedMessage(&verified);
  X509_free(x509);
  return result;
}

}  // extern "C"
