// The personal store, store files, serialised elements and key export.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "certkit/home.h"
#include "include/certkit.h"
#include "tests/certkit/cert_factory.h"
#include "tests/support/test_env.h"

namespace certkit_test {
namespace {

// The code returned when the personal store has no copy of the certificate.
constexpr int32_t kNotFound = CERTKIT_E_NOT_FOUND;

// Appends v little-endian, so 0x20 becomes 20 00 00 00.
void PutU32(Bytes* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const Bytes& b, size_t at) {
  // Reads four little-endian bytes from at, which must be at most the size minus 4. The top byte
  // is cast so the shift by 24 is done unsigned.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// A store entry is a 12-byte header (id, the constant 1, the value length) followed by the value.
void PutEntry(Bytes* out, uint32_t id, const Bytes& value) {
  PutU32(out, id);
  PutU32(out, 1);
  PutU32(out, static_cast<uint32_t>(value.size()));
  out->insert(out->end(), value.begin(), value.end());
}
// ASCII to UTF-16LE with a two-byte terminator, so "ab" becomes 61 00 62 00 00 00.
Bytes Wide(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}
// A key-provider information property laid out by hand, as the original
// platform writes it: seven fields with offsets, then the UTF-16 names.
Bytes HandMadeBinding(const std::string& container, const std::string& provider) {
  Bytes out;
  Bytes wc = Wide(container), wp = Wide(provider);
  // The seven 4-byte fields take 28 bytes, so the container name starts at 28 and the provider
  // name follows it.
  PutU32(&out, 28);                                     // container name offset
  PutU32(&out, static_cast<uint32_t>(28 + wc.size()));  // provider name offset
  PutU32(&out, CERTKIT_PROV_RSA_SIG);                   // provider type
  PutU32(&out, 0);                                      // flags
  PutU32(&out, 0);                                      // parameter count
  PutU32(&out, 0);                                      // parameters offset
  PutU32(&out, CERTKIT_AT_SIGNATURE);                   // key spec
  out.insert(out.end(), wc.begin(), wc.end());
  out.insert(out.end(), wp.begin(), wp.end());
  return out;
}
Bytes SpkiSha1(const MadeCert& cert) {
  unsigned char* spki = nullptr;
  // DER-encodes the certificate's public key information, then hashes it to the 20 bytes of a
  // SHA-1.
  int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.x509()), &spki);
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(spki, static_cast<size_t>(len), out.data());
  OPENSSL_free(spki);
  return out;
}
// The certificate entries (id 0x20) in a file store.
int CountCertificates(const Bytes& store) {
  int count = 0;
  // Skips the 8-byte file header. The walk ends at an entry with id 0 or when fewer than 12 bytes
  // remain.
  for (size_t at = 8; at + 12 <= store.size();) {
    uint32_t id = GetU32(store, at), len = GetU32(store, at + 8);
    if (id == 0) break;
    if (id == 0x20) ++count;
    // Steps past the header and the value, whatever the entry's id.
    at += 12 + len;
  }
  return count;
}

class StoreTest : public ::testing::Test {
 protected:
  // Another user's home, for moving certificates between homes.
  void SwitchHome(const std::string& name) { ::setenv("CERTKIT_HOME", env_.Path(name).c_str(), 1); }

  // The key-provider information of the installed copy.
  certkit_key_prov_info* ProviderInfo(const MadeCert& cert) {
    uint32_t size = 0;
    EXPECT_EQ(get_certificate_provider_info(cert.data(), cert.size(), nullptr, &size), 0);
    // Provides 16 zero bytes beyond the reported size, but offers only size as the capacity.
    info_.assign(size + 16, 0);
    uint32_t capacity = size;
    EXPECT_EQ(get_certificate_provider_info(cert.data(), cert.size(), info_.data(), &capacity), 0);
    return reinterpret_cast<certkit_key_prov_info*>(info_.data());
  }

  tqx::testing::TestEnvironment env_;
  // Owns the bytes that ProviderInfo's pointer views. The next ProviderInfo call overwrites them.
  Bytes info_;
};

TEST_F(StoreTest, CertificateNotInstalledIsNotFoundEverywhere) {
  MadeCert cert;
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), kNotFound);
  // Without a store copy, no handle can be opened, and the lookups below report not found.
  EXPECT_EQ(init_cert_context(cert.data(), cert.size()), nullptr);
  uint32_t size = 0;
  EXPECT_EQ(get_certificate_provider_info(cert.data(), cert.size(), nullptr, &size), kNotFound);
  EXPECT_EQ(export_cert_serialized_data(cert.data(), cert.size(), nullptr, &size), kNotFound);

  // A null certificate gives 1 whatever length is passed.
  EXPECT_EQ(is_certificate_exist(nullptr, 10), 1);
  const uint8_t junk[] = {0x04, 0x02, 0x00, 0x00};
  int32_t rc = is_certificate_exist(junk, sizeof junk);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, 1);
  // An octet-string tag where a certificate's sequence is expected gives the bad-tag code. The
  // next line shows a certificate cut short by 10 bytes giving end of data.
  EXPECT_EQ(rc, CERTKIT_E_ASN1_BADTAG);
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size() - 10), CERTKIT_E_ASN1_EOD);
}

TEST_F(StoreTest, InstalledCertificateCarriesItsBindingAndSigns) {
  MadeCert cert;
  Install(cert, "my-container");
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), 0);

  certkit_key_prov_info* info = ProviderInfo(cert);
  EXPECT_STREQ(info->container_name, "my-container");
  EXPECT_STREQ(info->provider_name, "certkit");
  EXPECT_EQ(info->provider_type, CERTKIT_PROV_RSA_SIG);
  EXPECT_EQ(info->key_spec, CERTKIT_AT_SIGNATURE);
  EXPECT_EQ(info->param_count, 0u);

  // A buffer one byte short gets nothing and the platform's more-data code.
  uint32_t need = 0;
  ASSERT_EQ(get_certificate_provider_info(cert.data(), cert.size(), nullptr, &need), 0);
  // A buffer one byte below the reported need.
  GuardedBuffer small(need - 1);
  uint32_t size = need - 1;
  EXPECT_EQ(get_certificate_provider_info(cert.data(), cert.size(), small.data(), &size),
            CERTKIT_E_MORE_DATA);
  // The failure reports the needed size back.
  EXPECT_EQ(size, need);
  EXPECT_TRUE(small.GuardsIntact());

  certkit_certificate* handle = init_cert_context(cert.data(), cert.size());
  ASSERT_NE(handle, nullptr);
  uint8_t message[4096];
  uint32_t message_size = sizeof message;
  EXPECT_EQ(
      make_sign_by_cert(handle, reinterpret_cast<const uint8_t*>("abc"), 3, message, &message_size),
      0);
  done_certificate(handle);
}

TEST_F(StoreTest, StoreCopyWithoutKeyBindingIsNotUsableForSigning) {
  MadeCert cert;
  Bytes element;
  // An element holding only a certificate entry (id 0x20), with no key binding.
  PutEntry(&element, 0x20, cert.der());
  ASSERT_EQ(import_cert_serialized_data(element.data(), static_cast<uint32_t>(element.size())), 0);
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), 0);
  // The copy is found but has no binding, so no handle opens. Provider information gives 1 instead
  // of not found, and export still gives not found.
  EXPECT_EQ(init_cert_context(cert.data(), cert.size()), nullptr);
  uint32_t size = 0;
  EXPECT_EQ(get_certificate_provider_info(cert.data(), cert.size(), nullptr, &size), 1);
  EXPECT_EQ(export_cert_serialized_data(cert.data(), cert.size(), nullptr, &size), kNotFound);
}

// Without a subject key identifier the key identifier is the SHA-1 of the
// encoded public key information, as a store from the original platform
// records it.
TEST_F(StoreTest, KeyIdentifierWithoutExtensionIsHashOfPublicKeyInfo) {
  CertOptions opts;
  opts.subject_key_id = false;
  MadeCert cert(opts);
  // The first pass imports into the "wrong" home with a corrupted identifier, and the second into
  // the "right" home with the true one.
  for (bool right_id : {false, true}) {
    SwitchHome(right_id ? "right" : "wrong");
    Bytes id = SpkiSha1(cert);
    if (!right_id) id[0] ^= 1;
    Bytes element;
    // Entry 20 carries the key identifier, so the lookup must match it exactly.
    PutEntry(&element, 20, id);
    PutEntry(&element, 0x20, cert.der());
    ASSERT_EQ(import_cert_serialized_data(element.data(), static_cast<uint32_t>(element.size())),
              0);
    EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), right_id ? 0 : kNotFound);
  }

  // The same key certified with the extension has another identifier.
  opts.subject_key_id = true;
  // The same key, now certified with the extension, is looked up in the "right" home and is not
  // found.
  opts.reuse_key = cert.key();
  MadeCert with_ski(opts);
  EXPECT_EQ(is_certificate_exist(with_ski.data(), with_ski.size()), kNotFound);
}

TEST_F(StoreTest, ExportStoreCertificateReplacesFileWithOneCertificate) {
  MadeCert cert, other;
  Install(cert);
  Install(other, "other");
  std::string file = env_.Path("out.store");
  // 5000 filler bytes prove the export replaces the file instead of writing over its start.
  WriteBytes(file, Bytes(5000, 0x77));
  ASSERT_EQ(export_store_certificate(cert.data(), cert.size(), file.c_str()), 0);

  Bytes store = ReadBytes(file);
  ASSERT_GE(store.size(), 20u);
  // The header is a zero word and then the store magic, and the file ends with a 12-byte zero
  // terminator.
  EXPECT_EQ(GetU32(store, 0), 0u);
  EXPECT_EQ(GetU32(store, 4), 0x54524543u);
  EXPECT_EQ(Bytes(store.end() - 12, store.end()), Bytes(12, 0));
  // Only the requested certificate is written, even though other is installed too.
  EXPECT_EQ(CountCertificates(store), 1);
  EXPECT_NE(std::search(store.begin(), store.end(), cert.der().begin(), cert.der().end()),
            store.end());

  // The file carries the key binding into another home.
  SwitchHome("elsewhere");
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), kNotFound);
  ASSERT_EQ(import_store_certificate(cert.data(), cert.size(), file.c_str()), 0);
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), 0);
  // Install without a container name binds the key to test-container, and the import keeps that
  // binding.
  EXPECT_STREQ(ProviderInfo(cert)->container_name, "test-container");
}

TEST_F(StoreTest, ExportStoreCertificateResultCodes) {
  MadeCert cert;
  std::string file = env_.Path("out.store");
  WriteBytes(file, Bytes(100, 0x77));
  // A certificate that is not installed gives 3, and the file is still emptied.
  EXPECT_EQ(export_store_certificate(cert.data(), cert.size(), file.c_str()), 3);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  const uint8_t junk[] = {1, 2, 3};
  // Undecodable bytes, a null certificate and a null path each give 1.
  EXPECT_EQ(export_store_certificate(junk, sizeof junk, file.c_str()), 1);
  EXPECT_EQ(export_store_certificate(nullptr, 0, file.c_str()), 1);
  EXPECT_EQ(export_store_certificate(cert.data(), cert.size(), nullptr), 1);
  // A path whose directory does not exist gives 12.
  EXPECT_EQ(export_store_certificate(cert.data(), cert.size(), env_.Path("no/such/dir/f").c_str()),
            12);

  // A file someone else holds is neither written nor emptied.
  Install(cert);
  WriteBytes(file, Bytes(100, 0x77));
  int holder = ::open(file.c_str(), O_RDONLY);
  // flock locks belong to the open file, so the library's own open conflicts with this one even
  // within the same process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // A held lock gives 12 and leaves the old 100 bytes untouched.
  EXPECT_EQ(export_store_certificate(cert.data(), cert.size(), file.c_str()), 12);
  EXPECT_EQ(ReadBytes(file), Bytes(100, 0x77));
  ::close(holder);

  // A personal store that cannot be read.
  std::string my = env_.certkit_home() + "/stores/MY.store";
  // Nine bytes that cannot form a store header make the personal store unreadable, which gives 2.
  WriteBytes(my, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(export_store_certificate(cert.data(), cert.size(), file.c_str()), 2);
}

TEST_F(StoreTest, ImportStoreCertificateResultCodes) {
  MadeCert cert, other;
  std::string file = env_.Path("in.store");
  // A missing file gives 21. A header whose magic differs also gives 21.
  EXPECT_EQ(import_store_certificate(cert.data(), cert.size(), file.c_str()), 21);
  WriteBytes(file, Bytes{0, 0, 0, 0, 'X', 'E', 'R', 'T'});
  EXPECT_EQ(import_store_certificate(cert.data(), cert.size(), file.c_str()), 21);
  Install(other);
  ASSERT_EQ(export_store_certificate(other.data(), other.size(), file.c_str()), 0);
  // A store holding only another certificate gives 3.
  EXPECT_EQ(import_store_certificate(cert.data(), cert.size(), file.c_str()), 3);
  const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(import_store_certificate(junk, sizeof junk, file.c_str()), 1);
  EXPECT_EQ(import_store_certificate(cert.data(), cert.size(), nullptr), 1);
}

// A store file laid out byte by byte as the original platform writes one:
// a revocation list entry to skip, then a certificate with its identifier,
// a hash and a key binding whose names are UTF-16.
TEST_F(StoreTest, ReadsStoreFileInPublishedLayout) {
  MadeCert cert;
  Bytes store;
  // The file header: a zero word, then the magic that the export test checks.
  PutU32(&store, 0);
  PutU32(&store, 0x54524543);
  PutEntry(&store, 11, Wide("friendly"));
  // Entry 0x21 is a revocation list, and the reader must step over it.
  PutEntry(&store, 0x21, Bytes{0x30, 0x00});  // a revocation list, with its own property
  PutEntry(&store, 3, Bytes(20, 0xAB));
  PutEntry(&store, 2, HandMadeBinding("{1F2E3D4C-5B6A-4789-8123-456789ABCDEF}", "Some Provider"));
  PutEntry(&store, 0x20, cert.der());
  // Three zero words form the terminating entry.
  PutU32(&store, 0);
  PutU32(&store, 0);
  PutU32(&store, 0);
  std::string file = env_.Path("published.store");
  WriteBytes(file, store);

  ASSERT_EQ(import_store_certificate(cert.data(), cert.size(), file.c_str()), 0);
  certkit_key_prov_info* info = ProviderInfo(cert);
  EXPECT_STREQ(info->container_name, "{1F2E3D4C-5B6A-4789-8123-456789ABCDEF}");
  EXPECT_STREQ(info->provider_name, "Some Provider");
  EXPECT_EQ(info->key_spec, CERTKIT_AT_SIGNATURE);

  // The element we serialise keeps the original's properties in its layout.
  uint32_t size = 0;
  ASSERT_EQ(export_cert_serialized_data(cert.data(), cert.size(), nullptr, &size), 0);
  Bytes element(size);
  ASSERT_EQ(export_cert_serialized_data(cert.data(), cert.size(), element.data(), &size), 0);
  Bytes hash_entry;
  // The id-3 entry must reappear byte for byte in the exported element.
  PutEntry(&hash_entry, 3, Bytes(20, 0xAB));
  EXPECT_NE(std::search(element.begin(), element.end(), hash_entry.begin(), hash_entry.end()),
            element.end());
  // The certificate entry comes last, so its 12-byte header sits just before the final cert.size()
  // bytes.
  EXPECT_EQ(GetU32(element, element.size() - cert.size() - 12), 0x20u);
}

TEST_F(StoreTest, SerialisedElementsRoundTrip) {
  MadeCert cert;
  certkit_certificate* handle = init_certificate(cert.data(), cert.size());
  ASSERT_NE(handle, nullptr);
  uint32_t size = 0;
  ASSERT_EQ(export_cert_serialized_data_by_context(handle, nullptr, &size), 0);
  // A handle from init_certificate has no properties, so for example a 900-byte certificate gives
  // a 912-byte element.
  ASSERT_EQ(size, cert.size() + 12);  // a bare certificate entry
  GuardedBuffer element(size);
  uint32_t short_size = size - 1;
  EXPECT_EQ(export_cert_serialized_data_by_context(handle, element.data(), &short_size),
            CERTKIT_E_MORE_DATA);
  EXPECT_EQ(short_size, size);
  EXPECT_EQ(export_cert_serialized_data_by_context(handle, element.data(), &size), 0);
  EXPECT_TRUE(element.GuardsIntact());
  done_certificate(handle);
  EXPECT_EQ(export_cert_serialized_data_by_context(nullptr, nullptr, &size), 1);

  // The certificate comes back out of the element.
  uint32_t cert_size = 0;
  EXPECT_EQ(get_cert_by_serialized_data(element.data(), size, nullptr, &cert_size), 0);
  EXPECT_EQ(cert_size, cert.size());
  GuardedBuffer small(cert_size - 1);
  uint32_t small_size = cert_size - 1;
  std::memset(small.data(), 0, small.capacity());
  // Unlike the element export, this call returns 0 on a short buffer. It only reports the size and
  // writes nothing, which the zeroed buffer proves.
  EXPECT_EQ(get_cert_by_serialized_data(element.data(), size, small.data(), &small_size), 0);
  EXPECT_EQ(small_size, cert_size);
  EXPECT_EQ(small.Contents(small.capacity()), Bytes(small.capacity(), 0));
  EXPECT_TRUE(small.GuardsIntact());
  GuardedBuffer exact(cert_size);
  EXPECT_EQ(get_cert_by_serialized_data(element.data(), size, exact.data(), &cert_size), 0);
  EXPECT_EQ(exact.Contents(cert_size), cert.der());
  EXPECT_TRUE(exact.GuardsIntact());
  // A null element or a null size pointer gives 1.
  EXPECT_EQ(get_cert_by_serialized_data(nullptr, size, exact.data(), &cert_size), 1);
  EXPECT_EQ(get_cert_by_serialized_data(element.data(), size, exact.data(), nullptr), 1);

  // Into "MY" and out again, with the properties the store adds.
  ASSERT_EQ(import_cert_serialized_data(element.data(), size), 0);
  EXPECT_EQ(is_certificate_exist(cert.data(), cert.size()), 0);
  EXPECT_EQ(import_cert_serialized_data(nullptr, 0), 1);
  Bytes crl_element;
  // An element holding only a revocation list is refused.
  PutEntry(&crl_element, 0x21, Bytes{0x30, 0x00});
  EXPECT_NE(
      import_cert_serialized_data(crl_element.data(), static_cast<uint32_t>(crl_element.size())),
      0);
}

TEST_F(StoreTest, ExportSerializedDataOfInstalledCopyKeepsProviderOpen) {
  MadeCert cert;
  Install(cert);
  uint32_t size = 0;
  ASSERT_EQ(export_cert_serialized_data(cert.data(), cert.size(), nullptr, &size), 0);
  GuardedBuffer small(size - 1);
  uint32_t small_size = size - 1;
  EXPECT_EQ(export_cert_serialized_data(cert.data(), cert.size(), small.data(), &small_size),
            CERTKIT_E_MORE_DATA);
  EXPECT_TRUE(small.GuardsIntact());
  Bytes element(size);
  ASSERT_EQ(export_cert_serialized_data(cert.data(), cert.size(), element.data(), &size), 0);

  // The binding in the element asks for the provider to be kept open.
  SwitchHome("elsewhere");
  ASSERT_EQ(import_cert_serialized_data(element.data(), size), 0);
  // After import, the binding's flags are exactly CERTKIT_SET_KEY_CONTEXT_PROP_ID.
  EXPECT_EQ(ProviderInfo(cert)->flags, CERTKIT_SET_KEY_CONTEXT_PROP_ID);
}

TEST_F(StoreTest, DefaultSignatureKeyExportAndLookupByKey) {
  uint32_t size = 0;
  certkit_provider provider = 99;
  // With no default key yet, the call fails with CERTKIT_E_BAD_KEYSET and resets provider to 0.
  EXPECT_EQ(get_cert_key_info(nullptr, &size, &provider), CERTKIT_E_BAD_KEYSET);
  EXPECT_EQ(provider, 0u);

  MadeCert cert;
  InstallDefaultKey(cert.key());
  Install(cert);

  size = 0;
  provider = 99;
  // The size query returns 1, not 0, and opens no provider.
  EXPECT_EQ(get_cert_key_info(nullptr, &size, &provider), 1);
  EXPECT_EQ(provider, 0u);
  EXPECT_GT(size, sizeof(certkit_public_key_info));
  // uint64_t storage keeps the cast struct aligned. The extra element covers a size that is not a
  // multiple of 8.
  std::vector<uint64_t> storage(size / 8 + 1);
  uint32_t short_size = size - 1;
  // A buffer one byte short gives 1 and opens no provider.
  EXPECT_EQ(get_cert_key_info(storage.data(), &short_size, &provider), 1);
  EXPECT_EQ(provider, 0u);
  ASSERT_EQ(get_cert_key_info(storage.data(), &size, &provider), 0);
  // Only a filled call opens a provider, which is released below.
  EXPECT_NE(provider, 0u);
  auto* info = reinterpret_cast<certkit_public_key_info*>(storage.data());
  EXPECT_STREQ(info->algorithm.oid, "1.3.6.1.4.1.7068.4");
  EXPECT_EQ(info->algorithm.parameters.size, 0u);
  EXPECT_EQ(Bytes(info->public_key.data, info->public_key.data + info->public_key.size),
            cert.KeyBits());
  done_context(provider);

  // The exported key finds the installed certificate.
  uint32_t cert_size = 0;
  // The size query of get_cert_by_key returns 2 and sets the size.
  EXPECT_EQ(get_cert_by_key(info, nullptr, &cert_size), 2);
  EXPECT_EQ(cert_size, cert.size());
  GuardedBuffer out(cert_size);
  ASSERT_EQ(get_cert_by_key(info, out.data(), &cert_size), 0);
  EXPECT_EQ(out.Contents(cert_size), cert.der());
  EXPECT_TRUE(out.GuardsIntact());
  EXPECT_EQ(get_cert_by_key(nullptr, out.data(), &cert_size), 1);
  MadeCert stranger;
  // Only the public key bits are set, and the algorithm fields stay zero.
  certkit_public_key_info other{};
  Bytes bits = stranger.KeyBits();
  other.public_key.data = bits.data();
  other.public_key.size = static_cast<uint32_t>(bits.size());
  EXPECT_EQ(get_cert_by_key(&other, out.data(), &cert_size), kNotFound);

  // The key bits alone, from the key and from the information.
  uint32_t blob_size = 0;
  // Like get_cert_key_info, the size query gives 1, sets blob_size and leaves provider 0.
  EXPECT_EQ(get_cert_key_blob(nullptr, &blob_size, &provider), 1);
  EXPECT_EQ(provider, 0u);
  EXPECT_EQ(blob_size, cert.KeyBits().size());
  GuardedBuffer blob(blob_size);
  ASSERT_EQ(get_cert_key_blob(blob.data(), &blob_size, &provider), 0);
  EXPECT_NE(provider, 0u);
  EXPECT_EQ(blob.Contents(blob_size), cert.KeyBits());
  EXPECT_TRUE(blob.GuardsIntact());
  done_context(provider);

  uint32_t big = 100000;
  // A null buffer or null information gives 2 even with a large size. A short buffer gives 1 and
  // reports the size needed.
  EXPECT_EQ(get_cert_key_blob_by_info(nullptr, &big, info), 2);
  EXPECT_EQ(get_cert_key_blob_by_info(blob.data(), &big, nullptr), 2);
  uint32_t too_small = blob_size - 1;
  EXPECT_EQ(get_cert_key_blob_by_info(blob.data(), &too_small, info), 1);
  EXPECT_EQ(too_small, blob_size);
  GuardedBuffer again(blob_size);
  EXPECT_EQ(get_cert_key_blob_by_info(again.data(), &blob_size, info), 0);
  EXPECT_EQ(again.Contents(blob_size), cert.KeyBits());
  EXPECT_TRUE(again.GuardsIntact());
}

TEST_F(StoreTest, ReleasingNothingIsHarmlessAndKeysStayPrivate) {
  // Each release function accepts null or 0 and does nothing.
  done_certificate(nullptr);
  free_certificate_context(nullptr);
  done_context(0);
  free_dll_memory(nullptr);

  MadeCert cert;
  Install(cert, "private");
  std::string key_file =
      certkit::ContainerKeyPath(env_.certkit_home(), "private", CERTKIT_AT_SIGNATURE);
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The key file is readable only by its owner (0600), and the home, keys and container folders
  // are 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (std::string folder : {env_.certkit_home(), env_.certkit_home() + "/keys",
                             key_file.substr(0, key_file.rfind('/'))}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

}  // namespace
}  // namespace certkit_test
