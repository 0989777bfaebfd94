// Decoding bytes that nobody vouches for: random buffers, buffers rich in
// length prefixes, and damaged encodings of real records. Whatever comes, the
// decoder stays inside the buffer (the sanitizer build checks every read) and
// ends. Seeds are fixed so that a failure repeats.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "feed/channel_format.h"
#include "feed/feed_test_util.h"
#include "feed/records.h"

namespace tqx::feed {
namespace {

using testing::Bytes;
using testing::Encode;

// Decodes records from an exact-size heap copy until one fails or the bytes
// run out; returns how many were whole.
template <typename Record>
int DecodeAll(const Bytes& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  FeedArchive ar = FeedArchive::ForLoading(exact.get(), bytes.size());
  Record record;
  int whole = 0;
  size_t last = 0;
  while (ar.remaining() > 0 && record.Serialize(ar)) {
    EXPECT_GT(ar.position(), last);
    last = ar.position();
    ++whole;
  }
  EXPECT_LE(ar.position(), bytes.size());
  return whole;
}

template <typename Record>
Bytes ValidBatch() {
  Record a, b, c;
  a.symbol = "SYM";
  b.symbol = std::string(300, 'L');  // a 16-bit length prefix in the middle
  c.fieldMask = 0x40;
  Bytes batch;
  for (const Record& r : {a, b, c}) {
    Bytes one = Encode(r);
    batch.insert(batch.end(), one.begin(), one.end());
  }
  return batch;
}

template <typename Record>
class DecodeFuzzTest : public ::testing::Test {};
using RecordTypes = ::testing::Types<CDwordTick, CTextTick, CTextTickExt, CDwordTickExt>;
TYPED_TEST_SUITE(DecodeFuzzTest, RecordTypes);

TYPED_TEST(DecodeFuzzTest, RandomBytes) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(0, 512);
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes(length(rng));
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
    DecodeAll<TypeParam>(bytes);
  }
  // A few channel-sized ones, as a reader meets a scribbled mapping.
  for (int i = 0; i < 8; ++i) {
    Bytes bytes(kRecordAreaSize);
    for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
    DecodeAll<TypeParam>(bytes);
  }
}

TYPED_TEST(DecodeFuzzTest, BytesRichInLengthPrefixes) {
  // Bytes that open and steer the long and 16-bit string forms.
  const uint8_t kAlphabet[] = {0x00, 0x01, 0x03, 0xFD, 0xFE, 0xFF, 0xFF, 0xFF};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 1);
  std::uniform_int_distribution<size_t> length(0, 512);
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes(length(rng));
    for (auto& b : bytes) b = kAlphabet[pick(rng)];
    DecodeAll<TypeParam>(bytes);
  }
}

TYPED_TEST(DecodeFuzzTest, DamagedRecords) {
  const Bytes valid = ValidBatch<TypeParam>();
  ASSERT_EQ(DecodeAll<TypeParam>(valid), 3);

  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> where(0, valid.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> hits(1, 4);
  for (int i = 0; i < 3000; ++i) {
    Bytes bytes = valid;
    for (int h = hits(rng); h > 0; --h) {
      // Half the hits make a byte 0xFF, which turns a length into a long form.
      bytes[where(rng)] = (i % 2) ? 0xFF : static_cast<uint8_t>(byte(rng));
    }
    if (i % 3 == 0) bytes.resize(where(rng));
    DecodeAll<TypeParam>(bytes);
  }
}

}  // namespace
}  // namespace tqx::feed
