// Random and mutated bytes fed to every export that decodes something: none
// may crash, read or write out of bounds (the sanitizer build watches), or
// answer with a code outside its contract.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "include/certkit.h"
#include "tests/certkit/cert_factory.h"
#include "tests/support/test_env.h"

namespace certkit_test {
namespace {

// Each test runs this many rounds, and each Mutator is seeded with a fixed value, so a failing
// round number always reproduces the same input bytes.
constexpr int kRounds = 1500;

// Mutations that reach the decoders' corners: flipped bits, bytes set to
// length-like values, cuts, and runs of random bytes.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  Bytes Mutate(const Bytes& in) {
    Bytes out = in;
    // Each call makes one to four edits. The loop stops early once a cut empties the copy, and an
    // empty input comes back unchanged.
    int edits = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < edits && !out.empty(); ++i) {
      // The loop condition keeps out non-empty, so at is always a valid index.
      size_t at = rng_() % out.size();
      switch (rng_() % 6) {
        case 0:
          out[at] ^= static_cast<uint8_t>(1u << (rng_() % 8));
          break;
        case 1:
          out[at] = kInteresting[rng_() % (sizeof kInteresting)];
          break;
        case 2:
          // Cuts the copy down to its first at bytes. When at is 0 this empties it, which also
          // ends the loop.
          out.resize(at);
          break;
        case 3:
          // Inserts a random byte before an existing one. Because at is below the size, the new
          // byte never lands at the very end.
          out.insert(out.begin() + static_cast<long>(at), static_cast<uint8_t>(rng_()));
          break;
        case 4:
          out.erase(out.begin() + static_cast<long>(at));
          break;
        default:
          // Overwrites up to eight bytes starting at at. It stops at the end of the copy, so a
          // short tail gets fewer random bytes.
          for (size_t k = at; k < out.size() && k < at + 8; ++k)
            out[k] = static_cast<uint8_t>(rng_());
          break;
      }
    }
    return out;
  }

  Bytes Random(size_t max) {
    // The length is rng_() % max, so 0 to max - 1 bytes, and max must not be zero.
    Bytes out(rng_() % max);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng_());
    // About half the non-empty outputs start with 0x30, a DER sequence tag, so more of them get
    // past a decoder's first tag check.
    if (!out.empty() && rng_() % 2) out[0] = 0x30;
    return out;
  }

  // Exposes the same generator, so a test's extra draws stay part of the seeded sequence.
  uint32_t Next() { return static_cast<uint32_t>(rng_()); }

 private:
  static constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x82,
                                             0x84, 0x88, 0xFF, 0x30, 0x31, 0xA0};
  std::mt19937 rng_;
};

// Every accessor over a handle, each answer checked against its contract.
void ReadAllFields(certkit_certificate* cert) {
  using Accessor = int32_t (*)(certkit_certificate*, char*, uint32_t*);
  // Each accessor is first asked only for its size, with a null buffer. 0 and 2 are the only
  // answers this contract allows.
  for (Accessor accessor : {get_cert_serial_number, get_cert_algoritm, get_cert_hash_algoritm,
                            get_cert_owner, get_cert_issuer, get_cert_open_key}) {
    uint32_t size = 0;
    int32_t rc = accessor(cert, nullptr, &size);
    ASSERT_TRUE(rc == 0 || rc == 2);
    // Skips fields that failed, are empty or claim more than 1 MiB, so a corrupted length cannot
    // make the test allocate a huge buffer.
    if (rc != 0 || size == 0 || size > 1 << 20) continue;
    // The buffer is exactly the reported size, so any write past it breaks the guards.
    GuardedBuffer exact(size);
    uint32_t n = size;
    ASSERT_EQ(accessor(cert, exact.text(), &n), 0);
    ASSERT_TRUE(exact.GuardsIntact());
  }
  // The two dates are written into the same 11-byte buffer, and neither may write past it.
  GuardedBuffer date(11);
  ASSERT_EQ(get_cert_valid_begin(cert, date.text()), 0);
  ASSERT_EQ(get_cert_valid_end(cert, date.text()), 0);
  ASSERT_TRUE(date.GuardsIntact());
  ASSERT_NE(get_cert_version(cert), nullptr);
  // The key-usage result is released with the library's own free function.
  free_dll_memory(get_cert_key_usage(cert));
  uint32_t size = 0;
  // Sizing the serialised element must succeed for every handle that init_certificate accepted.
  ASSERT_EQ(export_cert_serialized_data_by_context(cert, nullptr, &size), 0);
}

class FuzzTest : public ::testing::Test {
 protected:
  FuzzTest() {
    CertOptions opts;
    // Extended key usages, an alternative e-mail name and an organisation give the mutated
    // certificate extensions to decode.
    opts.key_usages = {"serverAuth", "1.2.3.4"};
    opts.san_email = "alt@example.com";
    opts.org = "Fuzz Ltd";
    cert_ = std::make_unique<MadeCert>(opts);
  }

  tqx::testing::TestEnvironment env_;
  std::unique_ptr<MadeCert> cert_;
};

TEST_F(FuzzTest, CertificateDecoders) {
  Mutator m(1234);
  for (int round = 0; round < kRounds; ++round) {
    // Every eighth round uses fresh random bytes of up to 599. The others mutate the valid DER
    // certificate.
    Bytes bytes = round % 8 == 0 ? m.Random(600) : m.Mutate(cert_->der());
    auto length = static_cast<uint32_t>(bytes.size());
    certkit_certificate* cert = init_certificate(bytes.data(), length);
    if (cert != nullptr) {
      ReadAllFields(cert);
      done_certificate(cert);
    }
    // A random part number from 0 to 11 for get_cert_parts.
    int32_t part = static_cast<int32_t>(m.Next() % 12);
    int32_t error = -1;
    char* text = get_cert_parts(bytes.data(), length, part, &error);
    ASSERT_NE(text, nullptr);
    // Bytes the handle decoder rejects must still give a non-null empty string from
    // get_cert_parts, along with a non-zero error.
    if (cert == nullptr) {
      ASSERT_STREQ(text, "") << "round " << round;
      ASSERT_NE(error, 0);
    }
    free_dll_memory(text);
    // Nothing is installed in this test, so no input may report that the certificate exists.
    int32_t rc = is_certificate_exist(bytes.data(), length);
    ASSERT_NE(rc, 0);
    if (!bytes.empty()) {
      ASSERT_NE(rc, 1);  // 1 is for a null pointer only
    }
  }
}

TEST_F(FuzzTest, SignedMessages) {
  Install(*cert_);
  uint32_t size = 0;
  const Bytes data = {'d', 'a', 't', 'a'};
  ASSERT_EQ(MakeSign(cert_->data(), cert_->size(), data.data(), 4, nullptr, &size), 0);
  Bytes message(size);
  ASSERT_EQ(MakeSign(cert_->data(), cert_->size(), data.data(), 4, message.data(), &size), 0);
  message.resize(size);
  Mutator m(99);
  for (int round = 0; round < kRounds; ++round) {
    // Either a mutated copy of the real signed message or random bytes of up to 399.
    Bytes bytes = round % 8 == 0 ? m.Random(400) : m.Mutate(message);
    // A 16-byte content buffer is larger than the 4 signed bytes, so a message that verifies fits.
    // The guards catch a mutated message that claims more.
    GuardedBuffer content(16);
    uint32_t n = 16;
    int32_t rc = CheckSign(cert_->data(), cert_->size(), bytes.data(),
                           static_cast<uint32_t>(bytes.size()), content.data(), &n);
    // For a mutated message only success, a buffer too small and a failed check (3) are allowed.
    ASSERT_TRUE(rc == 0 || rc == 2 || rc == 3) << rc;
    ASSERT_TRUE(content.GuardsIntact());
    // A certificate decoded from mutated bytes, as the verifier's side.
    Bytes cert_bytes = m.Mutate(cert_->der());
    rc = CheckSign(cert_bytes.data(), static_cast<uint32_t>(cert_bytes.size()), message.data(),
                   static_cast<uint32_t>(message.size()), nullptr, &n);
    // For a mutated signer certificate, 1 is also allowed, alongside success and a failed check.
    ASSERT_TRUE(rc == 0 || rc == 1 || rc == 3) << rc;
  }
}

TEST_F(FuzzTest, SerialisedElementsAndStoreFiles) {
  Install(*cert_);
  uint32_t size = 0;
  ASSERT_EQ(export_cert_serialized_data(cert_->data(), cert_->size(), nullptr, &size), 0);
  Bytes element(size);
  ASSERT_EQ(export_cert_serialized_data(cert_->data(), cert_->size(), element.data(), &size), 0);
  std::string file = env_.Path("fuzz.store");
  ASSERT_EQ(export_store_certificate(cert_->data(), cert_->size(), file.c_str()), 0);
  Bytes store = ReadBytes(file);

  Mutator m(7);
  const std::set<int32_t> import_codes = {0, 3, 21};
  for (int round = 0; round < kRounds; ++round) {
    Bytes bytes = m.Mutate(element);
    // out is sized to the real certificate, so an element whose mutated length claims a longer one
    // must not overflow it.
    GuardedBuffer out(cert_->size());
    uint32_t n = cert_->size();
    // The return code is ignored here; only the guards are checked.
    get_cert_by_serialized_data(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data(), &n);
    ASSERT_TRUE(out.GuardsIntact());

    // Only every fourth round writes a mutated store file and imports from it.
    if (round % 4 == 0) {
      WriteBytes(file, m.Mutate(store));
      int32_t rc = import_store_certificate(cert_->data(), cert_->size(), file.c_str());
      ASSERT_TRUE(import_codes.count(rc) == 1 || rc < 0) << rc;  // or a service code
      // The personal store stays readable whatever was imported.
      ASSERT_EQ(is_certificate_exist(cert_->data(), cert_->size()), 0);
    }
  }
}

TEST_F(FuzzTest, Base64Text) {
  Mutator m(5);
  for (int round = 0; round < kRounds; ++round) {
    Bytes text = m.Random(64);
    // Rounds up to whole groups of four characters. For example, 5 characters give 2 groups and so
    // 6 output bytes.
    size_t groups = (text.size() + 3) / 4;
    GuardedBuffer out(3 * groups);
    uint32_t n = decode_seq(reinterpret_cast<const char*>(text.data()),
                            static_cast<uint32_t>(text.size()), out.data());
    // decode_seq must return 3 bytes for each started group, whatever the characters are.
    ASSERT_EQ(n, 3 * groups);
    ASSERT_TRUE(out.GuardsIntact());
  }
}

}  // namespace
}  // namespace certkit_test
