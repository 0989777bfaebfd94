/*
 * Maps dotted object identifiers to display names using five constant tables searched by exact
 * string comparison. OidName either confines the search to the key-usage table or walks all five
 * tables in a fixed order and returns the first hit. Nothing is allocated and no last error is
 * set, so a miss is reported only by a null result.
 */
#include "certkit/oid_names.h"

#include <cstring>

namespace certkit {
namespace {

// Both fields point at string literals, so every name OidName hands out has static lifetime and
// must not be freed.
struct OidEntry {
  const char* oid;
  const char* name;
};

constexpr OidEntry kHashes[] = {
    {"1.2.840.113549.2.2", "md2"},        {"1.2.840.113549.2.4", "md4"},
    {"1.2.840.113549.2.5", "md5"},        {"1.3.14.3.2.26", "sha1"},
    {"2.16.840.1.101.3.4.2.1", "sha256"}, {"2.16.840.1.101.3.4.2.2", "sha384"},
    {"2.16.840.1.101.3.4.2.3", "sha512"},
};

// Two different dotted forms both map to "sha1RSA", so a name is not unique and cannot be turned
// back into one identifier.
constexpr OidEntry kSignatures[] = {
    {"1.2.840.113549.1.1.2", "md2RSA"},
    {"1.2.840.113549.1.1.3", "md4RSA"},
    {"1.2.840.113549.1.1.4", "md5RSA"},
    {"1.2.840.113549.1.1.5", "sha1RSA"},
    {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
    {"1.2.840.113549.1.1.11", "sha256RSA"},
    {"1.2.840.113549.1.1.12", "sha384RSA"},
    {"1.2.840.113549.1.1.13", "sha512RSA"},
    {"1.3.14.3.2.29", "sha1RSA"},
    {"1.2.840.10040.4.3", "sha1DSA"},
    {"2.16.840.1.101.3.4.3.2", "sha256DSA"},
    {"1.2.840.10045.4.1", "sha1ECDSA"},
    {"1.2.840.10045.4.3.2", "sha256ECDSA"},
    {"1.2.840.10045.4.3.3", "sha384ECDSA"},
    {"1.2.840.10045.4.3.4", "sha512ECDSA"},
    {"1.3.101.112", "Ed25519"},
    {"1.3.101.113", "Ed448"},
};

constexpr OidEntry kPublicKeys[] = {
    {"1.2.840.113549.1.1.1", "RSA"},       {"1.2.840.10040.4.1", "DSA"},
    {"1.2.840.10046.2.1", "DH"},           {"1.2.840.10045.2.1", "ECC"},
    {"1.2.840.10045.3.1.7", "ECDSA_P256"}, {"1.3.132.0.34", "ECDSA_P384"},
    {"1.3.132.0.35", "ECDSA_P521"},
};

constexpr OidEntry kAttributes[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "E"},
};

constexpr OidEntry kKeyUsages[] = {
    {"1.3.6.1.5.5.7.3.1", "Server Authentication"},
    {"1.3.6.1.5.5.7.3.2", "Client Authentication"},
    {"1.3.6.1.5.5.7.3.3", "Code Signing"},
    {"1.3.6.1.5.5.7.3.4", "Secure Email"},
    {"1.3.6.1.5.5.7.3.5", "IP security end system"},
    {"1.3.6.1.5.5.7.3.6", "IP security tunnel termination"},
    {"1.3.6.1.5.5.7.3.7", "IP security user"},
    {"1.3.6.1.5.5.7.3.8", "Time Stamping"},
    {"1.3.6.1.5.5.7.3.9", "OCSP Signing"},
    {"1.3.6.1.5.5.8.2.2", "IP security IKE intermediate"},
    {"1.3.6.1.5.2.3.5", "KDC Authentication"},
    {"2.5.29.37.0", "Any Purpose"},
};

template <size_t N>
const char* Lookup(const OidEntry (&table)[N], const std::string& dotted) {
  for (const OidEntry& e : table) {
    if (dotted == e.oid) return e.name;
  }
  return nullptr;
}

}  // namespace

// With kEnhancedKeyUsage only the key-usage table is consulted, so a hash identifier yields null
// there even though kAny would name it.
const char* OidName(const std::string& dotted, OidGroup group) {
  if (group == OidGroup::kEnhancedKeyUsage) return Lookup(kKeyUsages, dotted);
  // All five lookups run to build the initializer list before the loop starts; the list order
  // alone decides which table wins when a dotted form appears in more than one.
  for (const char* name :
       {Lookup(kHashes, dotted), Lookup(kSignatures, dotted), Lookup(kPublicKeys, dotted),
        Lookup(kAttributes, dotted), Lookup(kKeyUsages, dotted)}) {
    if (name != nullptr) return name;
  }
  // An identifier in no table gives null; callers must fall back to showing the dotted form
  // themselves.
  return nullptr;
}

}  // namespace certkit
