/*
 * Byte-exact and round-trip checks of FeedArchive: string length forms at each boundary, every
 * string form accepted on loading (16-bit characters included), and malformed strings that must
 * fail without consuming or assigning. Further tests cover little-endian numbers and date-times,
 * sticky failure, a store that runs out of room, and null ranges. StoreString and LoadString wrap
 * a one-item archive, so that each case compares hex text or a decoded string.
 */
#include "feed/feed_archive.h"

#include <gtest/gtest.h>

#include <string>

#include "feed/feed_test_util.h"

namespace tqx::feed {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::Hex;
using testing::ToHex;

Bytes StoreString(std::string text) {
  // Sixteen spare bytes cover the largest prefix of seven; trimming to position() keeps only what
  // the string wrote.
  Bytes window(text.size() + 16);
  FeedArchive ar = FeedArchive::ForStoring(window.data(), window.size());
  ar.String(text);
  EXPECT_TRUE(ar.ok());
  window.resize(ar.position());
  return window;
}

// Loads one string from exactly `bytes`.
bool LoadString(const Bytes& bytes, std::string* text, size_t* consumed) {
  // The position is reported even when loading fails, so callers can check that a failed string
  // consumed nothing.
  FeedArchive ar = FeedArchive::ForLoading(bytes.data(), bytes.size());
  ar.String(*text);
  *consumed = ar.position();
  return ar.ok();
}

TEST(FeedArchiveTest, StringLengthFormsAtTheirBoundaries) {
  struct Case {
    size_t length;
    const char* prefix;
  };
  // Each neighbouring pair straddles a change of form. Prefixes are little-endian: 256 is 0x0100,
  // written 00 01, and 100,000 is 0x000186A0, written a0 86 01 00.
  const Case kCases[] = {
      {0, "00"},
      {1, "01"},
      {254, "fe"},
      {255, "ff ff00"},
      {256, "ff 0001"},
      {65533, "ff fdff"},
      {65534, "ff ffff feff0000"},  // 0xFFFE is the 16-bit marker, so the long form takes over
      {65535, "ff ffff ffff0000"},
      {100000, "ff ffff a0860100"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // A distinct last character shows up a copy that stops one short.
    if (c.length > 0) text.back() = 'z';
    Bytes bytes = StoreString(text);
    Bytes prefix = FromHex(c.prefix);
    // The size is checked first, with ASSERT, so the prefix slice below stays inside `bytes`.
    ASSERT_EQ(bytes.size(), prefix.size() + c.length);
    EXPECT_EQ(ToHex(Bytes(bytes.begin(), bytes.begin() + prefix.size())), ToHex(prefix));

    std::string back;
    size_t consumed = 0;
    ASSERT_TRUE(LoadString(bytes, &back, &consumed));
    EXPECT_EQ(consumed, bytes.size());
    EXPECT_EQ(back, text);
  }
}

TEST(FeedArchiveTest, LoadsEveryAcceptedStringForm) {
  struct Case {
    const char* bytes;
    std::string text;
  };
  // Loading is more lenient than storing: a long form for a short length is accepted, and after
  // the marker the length may take any of the three forms, counted in characters. In the surrogate
  // cases the length counts units, so a pair takes two of them.
  const Case kCases[] = {
      {"03 414243", "ABC"},
      {"ff 0300 414243", "ABC"},  // a long form for a short length is still read
      {"ff ffff 03000000 414243", "ABC"},
      {"ff feff 03 4100 4200 4300", "ABC"},  // 16-bit characters
      {"ff feff 00", ""},
      {"ff feff ff 0200 4100 4200", "AB"},  // 16-bit characters, 16-bit length
      {"ff feff ff ffff 01000000 4100", "A"},
      {"ff feff 03 e900 ff00 2c01", "\xe9\xff?"},  // beyond 8 bits: '?'
      {"ff feff 03 3dd8 00de 4100", "?A"},         // a surrogate pair is one character
      {"ff feff 02 3dd8 4100", "?A"},              // a lone surrogate too
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    Bytes bytes = FromHex(c.bytes);
    // Starting from "old" shows that a load replaces the target, even with an empty string.
    std::string text = "old";
    size_t consumed = 0;
    ASSERT_TRUE(LoadString(bytes, &text, &consumed));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(consumed, bytes.size());
  }
}

TEST(FeedArchiveTest, MalformedStringsFailWithoutConsumingOrAssigning) {
  // Each case either runs out inside the prefix or announces more bytes than remain; the last
  // would need 8,589,934,590 bytes for 0xFFFFFFFF characters.
  const char* kCases[] = {
      "",                             // nothing at all
      "05 41424344",                  // one character short
      "ff 01",                        // 16-bit length cut
      "ff 0001 41",                   // 16-bit length past the end
      "ff ffff 0000",                 // 32-bit length cut
      "ff ffff ffffffff 41",          // absurd 32-bit length
      "ff feff",                      // marker without a length
      "ff feff 02 4100",              // 16-bit characters: one short
      "ff feff 01 41",                // half a 16-bit character
      "ff feff ff feff 00",           // a second marker
      "ff feff ff ffff ffffffff 00",  // absurd length in characters
  };
  for (const char* hex : kCases) {
    SCOPED_TRACE(hex);
    std::string text = "old";
    // LoadString writes `consumed` even on failure, so 99 surviving would mean it was never set;
    // the failure must leave position() at zero.
    size_t consumed = 99;
    EXPECT_FALSE(LoadString(FromHex(hex), &text, &consumed));
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(text, "old");
  }
}

TEST(FeedArchiveTest, NumbersAndDateTimesAreLittleEndian) {
  int32_t negative = -2;
  int32_t big = 0x12345678;
  uint16_t word = 0xBEEF;
  uint8_t byte = 0x7F;
  FeedDateTime stamp{FeedDateTime::Status::kNull, 1.5};
  FeedDateTime odd{static_cast<FeedDateTime::Status>(7), -0.75};  // carried, not judged

  Bytes window(64);
  FeedArchive out = FeedArchive::ForStoring(window.data(), window.size());
  EXPECT_TRUE(out.IsStoring());
  out.Int32(negative);
  out.Int32(big);
  out.Word(word);
  out.Byte(byte);
  out.DateTime(stamp);
  out.DateTime(odd);
  ASSERT_TRUE(out.ok());
  window.resize(out.position());
  // Expected bytes: -2 in two's complement is feffffff, 1.5 is the double 0x3FF8000000000000 and
  // -0.75 is 0xBFE8000000000000, each written low byte first after its 32-bit status (kNull is 2).
  EXPECT_EQ(ToHex(window), Hex("feffffff 78563412 efbe 7f"
                               "02000000 000000000000f83f"
                               "07000000 000000000000e8bf"));

  int32_t a = 0, b = 0;
  uint16_t w = 0;
  uint8_t c = 0;
  FeedDateTime s, o;
  FeedArchive in = FeedArchive::ForLoading(window.data(), window.size());
  EXPECT_TRUE(in.IsLoading());
  in.Int32(a);
  in.Int32(b);
  in.Word(w);
  in.Byte(c);
  in.DateTime(s);
  in.DateTime(o);
  ASSERT_TRUE(in.ok());
  // A remaining() of zero shows that the loads consumed exactly the stored bytes.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(a, negative);
  EXPECT_EQ(b, big);
  EXPECT_EQ(w, word);
  EXPECT_EQ(c, byte);
  EXPECT_EQ(s, stamp);
  EXPECT_EQ(o, odd);
}

TEST(FeedArchiveTest, FailureIsStickyAndLeavesLaterItemsAlone) {
  Bytes bytes = FromHex("01 02 03");
  FeedArchive ar = FeedArchive::ForLoading(bytes.data(), bytes.size());
  int32_t value = 42;
  ar.Int32(value);  // needs four bytes, three are there
  EXPECT_FALSE(ar.ok());
  EXPECT_EQ(value, 42);

  uint8_t byte = 9;
  std::string text = "old";
  ar.Byte(byte);  // would fit, but the archive has failed
  ar.String(text);
  EXPECT_FALSE(ar.ok());
  EXPECT_EQ(byte, 9);
  EXPECT_EQ(text, "old");
  // Position stays zero: the failed Int32 did not advance it, and the later items return in
  // Serialize before any cursor is made.
  EXPECT_EQ(ar.position(), 0u);
}

TEST(FeedArchiveTest, StoringItemThatDoesNotFitWritesNothingOfIt) {
  Bytes window(8, 0xCC);
  // The archive sees 6 of the 8 bytes, so the two bytes past its range must also stay 0xCC.
  FeedArchive ar = FeedArchive::ForStoring(window.data(), 6);
  std::string fits = "AB";
  std::string too_long = "CDE";  // 4 bytes with its prefix, 3 left
  ar.String(fits);
  ar.String(too_long);
  EXPECT_FALSE(ar.ok());
  EXPECT_EQ(ar.position(), 3u);
  // Only "AB" and its prefix are written; the three bytes left in range are untouched by the
  // failed string.
  EXPECT_EQ(ToHex(window), Hex("02 4142 cccccccccc"));
}

TEST(FeedArchiveTest, NullRangeFailsEveryItem) {
  int32_t value = 5;
  // The constructor treats a null range as size zero, whatever size is passed, so even a four-byte
  // Int32 fails; the direction stays storing.
  FeedArchive out = FeedArchive::ForStoring(nullptr, 100);
  out.Int32(value);
  EXPECT_TRUE(out.IsStoring());
  EXPECT_FALSE(out.ok());

  std::string text;
  FeedArchive in = FeedArchive::ForLoading(nullptr, 100);
  in.String(text);
  EXPECT_FALSE(in.ok());
}

}  // namespace
}  // namespace tqx::feed
