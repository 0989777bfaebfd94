// Lifecycle, personal-store and key-export functions of include/certkit.h.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "certkit/cert_context.h"
#include "certkit/home.h"
#include "certkit/last_error.h"
#include "certkit/text_fields.h"
#include "certkit/user_key.h"
#include "include/certkit.h"

namespace certkit {
namespace {

// Decoded bytes with their key identifier; the steps fail separately because
// some functions tell them apart.
struct Located {
  // Owned context; the destructor frees it, so early returns in callers need no cleanup.
  certkit_certificate* cert = nullptr;
  std::vector<uint8_t> key_id;
  ~Located() { FreeContext(cert); }
};

bool Decode(const uint8_t* encoded, uint32_t length, Located* out) {
  out->cert = NewContext(encoded, length);
  return out->cert != nullptr;
}

// The first certificate in "MY" with the bytes' key identifier.
bool FindStoreCopy(const uint8_t* encoded, uint32_t length, StoredCert* copy) {
  Located located;
  // Any failing step returns false. The search is by key identifier, so any stored certificate
  // with the same identifier matches, not only identical bytes.
  if (!Decode(encoded, length, &located) || !KeyIdentifier(*located.cert, &located.key_id)) {
    return false;
  }
  auto store = LoadPersonalStore();
  if (store == nullptr) return false;
  long at = FindByKeyIdentifier(*store, located.key_id);
  if (at < 0) return Fail(kErrNotFound);
  *copy = (*store)[static_cast<size_t>(at)];
  return true;
}

// The copy's key binding with the flag that keeps the provider open; false
// when the copy has no readable binding.
bool PrepareForSigning(StoredCert* copy) {
  const std::vector<uint8_t>* prop = FindProperty(copy->props, kPropKeyProvInfo);
  if (prop == nullptr) return Fail(kErrNotFound);
  KeyProvInfo info;
  if (!DecodeKeyProvInfo(prop->data(), prop->size(), &info)) return false;
  // Replaces all flag bits with this one rather than adding to them; only this copy changes, and
  // the store file keeps the original binding.
  info.flags = CERTKIT_SET_KEY_CONTEXT_PROP_ID;
  SetProperty(&copy->props, kPropKeyProvInfo, EncodeKeyProvInfo(info));
  return true;
}

// The platform's size protocol for bytes: a null buffer only learns the
// size; a small one fails with kErrMoreData.
int32_t CopyOut(const std::vector<uint8_t>& bytes, uint8_t* buffer, uint32_t* size) {
  // Capacity is saved before *size is overwritten with the need, e.g. 300 bytes into a 256-byte
  // buffer leaves *size 300 and returns kErrMoreData.
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (buffer == nullptr) return 0;
  if (capacity < bytes.size()) return static_cast<int32_t>(kErrMoreData);
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return 0;
}

// The stored form of a certificate added to "MY": its identifier travels
// with it so that later searches need not decode every certificate.
StoredCert ForStore(const certkit_certificate& cert, PropertyList props) {
  StoredCert stored{cert.der, std::move(props)};
  // An identifier already among the properties is kept; one is computed only when missing, and if
  // that fails the certificate is stored without one.
  if (FindProperty(stored.props, kPropKeyIdentifier) == nullptr) {
    std::vector<uint8_t> id;
    if (KeyIdentifier(cert, &id)) SetProperty(&stored.props, kPropKeyIdentifier, std::move(id));
  }
  return stored;
}

// Adds the certificate `der` with `props` to "MY", replacing a copy of it
// there (taking over that copy's properties when `inherit`), and lets `amend`
// finish the stored copy. 0, or the platform's code.
int32_t AddToPersonalStore(const uint8_t* der, size_t size, PropertyList props, bool inherit,
                           const std::function<void(StoredCert&)>& amend = nullptr) {
  // Decoding first rejects bytes that are no certificate before the store is locked.
  certkit_certificate* cert = NewContext(der, size);
  if (cert == nullptr) return LastErrorResult();
  StoredCert stored = ForStore(*cert, std::move(props));
  FreeContext(cert);
  // Runs inside UpdatePersonalStore's locked read-change-write; amend sees the copy after
  // replacement, so what it sets overrides any inherited property.
  bool ok = UpdatePersonalStore([&](std::vector<StoredCert>& certs) {
    size_t at = AddReplaceExisting(&certs, std::move(stored), inherit);
    if (amend) amend(certs[at]);
    return true;
  });
  return ok ? 0 : LastErrorResult();
}

bool WriteAllTo(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Loops because write may store only part; EINTR retries, other errors set the last error and
    // stop.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoToCode(errno));
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace
}  // namespace certkit

using namespace certkit;

extern "C" {

CERTKIT_EXPORT certkit_certificate* init_certificate(const uint8_t* encoded, uint32_t length) {
  return NewContext(encoded, length);
}

CERTKIT_EXPORT certkit_certificate* init_simple_cert_context(const uint8_t* encoded,
                                                             uint32_t length) {
  if (encoded == nullptr) return nullptr;
  return NewContext(encoded, length);
}

// Builds the context from the store's copy, with its properties and signing flag, not from the
// given bytes; null when the certificate is not in the store or has no readable key binding.
CERTKIT_EXPORT certkit_certificate* init_cert_context(const uint8_t* encoded, uint32_t length) {
  StoredCert copy;
  if (encoded == nullptr || !FindStoreCopy(encoded, length, &copy) || !PrepareForSigning(&copy)) {
    return nullptr;
  }
  return NewContext(copy.der.data(), copy.der.size(), std::move(copy.props));
}

CERTKIT_EXPORT void done_certificate(certkit_certificate* cert) { FreeContext(cert); }

// Alias of done_certificate: both names resolve to the same code.
CERTKIT_EXPORT void free_certificate_context(certkit_certificate* cert)
    __attribute__((alias("done_certificate")));

// Handle 0 is ignored, matching what failed getters leave in their provider out-parameter.
CERTKIT_EXPORT void done_context(certkit_provider provider) {
  if (provider == 0) return;
  CloseProvider(ProviderFromHandle(provider));
}

CERTKIT_EXPORT void free_dll_memory(void* memory) {
  // Pointers IsConstantText recognises are not passed to free; everything else must come from the
  // C allocator.
  if (IsConstantText(memory)) return;
  std::free(memory);
}

CERTKIT_EXPORT int32_t is_certificate_exist(const uint8_t* encoded, uint32_t length) {
  if (encoded == nullptr) return 1;
  StoredCert copy;
  return FindStoreCopy(encoded, length, &copy) ? 0 : LastErrorResult();
}

CERTKIT_EXPORT int32_t get_certificate_provider_info(const uint8_t* encoded, uint32_t length,
                                                     void* buffer, uint32_t* size) {
  if (encoded == nullptr || size == nullptr) return 1;
  StoredCert copy;
  if (!FindStoreCopy(encoded, length, &copy)) return LastErrorResult();
  const std::vector<uint8_t>* prop = FindProperty(copy.props, kPropKeyProvInfo);
  // A stored copy without a key binding gives 1, not a last-error code.
  if (prop == nullptr) return 1;
  KeyProvInfo info;
  if (!DecodeKeyProvInfo(prop->data(), prop->size(), &info)) return LastErrorResult();
  // Size of the binding laid out flat in the caller's buffer, reported before any copy as in
  // CopyOut.
  size_t need = FlatKeyProvInfoSize(info);
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(need);
  if (buffer == nullptr) return 0;
  if (capacity < need) return static_cast<int32_t>(kErrMoreData);
  WriteFlatKeyProvInfo(info, buffer);
  return 0;
}

// Writes the store copy matching the certificate's key identifier into a one-element file store.
// Returns 1 for bad arguments or bytes, 11 without a key identifier, 12 when the file cannot be
// opened, locked or emptied, 2 when the store cannot be read, 3 when no copy matches and 4 when
// writing fails.
CERTKIT_EXPORT int32_t export_store_certificate(const uint8_t* encoded, uint32_t length,
                                                const char* file_name) {
  if (encoded == nullptr || file_name == nullptr) return 1;
  Located located;
  if (!Decode(encoded, length, &located)) return 1;
  if (!KeyIdentifier(*located.cert, &located.key_id)) return 11;
  int fd = ::open(file_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 12;
  // Nobody else may work on the file while it is being written; a file
  // another process holds is left as it was, not emptied.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return 12;
  }
  int32_t result = 0;
  auto store = LoadPersonalStore();
  long at = store == nullptr ? -1 : FindByKeyIdentifier(*store, located.key_id);
  if (store == nullptr) {
    result = 2;
  } else if (at < 0) {
    result = 3;
  } else if (!WriteAllTo(fd, EncodeFileStore({(*store)[static_cast<size_t>(at)]}))) {
    result = 4;
  }
  ::close(fd);
  return result;
}

// Adds the file store's element with the certificate's key identifier to the personal store.
// Returns 1 or 11 as export does, 21 when the file cannot be opened, read or decoded, 2 when the
// personal store cannot be read and 3 when the file has no match.
CERTKIT_EXPORT int32_t import_store_certificate(const uint8_t* encoded, uint32_t length,
                                                const char* file_name) {
  if (encoded == nullptr || file_name == nullptr) return 1;
  Located located;
  if (!Decode(encoded, length, &located)) return 1;
  if (!KeyIdentifier(*located.cert, &located.key_id)) return 11;
  // Read-only is all a store file needs; write access is not asked for.
  int fd = ::open(file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 21;
  std::vector<uint8_t> bytes;
  uint8_t chunk[16384];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  std::vector<StoredCert> file_store;
  // n holds the last read result; a negative one means the loop stopped on an error, not at end of
  // file.
  if (n < 0 || !DecodeFileStore(bytes.data(), bytes.size(), &file_store)) return 21;
  // Only checks that the personal store is readable; the snapshot itself is not used.
  if (LoadPersonalStore() == nullptr) return 2;
  long at = FindByKeyIdentifier(file_store, located.key_id);
  if (at < 0) return 3;
  StoredCert& found = file_store[static_cast<size_t>(at)];
  // inherit keeps properties of an existing copy that the file's element lacks.
  return AddToPersonalStore(found.der.data(), found.der.size(), std::move(found.props),
                            /*inherit=*/true);
}

// Serializes the store copy with the signing flag set in its binding, using CopyOut's size
// protocol.
CERTKIT_EXPORT int32_t export_cert_serialized_data(const uint8_t* encoded, uint32_t length,
                                                   uint8_t* buffer, uint32_t* size) {
  if (encoded == nullptr || size == nullptr) return 1;
  StoredCert copy;
  if (!FindStoreCopy(encoded, length, &copy) || !PrepareForSigning(&copy)) {
    return LastErrorResult();
  }
  std::vector<uint8_t> element;
  AppendElement(copy, &element);
  return CopyOut(element, buffer, size);
}

CERTKIT_EXPORT int32_t add_cert_to_system_store(const uint8_t* encoded, uint32_t length,
                                                const certkit_key_prov_info* info) {
  if (encoded == nullptr || info == nullptr) return 1;
  std::vector<uint8_t> binding = EncodeKeyProvInfo(FromPublic(*info));
  // The binding is set by amend, after inheritance, so it replaces any binding the old copy had.
  return AddToPersonalStore(encoded, length, {}, /*inherit=*/true, [&](StoredCert& copy) {
    SetProperty(&copy.props, kPropKeyProvInfo, std::move(binding));
  });
}

CERTKIT_EXPORT int32_t export_cert_serialized_data_by_context(certkit_certificate* cert,
                                                              uint8_t* buffer, uint32_t* size) {
  if (cert == nullptr || size == nullptr) return 1;
  std::vector<uint8_t> element;
  // The context's own properties go into the element unchanged, unlike
  // export_cert_serialized_data.
  AppendElement(StoredCert{cert->der, cert->props}, &element);
  return CopyOut(element, buffer, size);
}

CERTKIT_EXPORT int32_t import_cert_serialized_data(const uint8_t* element, uint32_t length) {
  if (element == nullptr) return 1;
  StoredCert decoded;
  if (!DecodeElement(element, length, &decoded)) return LastErrorResult();
  // inherit false: the element's properties replace the old copy's entirely.
  return AddToPersonalStore(decoded.der.data(), decoded.der.size(), std::move(decoded.props),
                            /*inherit=*/false);
}

CERTKIT_EXPORT int32_t get_cert_by_serialized_data(const uint8_t* element, uint32_t length,
                                                   uint8_t* buffer, uint32_t* size) {
  if (element == nullptr || size == nullptr) return 1;
  StoredCert decoded;
  if (!DecodeElement(element, length, &decoded)) return LastErrorResult();
  certkit_certificate* cert = NewContext(decoded.der.data(), decoded.der.size());
  if (cert == nullptr) return LastErrorResult();
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(cert->der.size());
  // Copies only when the buffer fits; 0 is returned either way, so the caller compares *size with
  // its capacity.
  if (buffer != nullptr && capacity >= cert->der.size()) {
    std::memcpy(buffer, cert->der.data(), cert->der.size());
  }
  FreeContext(cert);
  return 0;
}

CERTKIT_EXPORT int32_t get_cert_by_key(const certkit_public_key_info* info, uint8_t* buffer,
                                       uint32_t* size) {
  if (info == nullptr || size == nullptr) return 1;
  // A null key with size 0 is allowed and searches for empty key bits.
  if (info->public_key.data == nullptr && info->public_key.size != 0) {
    return static_cast<int32_t>(kErrInvalidArg);
  }
  std::vector<uint8_t> wanted(info->public_key.data, info->public_key.data + info->public_key.size);
  auto store = LoadPersonalStore();
  if (store == nullptr) return LastErrorResult();
  const StoredCert* found = nullptr;
  std::vector<uint8_t> bits;
  // Linear scan decoding each certificate; undecodable ones are skipped and the first exact match
  // of the public key bits wins.
  for (const StoredCert& stored : *store) {
    X509* x509 = DecodeCertificate(stored.der.data(), stored.der.size(), nullptr);
    if (x509 == nullptr) continue;
    bool same = PublicKeyBits(x509, &bits, nullptr) && bits == wanted;
    X509_free(x509);
    if (same) {
      found = &stored;
      break;
    }
  }
  if (found == nullptr) return static_cast<int32_t>(kErrNotFound);
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(found->der.size());
  // 2 for a null or short buffer, after *size already holds the need.
  if (buffer == nullptr || capacity < found->der.size()) return 2;
  std::memcpy(buffer, found->der.data(), found->der.size());
  return 0;
}

// Opens the default provider and writes its public key info into one buffer: the header, then the
// OID with its terminating zero, then the key bits. The header's pointers point inside the same
// buffer, so it must not be moved elsewhere. On success the open provider is handed back as
// *provider; on any failure it is closed and *provider stays 0.
CERTKIT_EXPORT int32_t get_cert_key_info(void* buffer, uint32_t* size, certkit_provider* provider) {
  // Cleared before the checks so a failing call never leaves an old handle.
  if (provider != nullptr) *provider = 0;
  if (size == nullptr || provider == nullptr) return 1;
  Provider* opened = OpenDefaultProvider();
  if (opened == nullptr) return LastErrorResult();
  std::vector<uint8_t> bits;
  uint32_t unused_bits = 0;
  if (!PublicKeyBitsOf(opened->key, &bits, &unused_bits)) {
    CloseProvider(opened);
    return LastErrorResult();
  }
  constexpr size_t kOidLength = sizeof CERTKIT_USER_KEY_OID;  // with its zero
  size_t need = sizeof(certkit_public_key_info) + kOidLength + bits.size();
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(need);
  if (buffer == nullptr || capacity < need) {
    CloseProvider(opened);
    return 1;
  }
  auto* base = static_cast<uint8_t*>(buffer);
  certkit_public_key_info head{};
  head.algorithm.oid = reinterpret_cast<char*>(base + sizeof head);
  std::memcpy(head.algorithm.oid, CERTKIT_USER_KEY_OID, kOidLength);
  head.public_key.size = static_cast<uint32_t>(bits.size());
  head.public_key.data = base + sizeof head + kOidLength;
  head.public_key.unused_bits = unused_bits;
  std::memcpy(head.public_key.data, bits.data(), bits.size());
  // The header is filled locally and copied last with memcpy, so the buffer needs no particular
  // alignment for the write.
  std::memcpy(buffer, &head, sizeof head);
  *provider = reinterpret_cast<certkit_provider>(opened);
  return 0;
}

// Like get_cert_key_info but writes only the key bits; the provider is handed back or closed the
// same way.
CERTKIT_EXPORT int32_t get_cert_key_blob(uint8_t* buffer, uint32_t* size,
                                         certkit_provider* provider) {
  if (provider != nullptr) *provider = 0;
  if (size == nullptr || provider == nullptr) return 1;
  Provider* opened = OpenDefaultProvider();
  if (opened == nullptr) return LastErrorResult();
  std::vector<uint8_t> bits;
  uint32_t unused_bits = 0;
  if (!PublicKeyBitsOf(opened->key, &bits, &unused_bits)) {
    CloseProvider(opened);
    return LastErrorResult();
  }
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(bits.size());
  if (buffer == nullptr || capacity < bits.size()) {
    CloseProvider(opened);
    return 1;
  }
  std::memcpy(buffer, bits.data(), bits.size());
  *provider = reinterpret_cast<certkit_provider>(opened);
  return 0;
}

// Copies the key bits already in info, with no provider: 2 for bad arguments or a null source with
// non-zero size, 1 for a short buffer; *size gets the need once both pointers are present.
CERTKIT_EXPORT int32_t get_cert_key_blob_by_info(uint8_t* buffer, uint32_t* size,
                                                 const certkit_public_key_info* info) {
  if (size == nullptr || info == nullptr) return 2;
  uint32_t need = info->public_key.size;
  uint32_t capacity = *size;
  *size = need;
  if (buffer == nullptr || (info->public_key.data == nullptr && need != 0)) return 2;
  if (capacity < need) return 1;
  if (need != 0) std::memcpy(buffer, info->public_key.data, need);
  return 0;
}

}  // extern "C"
