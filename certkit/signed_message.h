// PKCS #7 signed data with the content inside: making and checking it.
//
// A message made here has one signer, named by the issuer and serial number
// of its certificate, the content as one octet string, no certificates, no
// revocation lists and no attributes:
//
//   ContentInfo { signedData, [0] SignedData {
//     version 1, digestAlgorithms { hash },
//     encapContentInfo { data, [0] OCTET STRING content },
//     signerInfos { { version 1, { issuer, serial }, hash, signature algorithm,
//                     OCTET STRING signature } } } }
//
// The hash follows from the certificate's public-key algorithm
// (DigestForKeyAlgorithm); callers never choose one. Checking accepts any
// well-formed signed-data message, with or without signed attributes, and
// verifies its first signer against the one certificate given, whatever
// signer the message names and whatever certificates it carries.
//
// Pure functions; any thread. Failures set the last error.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace certkit {

// The hash signed with for a public-key algorithm (an OpenSSL NID), or null
// (kErrUnknownAlgo) when the service does not sign with such keys.
const EVP_MD* DigestForKeyAlgorithm(int key_nid);

// Whether the private key belongs to the certificate (kErrBadPublicKey).
bool KeyMatchesCertificate(X509* cert, EVP_PKEY* key);

// The length a message over `data_length` bytes may need at most; signatures
// of some keys (ECDSA) vary in length and are counted at their longest.
bool MaxSignedMessageLength(X509* cert, EVP_PKEY* key, size_t data_length, size_t* length);

// Signs and writes the message into `out` when it fits in `capacity`;
// `*length` is set to the message's length either way. A message that does
// not fit fails with kErrMoreData, having written nothing.
bool SignMessage(X509* cert, EVP_PKEY* key, const uint8_t* data, size_t data_length, uint8_t* out,
                 size_t capacity, size_t* length);

// Verifies signer 0 of `message` against `cert` and hands out the content:
// `content` points into `holder`'s storage, which the caller releases with
// FreeVerifiedMessage. Fails with an ASN.1 or message code for bytes that are
// no signed-data message, kErrBadSignature or kErrHashValue when they do not
// verify.
struct VerifiedMessage {
  void* holder = nullptr;
  const uint8_t* content = nullptr;
  size_t content_length = 0;
};
bool VerifyMessage(X509* cert, const uint8_t* message, size_t message_length, VerifiedMessage* out);
void FreeVerifiedMessage(VerifiedMessage* message);

}  // namespace certkit
