/*
 * Builds one-signer signed-data messages by hand and checks them with OpenSSL's CMS parser.
 * SignMessage gathers the signer's issuer, serial and algorithms (GetSignerParts), signs the whole
 * content, then LayOut computes every nested length from the inside out. DerWriter writes the
 * headers and pieces from the outside in, straight into the caller's buffer. LayOut and the write
 * sequence in SignMessage must describe the same structure piece for piece, because the writer has
 * no bounds check of its own. VerifyMessage parses with d2i_CMS_ContentInfo, verifies signer 0
 * against the given certificate, and hands the parsed object to the caller to release.
 */
#include "certkit/signed_message.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

#include "certkit/last_error.h"

namespace certkit {
namespace {

// DER of the fixed pieces.
constexpr uint8_t kOidSignedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr uint8_t kOidData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
constexpr uint8_t kVersion1[] = {0x02, 0x01, 0x01};
constexpr uint8_t kAlgSha256[] = {0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                  0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
// Chosen for RSA keys only; every other key type that DigestForKeyAlgorithm accepts gets
// kAlgEcdsaSha256.
constexpr uint8_t kAlgRsa[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                               0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr uint8_t kAlgEcdsaSha256[] = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                       0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagExplicit0 = 0xA0;

// Reported by VerifyMessage when the message carries no signer at all.
constexpr uint32_t kErrInvalidIndex = 0x80091008u;

// Bytes a DER length field takes: under 0x80 the length fits in one byte; otherwise one count byte
// plus the big-endian bytes of the value. For example 0x7F takes 1, 0x80 takes 2, 0x1234 takes 3.
size_t LengthOfLength(size_t n) {
  if (n < 0x80) return 1;
  size_t bytes = 0;
  for (size_t v = n; v != 0; v >>= 8) ++bytes;
  return 1 + bytes;
}

// Tag, length and content.
size_t Tlv(size_t content) { return 1 + LengthOfLength(content) + content; }

// Writes sequentially through a raw pointer with no capacity check; the caller must have reserved
// at least the total that LayOut computed.
class DerWriter {
 public:
  explicit DerWriter(uint8_t* out) : p_(out) {}

  // Long form example: a length of 0x1234 is written as 0x82 0x12 0x34, the first byte being 0x80
  // plus the count of length bytes.
  void Header(uint8_t tag, size_t length) {
    *p_++ = tag;
    if (length < 0x80) {
      *p_++ = static_cast<uint8_t>(length);
      return;
    }
    size_t n = LengthOfLength(length) - 1;
    *p_++ = static_cast<uint8_t>(0x80 | n);
    // Emits the length bytes most significant first, counting i down from n-1 to 0.
    for (size_t i = n; i-- > 0;) *p_++ = static_cast<uint8_t>(length >> (8 * i));
  }
  void Bytes(const uint8_t* data, size_t size) {
    // The guard lets empty content arrive with a null data pointer without passing null to memcpy.
    if (size != 0) std::memcpy(p_, data, size);
    p_ += size;
  }
  template <size_t N>
  void Bytes(const uint8_t (&data)[N]) {
    Bytes(data, N);
  }
  uint8_t* position() const { return p_; }

 private:
  uint8_t* p_;
};

// What a signer contributes to the message, apart from the signature.
struct SignerParts {
  // The issuer and serial buffers are allocated by the i2d calls in GetSignerParts and released by
  // the destructor, including after a partial failure.
  unsigned char* issuer = nullptr;
  int issuer_length = 0;
  unsigned char* serial = nullptr;
  int serial_length = 0;
  const EVP_MD* md = nullptr;
  const uint8_t* signature_alg = nullptr;
  size_t signature_alg_length = 0;

  ~SignerParts() {
    OPENSSL_free(issuer);
    OPENSSL_free(serial);
  }
};

// Returns NID_undef when the certificate has no readable public key, and DigestForKeyAlgorithm
// then rejects it with kErrUnknownAlgo.
int KeyNid(X509* cert) {
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert);
  ASN1_OBJECT* alg = nullptr;
  if (pub == nullptr || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub) != 1) {
    return NID_undef;
  }
  return OBJ_obj2nid(alg);
}

// Fails with the last error already set by DigestForKeyAlgorithm for unsupported keys. Because the
// pointers start out null, the i2d calls allocate fresh DER buffers and store them into parts.
bool GetSignerParts(X509* cert, SignerParts* parts) {
  int nid = KeyNid(cert);
  parts->md = DigestForKeyAlgorithm(nid);
  if (parts->md == nullptr) return false;
  if (nid == NID_rsaEncryption) {
    parts->signature_alg = kAlgRsa;
    parts->signature_alg_length = sizeof kAlgRsa;
  } else {
    parts->signature_alg = kAlgEcdsaSha256;
    parts->signature_alg_length = sizeof kAlgEcdsaSha256;
  }
  parts->issuer_length = i2d_X509_NAME(X509_get_issuer_name(cert), &parts->issuer);
  parts->serial_length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), &parts->serial);
  // Any buffer that was allocated before this failure is still freed by ~SignerParts.
  if (parts->issuer_length <= 0 || parts->serial_length <= 0) return Fail(kErrBadEncode);
  return true;
}

// Each field is a content length that excludes its own tag and length bytes, except total, which
// is the complete message size.
struct Layout {
  size_t signer_info_content;
  size_t issuer_and_serial;
  size_t encap_content;
  size_t signed_data_content;
  size_t outer_content;
  size_t total;
};

// Lengths are derived innermost first, because each outer header depends on the size of what it
// wraps. Tlv(Tlv(x)) stands for an explicit or SET wrapper around one element of content x. For
// example, with empty data, Tlv(0) = 2 for the octet string and Tlv(2) = 4 once the [0] wrapper is
// added.
Layout LayOut(const SignerParts& parts, size_t data_length, size_t signature_length) {
  Layout l{};
  l.issuer_and_serial = static_cast<size_t>(parts.issuer_length + parts.serial_length);
  l.signer_info_content = sizeof kVersion1 + Tlv(l.issuer_and_serial) + sizeof kAlgSha256 +
                          parts.signature_alg_length + Tlv(signature_length);
  l.encap_content = sizeof kOidData + Tlv(Tlv(data_length));
  // kAlgSha256 already carries its own SEQUENCE header, so only the enclosing SET is added with
  // Tlv.
  l.signed_data_content = sizeof kVersion1 + Tlv(sizeof kAlgSha256) + Tlv(l.encap_content) +
                          Tlv(Tlv(l.signer_info_content));
  l.outer_content = sizeof kOidSignedData + Tlv(Tlv(l.signed_data_content));
  l.total = Tlv(l.outer_content);
  return l;
}

}  // namespace

// Both supported key types hash with SHA-256, matching the fixed kAlgSha256 that SignMessage
// always writes. A new key type added here needs a matching digest constant and signature
// algorithm as well.
const EVP_MD* DigestForKeyAlgorithm(int key_nid) {
  switch (key_nid) {
    case NID_rsaEncryption:
    case NID_X9_62_id_ecPublicKey:
      return EVP_sha256();
    default:
      SetLastError(kErrUnknownAlgo);
      return nullptr;
  }
}

// EVP_PKEY_eq compares the public components, so a private key of the same key pair matches its
// certificate.
bool KeyMatchesCertificate(X509* cert, EVP_PKEY* key) {
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  if (pub == nullptr || key == nullptr || EVP_PKEY_eq(pub, key) != 1) {
    return Fail(kErrBadPublicKey);
  }
  return true;
}

// Uses EVP_PKEY_get_size as the longest possible signature. LayOut only grows with its inputs, so
// any real signature, which can be shorter for ECDSA, fits within the reported length.
bool MaxSignedMessageLength(X509* cert, EVP_PKEY* key, size_t data_length, size_t* length) {
  SignerParts parts;
  if (!GetSignerParts(cert, &parts)) return false;
  int max_signature = EVP_PKEY_get_size(key);
  if (max_signature <= 0) return Fail(kErrBadKey);
  *length = LayOut(parts, data_length, static_cast<size_t>(max_signature)).total;
  return true;
}

// Signs before checking capacity, so `*length` is exact even when the call fails with
// kErrMoreData. Each call makes a new signature whose ECDSA length can differ, so a buffer sized
// with MaxSignedMessageLength suffices for any call.
bool SignMessage(X509* cert, EVP_PKEY* key, const uint8_t* data, size_t data_length, uint8_t* out,
                 size_t capacity, size_t* length) {
  SignerParts parts;
  if (!GetSignerParts(cert, &parts)) return false;
  if (data == nullptr && data_length != 0) return Fail(kErrInvalidArg);
  int max_signature = EVP_PKEY_get_size(key);
  if (max_signature <= 0) return Fail(kErrBadKey);
  std::vector<uint8_t> signature(static_cast<size_t>(max_signature));
  size_t signature_length = signature.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Signs the whole content directly, since no signed attributes are written. For empty content a
  // non-null empty string is passed in place of a null data pointer.
  bool signed_ok = ctx != nullptr &&
                   EVP_DigestSignInit(ctx, nullptr, parts.md, nullptr, key) == 1 &&
                   EVP_DigestSign(ctx, signature.data(), &signature_length,
                                  data_length == 0 ? reinterpret_cast<const uint8_t*>("") : data,
                                  data_length) == 1;
  EVP_MD_CTX_free(ctx);
  // Any failure to sign, including a key that does not suit the digest, is reported as kErrBadKey.
  if (!signed_ok) return Fail(kErrBadKey);

  Layout l = LayOut(parts, data_length, signature_length);
  *length = l.total;
  // Nothing has been written to `out` before this point, so a refusal here leaves the caller's
  // buffer untouched.
  if (out == nullptr || capacity < l.total) return Fail(kErrMoreData);

  // The order of writes follows the fields of LayOut from the outside in; adding or moving a piece
  // here needs the same change in LayOut.
  DerWriter w(out);
  w.Header(kTagSequence, l.outer_content);
  w.Bytes(kOidSignedData);
  // The explicit [0] wraps the complete SignedData SEQUENCE, so its length is the TLV size of
  // signed_data_content, not the content size itself.
  w.Header(kTagExplicit0, Tlv(l.signed_data_content));
  w.Header(kTagSequence, l.signed_data_content);
  w.Bytes(kVersion1);
  w.Header(kTagSet, sizeof kAlgSha256);
  w.Bytes(kAlgSha256);
  w.Header(kTagSequence, l.encap_content);
  w.Bytes(kOidData);
  w.Header(kTagExplicit0, Tlv(data_length));
  w.Header(kTagOctetString, data_length);
  w.Bytes(data, data_length);
  w.Header(kTagSet, Tlv(l.signer_info_content));
  w.Header(kTagSequence, l.signer_info_content);
  w.Bytes(kVersion1);
  w.Header(kTagSequence, l.issuer_and_serial);
  w.Bytes(parts.issuer, static_cast<size_t>(parts.issuer_length));
  w.Bytes(parts.serial, static_cast<size_t>(parts.serial_length));
  // The digest algorithm is followed by the signature algorithm; with no signed attributes between
  // them, the signature covers the content hash directly.
  w.Bytes(kAlgSha256);
  w.Bytes(parts.signature_alg, parts.signature_alg_length);
  w.Header(kTagOctetString, signature_length);
  w.Bytes(signature.data(), signature_length);
  return true;
}

// Returns holder ownership only on success; on every failure the parsed message is freed here.
bool VerifyMessage(X509* cert, const uint8_t* message, size_t message_length,
                   VerifiedMessage* out) {
  // Empty or null input gets kErrAsn1Eod before parsing; inputs over 0x7FFFFFFF bytes are refused
  // on the next line so the length fits the long that d2i takes.
  if (message == nullptr || message_length == 0) return Fail(kErrAsn1Eod);
  if (message_length > 0x7FFFFFFF) return Fail(kErrAsn1Corrupt);
  const unsigned char* p = message;
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message_length));
  // A parse failure is classed by the first byte: a SEQUENCE tag means damaged contents
  // (kErrAsn1Corrupt), any other tag means the input is not this structure at all
  // (kErrAsn1BadTag).
  if (cms == nullptr) return Fail(message[0] == kTagSequence ? kErrAsn1Corrupt : kErrAsn1BadTag);

  bool ok = false;
  // The do/while(false) lets each check break to the single cleanup below, which frees the message
  // and clears the OpenSSL error queue.
  do {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
      SetLastError(kErrInvalidMsgType);
      break;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) {
      SetLastError(kErrInvalidIndex);
      break;
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (content == nullptr || *content == nullptr) {
      SetLastError(kErrBadMsg);  // detached: nothing to verify against
      break;
    }
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    // Installs the given certificate as signer 0's certificate whatever issuer and serial the
    // message names, so the check is against this certificate only.
    CMS_SignerInfo_set1_signer_cert(signer, cert);
    // A count of zero or more means a signed-attribute set is present. In that case the signature
    // over the attributes is checked here, and the content is checked later only against the
    // message-digest attribute, which gives kErrHashValue. Without attributes, the later content
    // check verifies the signature itself, which gives kErrBadSignature.
    bool has_attributes = CMS_signed_get_attr_count(signer) >= 0;
    if (has_attributes && CMS_SignerInfo_verify(signer) != 1) {
      SetLastError(kErrBadSignature);
      break;
    }
    // The content is hashed through the message's own digest chain, which
    // is how the signer-info check expects to find it.
    BIO* chain = CMS_dataInit(cms, nullptr);
    if (chain == nullptr) {
      SetLastError(kErrUnknownAlgo);
      break;
    }
    // Reading the chain to its end drives the content through the digest BIOs, so they hold the
    // finished hash that verify_content reads.
    uint8_t sink[4096];
    while (BIO_read(chain, sink, sizeof sink) > 0) {
    }
    int verified = CMS_SignerInfo_verify_content(signer, chain);
    BIO_free_all(chain);
    if (verified != 1) {
      SetLastError(has_attributes ? kErrHashValue : kErrBadSignature);
      break;
    }
    // From here the caller owns cms through holder; content points into its storage and stays
    // valid only until FreeVerifiedMessage.
    out->holder = cms;
    out->content = ASN1_STRING_get0_data(*content);
    out->content_length = static_cast<size_t>(ASN1_STRING_length(*content));
    ok = true;
  } while (false);
  if (!ok) CMS_ContentInfo_free(cms);
  // Clears the OpenSSL error queue on success and failure alike, so stale errors do not reach
  // later calls on this thread.
  ERR_clear_error();
  return ok;
}

// Frees the parsed message and resets all three fields, leaving no pointer into the freed storage.
void FreeVerifiedMessage(VerifiedMessage* message) {
  CMS_ContentInfo_free(static_cast<CMS_ContentInfo*>(message->holder));
  *message = VerifiedMessage{};
}

}  // namespace certkit
