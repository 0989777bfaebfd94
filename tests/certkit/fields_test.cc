// Certificate fields as text, get_cert_parts and decode_seq.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "include/certkit.h"
#include "tests/certkit/cert_factory.h"
#include "tests/support/test_env.h"

namespace certkit_test {
namespace {

using TextAccessor = std::function<int32_t(certkit_certificate*, char*, uint32_t*)>;

// A handle that frees itself.
class Handle {
 public:
  // The handle comes from init_certificate on the DER, and the destructor releases it.
  explicit Handle(const MadeCert& cert) : h_(init_certificate(cert.data(), cert.size())) {}
  ~Handle() { done_certificate(h_); }
  certkit_certificate* get() const { return h_; }

 private:
  certkit_certificate* h_;
};

// The whole text of an accessor, checking the size protocol on the way: a
// null buffer learns the size, a buffer one byte short gets nothing, an
// exact one gets the text and nothing beyond it.
std::string Text(const TextAccessor& accessor, certkit_certificate* cert) {
  // The size reported includes the terminating NUL. For example, "Test User" reports 10.
  uint32_t size = 0;
  EXPECT_EQ(accessor(cert, nullptr, &size), 0);
  // A zero size, such as the dump of empty key bits, ends the check early.
  if (size == 0) return {};
  // The short buffer is pre-filled with 'x' so that any partial write shows. The call still
  // returns 0 and reports the full size back.
  GuardedBuffer small(size - 1);
  std::memset(small.data(), 'x', size - 1);
  uint32_t small_size = size - 1;
  EXPECT_EQ(accessor(cert, small.text(), &small_size), 0);
  EXPECT_EQ(small_size, size);
  EXPECT_EQ(small.Contents(size - 1), Bytes(size - 1, 'x')) << "written into a short buffer";
  EXPECT_TRUE(small.GuardsIntact());
  GuardedBuffer exact(size);
  uint32_t exact_size = size;
  EXPECT_EQ(accessor(cert, exact.text(), &exact_size), 0);
  EXPECT_EQ(exact_size, size);
  EXPECT_TRUE(exact.GuardsIntact());
  EXPECT_EQ(exact.text()[size - 1], '\0');
  return std::string(exact.text());
}

// get_cert_parts allocates the text, which must be released with free_dll_memory; a null result
// reads as the empty string here.
std::string Part(const MadeCert& cert, int32_t part, int32_t* error) {
  char* text = get_cert_parts(cert.data(), cert.size(), part, error);
  EXPECT_NE(text, nullptr);
  std::string out = text == nullptr ? "" : text;
  free_dll_memory(text);
  return out;
}

// is_null tells a null result apart from the empty text.
std::string KeyUsage(const CertOptions& opts, bool* is_null = nullptr) {
  MadeCert cert(opts);
  Handle h(cert);
  char* text = get_cert_key_usage(h.get());
  if (is_null != nullptr) *is_null = text == nullptr;
  std::string out = text == nullptr ? "" : text;
  free_dll_memory(text);
  return out;
}

class FieldsTest : public ::testing::Test {
 protected:
  tqx::testing::TestEnvironment env_;
};

TEST_F(FieldsTest, FieldTextsOfRsaAndEcCertificates) {
  CertOptions opts;
  MadeCert rsa(opts);
  opts.key_type = KeyType::kEc;
  opts.common_name = "Ünïcode Owner";
  opts.issuer_common_name = "EC Issuer";
  opts.not_before = "19991231235959Z";
  opts.not_after = "20500101000000Z";
  MadeCert ec(opts);
  Handle r(rsa), e(ec);

  // Serials are shown two bytes per group, with a space between groups.
  EXPECT_EQ(Text(get_cert_serial_number, r.get()), "0102 0304 0506 0708");
  EXPECT_EQ(Text(get_cert_algoritm, r.get()), "sha256RSA");
  EXPECT_EQ(Text(get_cert_hash_algoritm, r.get()), "RSA");
  EXPECT_EQ(Text(get_cert_owner, r.get()), "Test User");
  EXPECT_EQ(Text(get_cert_issuer, r.get()), "Test CA");
  EXPECT_STREQ(get_cert_version(r.get()), "V3");
  // Dates come as day/month/year with the year in four digits; 11 bytes hold the ten characters
  // and the terminator.
  char date[11];
  ASSERT_EQ(get_cert_valid_begin(r.get(), date), 0);
  EXPECT_STREQ(date, "01/03/2004");
  ASSERT_EQ(get_cert_valid_end(r.get(), date), 0);
  EXPECT_STREQ(date, "01/03/2034");

  EXPECT_EQ(Text(get_cert_algoritm, e.get()), "sha256ECDSA");
  EXPECT_EQ(Text(get_cert_hash_algoritm, e.get()), "ECC");
  EXPECT_EQ(Text(get_cert_owner, e.get()), "Ünïcode Owner");
  EXPECT_EQ(Text(get_cert_issuer, e.get()), "EC Issuer");
  ASSERT_EQ(get_cert_valid_begin(e.get(), date), 0);
  EXPECT_STREQ(date, "31/12/1999");
  ASSERT_EQ(get_cert_valid_end(e.get(), date), 0);
  EXPECT_STREQ(date, "01/01/2050");

  // Version 0 shows as V1, and the SHA1 digest shows in the algorithm name.
  CertOptions v1;
  v1.version = 0;
  v1.subject_key_id = false;
  v1.signature_digest = "SHA1";
  MadeCert old(v1);
  Handle o(old);
  EXPECT_STREQ(get_cert_version(o.get()), "V1");
  EXPECT_EQ(Text(get_cert_algoritm, o.get()), "sha1RSA");
}

TEST_F(FieldsTest, NullHandlesAndMissingNames) {
  uint32_t size = 100;
  char buffer[100];
  for (const TextAccessor& accessor :
       {TextAccessor(get_cert_serial_number), TextAccessor(get_cert_algoritm),
        TextAccessor(get_cert_hash_algoritm), TextAccessor(get_cert_owner),
        TextAccessor(get_cert_issuer), TextAccessor(get_cert_open_key)}) {
    // Every text accessor returns 1 for a null handle.
    EXPECT_EQ(accessor(nullptr, buffer, &size), 1);
  }
  EXPECT_EQ(get_cert_valid_begin(nullptr, buffer), 1);
  EXPECT_EQ(get_cert_valid_end(nullptr, buffer), 1);
  EXPECT_STREQ(get_cert_version(nullptr), "");
  EXPECT_EQ(get_cert_key_usage(nullptr), nullptr);

  CertOptions opts;
  opts.common_name = "";
  opts.issuer_common_name = "";
  opts.org = "Nameless Ltd";
  MadeCert cert(opts);
  Handle h(cert);
  size = sizeof buffer;
  // With no common name in either name, owner and issuer return 2, even though the subject still
  // has an O entry.
  EXPECT_EQ(get_cert_owner(h.get(), buffer, &size), 2);
  EXPECT_EQ(get_cert_issuer(h.get(), buffer, &size), 2);
}

TEST_F(FieldsTest, SerialNumbersOfEveryLength) {
  struct Case {
    Bytes serial;
    std::string text;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, "0102 0304 0506 0708"},
      {{0x01, 0x02, 0x03}, "0001 0203"},  // the odd top byte is shown
      {{0x05}, "0005"},
      {{0x7F, 0xFF}, "7FFF"},
      // A high first bit makes the encoding carry a zero sign byte.
      {{0xC4, 0x11, 0x22, 0x33}, "0000 C411 2233"},
  };
  // For example, {0x01, 0x02, 0x03} is three bytes, so it spans two groups and the first group
  // gets a leading 00.
  for (const Case& c : cases) {
    CertOptions opts;
    opts.serial = c.serial;
    MadeCert cert(opts);
    Handle h(cert);
    EXPECT_EQ(Text(get_cert_serial_number, h.get()), c.text);
  }
}

// The key dump, on key bits of chosen lengths (00 01 02 ...).
TEST_F(FieldsTest, PublicKeyDumpLines) {
  // Sixteen bytes per line, with " : " after the eighth and a newline in place of the last space:
  // 24 + 2 + 23 + 1 = 50 characters. Lines that end early keep their trailing space.
  const std::string line1 = "00 01 02 03 04 05 06 07 : 08 09 0A 0B 0C 0D 0E 0F\n";
  ASSERT_EQ(line1.size(), 50u);
  struct Case {
    size_t bytes;
    std::string text;
  } cases[] = {
      {0, ""},
      {1, "00 "},
      {8, "00 01 02 03 04 05 06 07 "},  // no separator with nothing after it
      {9, "00 01 02 03 04 05 06 07 : 08 "},
      {16, line1},
      {17, line1 + "10 "},
      {24, line1 + "10 11 12 13 14 15 16 17 "},
      {32, line1 + "10 11 12 13 14 15 16 17 : 18 19 1A 1B 1C 1D 1E 1F\n"},
  };
  for (const Case& c : cases) {
    CertOptions opts;
    opts.use_raw_key_bits = true;
    // Byte i holds the value i, so each dumped byte shows its own index.
    for (size_t i = 0; i < c.bytes; ++i) opts.raw_key_bits.push_back(static_cast<uint8_t>(i));
    MadeCert cert(opts);
    Handle h(cert);
    ASSERT_NE(h.get(), nullptr);
    EXPECT_EQ(Text(get_cert_open_key, h.get()), c.text) << c.bytes << " bytes";
    // An unknown key algorithm shows as its dotted identifier.
    EXPECT_EQ(Text(get_cert_hash_algoritm, h.get()), "1.2.3.4.5");
  }

  // A real key: full lines of 50 characters, the buffer cleared past the text.
  MadeCert rsa;
  Handle h(rsa);
  Bytes bits = rsa.KeyBits();
  std::string dump = Text(get_cert_open_key, h.get());
  std::vector<std::string> lines = tqx::testing::SplitLines(dump);
  // One line for every started group of 16 bytes. A 2048-bit RSA key with the usual exponent has
  // 270 bytes of key bits, which gives 17 lines.
  ASSERT_EQ(lines.size(), (bits.size() + 15) / 16);
  // SplitLines drops the newline, so a full line reads 49 characters; only the last line may be
  // shorter.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 49u) << i;
  EXPECT_EQ(lines[0].substr(0, 5), "30 82");
  uint32_t size = 0;
  get_cert_open_key(h.get(), nullptr, &size);
  // The buffer is 40 bytes larger than needed and pre-filled with 'x'. After the call every byte
  // from the terminator on is NUL, so the rest of the given capacity is cleared.
  std::string big(size + 40, 'x');
  uint32_t capacity = static_cast<uint32_t>(big.size());
  ASSERT_EQ(get_cert_open_key(h.get(), big.data(), &capacity), 0);
  EXPECT_EQ(big.find_first_not_of('\0', size - 1), std::string::npos);
}

TEST_F(FieldsTest, ExtendedKeyUsagesJoinedByName) {
  CertOptions opts;
  EXPECT_EQ(KeyUsage(opts), "");  // no extension: the constant empty text
  opts.key_usages = {"serverAuth", "clientAuth"};
  EXPECT_EQ(KeyUsage(opts), "Server Authentication; Client Authentication");
  opts.key_usages = {"codeSigning", "emailProtection", "timeStamping"};
  EXPECT_EQ(KeyUsage(opts), "Code Signing; Secure Email; Time Stamping");
  // Dotted identifiers with no known name are left out of the joined text.
  opts.key_usages = {"1.2.3.4", "serverAuth", "1.2.3.5", "clientAuth"};
  EXPECT_EQ(KeyUsage(opts), "Server Authentication; Client Authentication");
  bool is_null = false;
  // When only unknown usages are present, the result is null rather than empty.
  opts.key_usages = {"1.2.3.4"};
  KeyUsage(opts, &is_null);
  EXPECT_TRUE(is_null);
}

TEST_F(FieldsTest, SubjectNameString) {
  CertOptions opts;
  opts.email = "test@example.com";
  opts.org_unit = "Sales";
  opts.org = "Demo Ltd";
  opts.locality = "Springfield";
  opts.country = "US";
  int32_t error = -1;
  // The order is fixed whatever the order the attributes were added: CN, E, OU, O, L, C.
  EXPECT_EQ(Part(MadeCert(opts), 10, &error),
            "CN=Test User,E=test@example.com,OU=Sales,O=Demo Ltd,L=Springfield,C=US");
  EXPECT_EQ(error, 0);

  opts.common_name = "";
  opts.san_email = "alt@example.com";
  opts.org_unit = "";
  // CN= appears even with no common name, E falls back to the alternative-name e-mail, and an
  // empty OU is left out.
  EXPECT_EQ(Part(MadeCert(opts), 10, &error),
            "CN=,E=alt@example.com,O=Demo Ltd,L=Springfield,C=US");

  // Values stop at 511 characters.
  opts.common_name = std::string(600, 'n');
  opts.san_email = "";
  opts.email = "";
  opts.org = "";
  opts.locality = "";
  opts.country = "";
  EXPECT_EQ(Part(MadeCert(opts), 10, &error), "CN=" + std::string(511, 'n'));
}

TEST_F(FieldsTest, GetCertPartsEveryNumber) {
  CertOptions opts;
  opts.key_usages = {"serverAuth"};
  opts.country = "US";
  MadeCert cert(opts);
  Handle h(cert);
  auto text = [&](const TextAccessor& a) { return Text(a, h.get()); };
  // The texts are indexed by part number, and part 0 is the whole key dump.
  const std::string expected[] = {
      text(get_cert_open_key),
      "0102 0304 0506 0708",
      "sha256RSA",
      "RSA",
      "V3",
      "01/03/2004",
      "01/03/2034",
      "Test User",
      "Test CA",
      "Server Authentication",
      "CN=Test User,C=US",
  };
  for (int32_t part = 0; part <= 10; ++part) {
    int32_t error = -1;
    EXPECT_EQ(Part(cert, part, &error), expected[part]) << part;
    EXPECT_EQ(error, 0) << part;
  }
  // Numbers outside 0 to 10 return the text "invalid argument" with error 1, not null.
  for (int32_t part : {11, -1, 1000}) {
    int32_t error = -1;
    EXPECT_EQ(Part(cert, part, &error), "invalid argument");
    EXPECT_EQ(error, 1);
  }

  // Failures: the empty text and a code.
  int32_t error = 0;
  const uint8_t junk[] = {0x02, 0x01, 0x00};
  // Bytes that are not a certificate give the empty text, not null, together with the ASN.1
  // bad-tag code.
  char* none = get_cert_parts(junk, sizeof junk, 1, &error);
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none, "");
  EXPECT_EQ(error, CERTKIT_E_ASN1_BADTAG);
  free_dll_memory(none);
  CertOptions nameless;
  nameless.common_name = "";
  // Part 7 is the owner, which here has no common name.
  EXPECT_EQ(Part(MadeCert(nameless), 7, &error), "");
  EXPECT_EQ(error, CERTKIT_E_NOT_FOUND);
  // A null error pointer is accepted.
  free_dll_memory(get_cert_parts(cert.data(), cert.size(), 1, nullptr));
}

TEST_F(FieldsTest, DecodeSeq) {
  struct Case {
    std::string text;
    Bytes bytes;
  } cases[] = {
      {"QUJD", {0x41, 0x42, 0x43}},
      {"QUJDRA", {0x41, 0x42, 0x43, 0x44, 0x00, 0x00}},    // read as QUJDRAAA
      {"QUJDRA==", {0x41, 0x42, 0x43, 0x44, 0x3F, 0xFF}},  // the fill reads as 255
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The buffer is exactly the expected output size, so any extra byte written lands in a guard.
    GuardedBuffer out(c.bytes.size());
    EXPECT_EQ(decode_seq(c.text.data(), static_cast<uint32_t>(c.text.size()), out.data()),
              c.bytes.size())
        << c.text;
    EXPECT_EQ(out.Contents(c.bytes.size()), c.bytes) << c.text;
    EXPECT_TRUE(out.GuardsIntact()) << c.text;
  }
  uint8_t out[3];
  // Null input gives a count of 0.
  EXPECT_EQ(decode_seq(nullptr, 4, out), 0u);
  // Characters past the length are never read: "QU" followed by garbage.
  const char text[] = {'Q', 'U', '!', '!'};
  // Two input characters still give 3 bytes of output.
  ASSERT_EQ(decode_seq(text, 2, out), 3u);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x41, 0x40, 0x00}));
}

}  // namespace
}  // namespace certkit_test
