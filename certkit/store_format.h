// The published layout of serialised certificate store elements and file
// stores, and of the key-provider information property inside them.
//
// A file store is the 32-bit 0, the 32-bit magic "CERT", then per certificate
// its property entries followed by its certificate entry, and last the end
// marker. An entry is (32-bit id, 32-bit encoding type 1, 32-bit length, the
// bytes); the certificate entry has id 0x20; the end marker is id 0 with a
// zero encoding type and length. A serialised element is one certificate's
// entries alone. All integers are little-endian. Stores written on the
// original platform read the same way; entries of other kinds (revocation
// lists, trust lists) are skipped with their properties.
//
// Pure functions over bytes: no state, any thread. Decoders never trust a
// length: every read is checked against the bytes given, and failures set the
// last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/certkit.h"

namespace certkit {

inline constexpr uint32_t kStoreMagic = 0x54524543;  // "CERT"
inline constexpr uint32_t kEntryHeaderSize = 12;
inline constexpr uint32_t kAsnEncodingType = 1;

inline constexpr uint32_t kCertElementId = 0x20;
inline constexpr uint32_t kCrlElementId = 0x21;
inline constexpr uint32_t kCtlElementId = 0x22;

inline constexpr uint32_t kPropKeyProvInfo = 2;
inline constexpr uint32_t kPropSha1Hash = 3;
inline constexpr uint32_t kPropKeyContext = 5;
inline constexpr uint32_t kPropFriendlyName = 11;
inline constexpr uint32_t kPropKeyIdentifier = 20;

struct Property {
  uint32_t id = 0;
  std::vector<uint8_t> value;
};
// In the order the properties were set, which is the order they are
// enumerated and serialised in.
using PropertyList = std::vector<Property>;

const std::vector<uint8_t>* FindProperty(const PropertyList& props, uint32_t id);
// Replaces the value in place, or appends a new property.
void SetProperty(PropertyList* props, uint32_t id, std::vector<uint8_t> value);
void RemoveProperty(PropertyList* props, uint32_t id);

// One certificate as a store holds it.
struct StoredCert {
  std::vector<uint8_t> der;
  PropertyList props;
};

// Whether a property is written out; a held-open key never is.
bool IsPersisted(uint32_t id);

void AppendElement(const StoredCert& cert, std::vector<uint8_t>* out);
size_t ElementSize(const StoredCert& cert);
std::vector<uint8_t> EncodeFileStore(const std::vector<StoredCert>& certs);

// One certificate element; bytes after its certificate entry are ignored.
// Fails with kErrBadEncode on malformed bytes, kErrUnexpectedMsgType for an
// element that holds no certificate. The certificate bytes are not decoded.
bool DecodeElement(const uint8_t* data, size_t size, StoredCert* out);
// Fails with kErrFileError on anything but a well-formed store.
bool DecodeFileStore(const uint8_t* data, size_t size, std::vector<StoredCert>* out);

// The key-provider information property, decoded.
struct KeyProvParam {
  uint32_t param = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;
};
struct KeyProvInfo {
  bool has_container = false;
  std::string container;  // UTF-8
  bool has_provider = false;
  std::string provider;  // UTF-8
  uint32_t provider_type = 0;
  uint32_t flags = 0;
  uint32_t key_spec = 0;
  std::vector<KeyProvParam> params;
};

// The serialised form: seven 32-bit fields (offset of the container name,
// offset of the provider name, provider type, flags, parameter count, offset
// of the parameters, key spec), offsets counted from the start and 0 for
// none; parameters of four 32-bit fields (id, offset of the data, length,
// flags); names in UTF-16LE with a terminating zero.
std::vector<uint8_t> EncodeKeyProvInfo(const KeyProvInfo& info);
bool DecodeKeyProvInfo(const uint8_t* data, size_t size, KeyProvInfo* out);

// The caller's structure and its flat copy in a caller's buffer: the
// structure first, its parameters, texts and data after it.
KeyProvInfo FromPublic(const certkit_key_prov_info& info);
size_t FlatKeyProvInfoSize(const KeyProvInfo& info);
void WriteFlatKeyProvInfo(const KeyProvInfo& info, void* buffer);

std::string Utf16LeToUtf8(const uint8_t* data, size_t units);
std::vector<uint8_t> Utf8ToUtf16Le(const std::string& text);

}  // namespace certkit
