// Certificate-field functions of include/certkit.h: field texts, the subject
// name string, get_cert_parts and the Base64 decoder.
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "certkit/cert_context.h"
#include "certkit/last_error.h"
#include "certkit/oid_names.h"
#include "certkit/text_fields.h"
#include "include/certkit.h"

namespace certkit {
namespace {

// Handed out when a certificate has no key-usage extension. Writable type
// only because the export returns char*; nothing ever writes to it.
char g_empty_text[1] = {0};

// kPartsBuffer is both the size of get_cert_parts' scratch buffer and the capacity it hands to the
// accessors. Each subject limit leaves one byte for a terminator, so text is cut at limit minus
// one.
constexpr size_t kPartsBuffer = 8192;
constexpr size_t kKeyUsageLimit = 2048;
constexpr size_t kSubjectLimit = 2048;
constexpr size_t kSubjectValueLimit = 512;

// The text accessors' protocol: the size becomes the length plus one, and
// the text is copied only when the capacity is greater than its length.
void CopyText(const std::string& text, char* buffer, uint32_t* size) {
  // For example, with text "abc" and *size 3, *size becomes 4 and nothing is copied; with *size 4
  // the text and its terminator are copied.
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(text.size() + 1);
  if (buffer != nullptr && capacity > text.size()) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
  }
}

std::string OidText(const ASN1_OBJECT* obj) {
  char dotted[128];
  // Passing 1 asks for the numeric dotted form. The return value is the full length even when the
  // text was cut, so 128 or more means retrying with a buffer of that length plus one.
  int n = OBJ_obj2txt(dotted, sizeof dotted, obj, 1);
  if (n <= 0) return {};
  if (static_cast<size_t>(n) >= sizeof dotted) {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    OBJ_obj2txt(big.data(), static_cast<int>(big.size()), obj, 1);
    return big.data();
  }
  return dotted;
}

std::string AlgorithmName(const ASN1_OBJECT* obj) {
  std::string dotted = OidText(obj);
  // The name is used when OidName knows the identifier, and the dotted text otherwise.
  const char* name = OidName(dotted, OidGroup::kAny);
  return name != nullptr ? name : dotted;
}

// The serial number's content octets as encoded (two's complement, most
// significant first), which is what the original platform keeps.
std::vector<uint8_t> SerialOctets(X509* x509) {
  unsigned char* der = nullptr;
  int len = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &der);
  std::vector<uint8_t> out;
  // More than two bytes means there is at least one content byte after the tag and length.
  // ASN1_get_object sets bit 0x80 on error; otherwise it has moved p past the header.
  if (len > 2) {
    const unsigned char* p = der;
    long content = 0;
    int tag = 0, cls = 0;
    if (!(ASN1_get_object(&p, &content, &tag, &cls, len) & 0x80)) out.assign(p, p + content);
  }
  OPENSSL_free(der);
  return out;
}

int32_t ValidityText(certkit_certificate* cert, char* buffer, bool end) {
  if (cert == nullptr || buffer == nullptr) return 1;
  const ASN1_TIME* t = end ? X509_get0_notAfter(cert->x509) : X509_get0_notBefore(cert->x509);
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  char text[32];
  // The text has the form DD/MM/YYYY. It is copied with its terminator only when it is exactly ten
  // characters long, so a five-digit year leaves the buffer untouched yet still returns 0. The
  // buffer must hold 11 bytes.
  int n = std::snprintf(text, sizeof text, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1,
                        tm.tm_year + 1900);
  if (n == 10) std::memcpy(buffer, text, 11);
  return 0;
}

int32_t CommonNameText(certkit_certificate* cert, char* buffer, uint32_t* size, bool issuer) {
  if (cert == nullptr || size == nullptr) return 1;
  const X509_NAME* name =
      issuer ? X509_get_issuer_name(cert->x509) : X509_get_subject_name(cert->x509);
  // Only the first common-name entry is used. An empty value is treated as missing, which returns
  // 2 with kErrNotFound.
  std::string cn = NameAttribute(name, NID_commonName);
  if (cn.empty()) {
    SetLastError(kErrNotFound);
    return 2;
  }
  CopyText(cn, buffer, size);
  return 0;
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string Truncated(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string SubjectString(X509* x509) {
  const X509_NAME* subject = X509_get_subject_name(x509);
  // Each value is cut to 511 bytes and the whole text to 2047. CN= always comes first, even when
  // empty; the other parts follow in the order E, OU, O, L, C, and only when they are non-empty.
  const size_t value_limit = kSubjectValueLimit - 1;
  std::string out = "CN=" + Truncated(NameAttribute(subject, NID_commonName), value_limit);
  struct Part {
    const char* label;
    std::string value;
  };
  const Part parts[] = {
      {",E=", EmailAddress(x509)},
      {",OU=", NameAttribute(subject, NID_organizationalUnitName)},
      {",O=", NameAttribute(subject, NID_organizationName)},
      {",L=", NameAttribute(subject, NID_localityName)},
      {",C=", NameAttribute(subject, NID_countryName)},
  };
  for (const Part& part : parts) {
    if (!part.value.empty()) out += part.label + Truncated(part.value, value_limit);
  }
  return Truncated(out, kSubjectLimit - 1);
}

char* LibraryCopy(const char* text, size_t length) {
  // Returns a malloc'ed, zero-terminated copy that the caller must release; it returns null when
  // the allocation fails.
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

// True only for the shared empty text that get_cert_key_usage hands out.
bool IsConstantText(const void* memory) { return memory == g_empty_text; }

std::string NameAttribute(const X509_NAME* name, int nid) {
  if (name == nullptr) return {};
  // Passing -1 starts the search from the first entry, so only the first entry with this nid is
  // used.
  int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return {};
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  // A zero inside a value would end the text early anywhere it is shown.
  return out.substr(0, out.find('\0'));
}

std::string EmailAddress(X509* x509) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
  std::string out;
  // Takes the first email alternative name that is non-empty once cut at its first zero byte. When
  // there is none, the subject's PKCS#9 email attribute is used instead.
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type != GEN_EMAIL) continue;
    const ASN1_IA5STRING* email = gn->d.rfc822Name;
    out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(email)),
               static_cast<size_t>(ASN1_STRING_length(email)));
    out = out.substr(0, out.find('\0'));
    if (!out.empty()) break;
  }
  GENERAL_NAMES_free(names);
  if (out.empty()) out = NameAttribute(X509_get_subject_name(x509), NID_pkcs9_emailAddress);
  return out;
}

}  // namespace certkit

using namespace certkit;

extern "C" {

CERTKIT_EXPORT int32_t get_cert_serial_number(certkit_certificate* cert, char* buffer,
                                              uint32_t* size) {
  if (cert == nullptr || size == nullptr) return 1;
  // Serial octets 01 23 45 give the text "0001 2345": the odd top byte makes a word of its own.
  std::vector<uint8_t> serial = SerialOctets(cert->x509);
  // Words of two bytes from the least significant end; an odd top byte makes
  // a word of its own.
  size_t n = serial.size();
  size_t words = (n + 1) / 2;
  // An empty serial sets the size to 0 and leaves the buffer untouched, instead of the
  // length-plus-one that CopyText would give.
  if (words == 0) {
    *size = 0;
    return 0;
  }
  std::string text;
  text.reserve(words * 5);
  char group[8];
  for (size_t k = words; k-- > 0;) {
    // For n=3, k=1 gives lo=0 with no byte above it, and k=0 gives lo=2, which is joined with byte
    // 1 as its high half.
    size_t lo = n - 1 - 2 * k;  // index of the word's low byte, most significant first
    unsigned word = serial[lo];
    if (2 * k + 1 < n) word |= static_cast<unsigned>(serial[lo - 1]) << 8;
    std::snprintf(group, sizeof group, "%04X ", word);
    text += group;
  }
  // Removes the space left after the last word.
  text.pop_back();
  CopyText(text, buffer, size);
  return 0;
}

CERTKIT_EXPORT int32_t get_cert_algoritm(certkit_certificate* cert, char* buffer, uint32_t* size) {
  if (cert == nullptr || size == nullptr) return 1;
  const ASN1_OBJECT* alg = nullptr;
  // Reports the signature algorithm named in the to-be-signed part of the certificate.
  X509_ALGOR_get0(&alg, nullptr, nullptr, X509_get0_tbs_sigalg(cert->x509));
  CopyText(AlgorithmName(alg), buffer, size);
  return 0;
}

CERTKIT_EXPORT int32_t get_cert_hash_algoritm(certkit_certificate* cert, char* buffer,
                                              uint32_t* size) {
  if (cert == nullptr || size == nullptr) return 1;
  ASN1_OBJECT* alg = nullptr;
  // Reports the algorithm of the subject public key info, looked up by OID name.
  X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert->x509));
  CopyText(AlgorithmName(alg), buffer, size);
  return 0;
}

CERTKIT_EXPORT const char* get_cert_version(certkit_certificate* cert) {
  if (cert == nullptr) return "";
  // X509_get_version returns the encoded value, which counts from 0 for version 1.
  switch (X509_get_version(cert->x509)) {
    case 0:
      return "V1";
    case 1:
      return "V2";
    case 2:
      return "V3";
    default:
      return "Unknown";
  }
}

CERTKIT_EXPORT int32_t get_cert_valid_begin(certkit_certificate* cert, char* buffer) {
  return ValidityText(cert, buffer, false);
}

CERTKIT_EXPORT int32_t get_cert_valid_end(certkit_certificate* cert, char* buffer) {
  return ValidityText(cert, buffer, true);
}

CERTKIT_EXPORT int32_t get_cert_owner(certkit_certificate* cert, char* buffer, uint32_t* size) {
  return CommonNameText(cert, buffer, size, false);
}

CERTKIT_EXPORT int32_t get_cert_issuer(certkit_certificate* cert, char* buffer, uint32_t* size) {
  return CommonNameText(cert, buffer, size, true);
}

CERTKIT_EXPORT int32_t get_cert_open_key(certkit_certificate* cert, char* buffer, uint32_t* size) {
  if (cert == nullptr || size == nullptr) return 1;
  std::vector<uint8_t> bits;
  if (!PublicKeyBits(cert->x509, &bits, nullptr)) bits.clear();
  size_t n = bits.size();
  // Each full line of 16 bytes takes 48 characters plus ": ". For example, 20 bytes give 50 + 12 +
  // 1 = 63, counting the terminator.
  size_t full = n / 16;
  size_t rest = n % 16;
  // A last line of exactly eight bytes carries no separator: nothing follows
  // it, and the size counts none.
  size_t need = 50 * full + 3 * rest + (rest > 8 ? 2 : 0) + 1;
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(need);
  if (buffer == nullptr || capacity < need) return 0;
  // The whole capacity is zeroed before writing, not only the needed bytes.
  std::memset(buffer, 0, capacity);
  static const char kHex[] = "0123456789ABCDEF";
  char* p = buffer;
  for (size_t i = 0; i < n; ++i) {
    size_t column = i % 16;
    *p++ = kHex[bits[i] >> 4];
    *p++ = kHex[bits[i] & 15];
    *p++ = column == 15 ? '\n' : ' ';
    // The ": " after a line's eighth byte is written only when another byte follows it, which
    // matches the rest > 8 term in need.
    if (column == 7 && i + 1 < n) {
      *p++ = ':';
      *p++ = ' ';
    }
  }
  *p = '\0';
  return 0;
}

CERTKIT_EXPORT char* get_cert_key_usage(certkit_certificate* cert) {
  if (cert == nullptr) return nullptr;
  int critical = 0;
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert->x509, NID_ext_key_usage, &critical, nullptr));
  // A certificate with no extended key usage extension gets the shared empty text, never null.
  if (usages == nullptr) return g_empty_text;
  std::string text;
  bool any = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
    // Usages not named in the enhanced-key-usage group are skipped. If none of them has a name,
    // the result is null with kErrNotFound.
    const char* name =
        OidName(OidText(sk_ASN1_OBJECT_value(usages, i)), OidGroup::kEnhancedKeyUsage);
    if (name == nullptr) continue;
    // Separators go between names only, so an unnamed first usage does not
    // leave the text starting with one.
    if (any) text += "; ";
    text += name;
    any = true;
  }
  EXTENDED_KEY_USAGE_free(usages);
  if (!any) {
    SetLastError(kErrNotFound);
    return nullptr;
  }
  char* out = LibraryCopy(text.data(), text.size());
  if (out == nullptr) SetLastError(kErrNotEnoughMemory);
  return out;
}

CERTKIT_EXPORT char* get_cert_parts(const uint8_t* encoded, uint32_t length, int32_t part,
                                    int32_t* error_code) {
  // When the caller passes no error pointer, results are written to a local variable instead.
  int32_t ignored = 0;
  int32_t& error = error_code != nullptr ? *error_code : ignored;
  SetLastError(0);
  certkit_certificate* cert = encoded == nullptr ? nullptr : NewContext(encoded, length);
  if (encoded == nullptr) SetLastError(kErrInvalidArg);
  // Since the last error was cleared just above, error stays 0 unless decoding or the null check
  // set it.
  error = static_cast<int32_t>(LastError());

  std::vector<char> text(kPartsBuffer, '\0');
  uint32_t size = kPartsBuffer;
  // A text that did not fit in the buffer was not written; say so.
  auto check_fit = [&](int32_t result) {
    if (result != 0) {
      error = LastErrorResult();
    } else if (size > kPartsBuffer) {
      error = static_cast<int32_t>(kErrMoreData);
    }
  };
  // Without a context, the empty buffer is still returned as a copy, with error already set.
  if (cert != nullptr) {
    switch (part) {
      case 0:
        check_fit(get_cert_open_key(cert, text.data(), &size));
        break;
      case 1:
        check_fit(get_cert_serial_number(cert, text.data(), &size));
        break;
      case 2:
        check_fit(get_cert_algoritm(cert, text.data(), &size));
        break;
      case 3:
        check_fit(get_cert_hash_algoritm(cert, text.data(), &size));
        break;
      case 4:
        std::snprintf(text.data(), text.size(), "%s", get_cert_version(cert));
        break;
      case 5:
        // The zero-filled 8192-byte buffer easily holds the 11 bytes written here, so no fit check
        // is needed.
        if (get_cert_valid_begin(cert, text.data()) != 0) error = LastErrorResult();
        break;
      case 6:
        if (get_cert_valid_end(cert, text.data()) != 0) error = LastErrorResult();
        break;
      case 7:
        check_fit(get_cert_owner(cert, text.data(), &size));
        break;
      case 8:
        check_fit(get_cert_issuer(cert, text.data(), &size));
        break;
      case 9: {
        char* usages = get_cert_key_usage(cert);
        if (usages == nullptr) {
          error = LastErrorResult();
        } else {
          // At most 2048 bytes are copied into a zeroed 8192-byte buffer, so the text stays
          // terminated even when strncpy stops early.
          std::strncpy(text.data(), usages, kKeyUsageLimit);
          free_dll_memory(usages);
        }
        break;
      }
      // The subject string goes straight to the copy without passing through the buffer. The
      // context is freed first because this return skips the FreeContext below.
      case 10: {
        std::string subject = SubjectString(cert->x509);
        FreeContext(cert);
        char* out = LibraryCopy(subject.data(), subject.size());
        if (out == nullptr) error = 1;
        return out;
      }
      // An unknown part yields the text "invalid argument" with error 1, while the buffer is still
      // returned.
      default:
        std::snprintf(text.data(), text.size(), "invalid argument");
        error = 1;
        break;
    }
  }
  FreeContext(cert);
  // Copies the buffer up to its first zero byte.
  char* out = LibraryCopy(text.data(), std::strlen(text.data()));
  if (out == nullptr) error = 1;
  return out;
}

CERTKIT_EXPORT uint32_t decode_seq(const char* text, uint32_t length, uint8_t* out) {
  if (text == nullptr || out == nullptr || length == 0) return 0;
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Builds a reverse table mapping each alphabet byte to its index from 0 to 63; every other byte
  // maps to 255.
  uint8_t values[256];
  std::memset(values, 255, sizeof values);
  for (uint8_t i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = i;
  uint32_t written = 0;
  // Each group of four characters yields three bytes, and a short final group is padded with zeros
  // yet still yields three. out therefore needs 3 × ceil(length / 4) bytes; for example, a length
  // of 6 writes 6 bytes.
  for (uint64_t start = 0; start < length; start += 4) {
    uint8_t v[4];
    for (uint64_t k = 0; k < 4; ++k) {
      uint64_t at = start + k;
      v[k] = at < length ? values[static_cast<uint8_t>(text[at])] : 0;  // 'A' is 0
    }
    out[written++] = static_cast<uint8_t>((v[0] << 2) | (v[1] >> 4));
    out[written++] = static_cast<uint8_t>((v[1] << 4) | (v[2] >> 2));
    out[written++] = static_cast<uint8_t>((v[2] << 6) | v[3]);
  }
  return written;
}

}  // extern "C"
