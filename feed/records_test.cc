/*
 * Checks the four feed records' Serialize against exact wire bytes, their defaults, round trips,
 * truncated input and too-small store windows. Encode and Decode from the test utilities carry a
 * record to bytes and back, and Hex, Repeat and ToHex put expected and actual bytes in one
 * comparable form. Each Sample function fills one record type, and the Sample<Record>
 * specialisations let the typed tests run the same checks over all four types. Expected byte
 * strings carry a comment per group naming the fields, so a mismatch points at the item that
 * moved.
 */
#include "feed/records.h"

#include <gtest/gtest.h>

#include <string>

#include "feed/feed_test_util.h"

namespace tqx::feed {
namespace {

using testing::Bytes;
using testing::Decode;
using testing::Encode;
using testing::Hex;
using testing::Repeat;
using testing::ToHex;

// Sample records give every field a value of its own, numbered in wire order
// where that reads well, so that a swapped pair of items shows in the bytes.

CDwordTick SampleDwordTick() {
  // Fields are set in wire order; lowPrice is negative so the test also shows two's complement
  // little-endian storage (feffffff), and the three-letter symbol makes the record three bytes
  // longer than the default.
  CDwordTick t;
  t.openPrice = 1;
  t.tradeVolume = 2;
  t.spare1 = 3;
  t.totalVolume = 4;
  t.fieldMask = 0x40;
  t.symbol = "ABC";
  t.tradePrice = 6;
  t.lowPrice = -2;
  t.highPrice = 8;
  t.askPrice = 9;
  t.bidPrice = 10;
  t.spare2 = 11;
  t.spare3 = 12;
  t.year = 2024;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  t.priceBase = 100;
  return t;
}

// Single letters in wire order make each text item encode as 01 followed by 61, 62 and so on, so
// any reordering breaks the ascending run.
CTextTick SampleTextTick() {
  CTextTick t;
  t.openText = "a";
  t.tradeVolumeText = "b";
  t.extraText1 = "c";
  t.totalVolumeText = "d";
  t.fieldMask = 0x40;
  t.symbol = "MSFT";
  t.tradeText = "e";
  t.lowText = "f";
  t.highText = "g";
  t.askText = "h";
  t.bidText = "i";
  t.extraText2 = "j";
  t.extraText3 = "k";
  t.year = 2024;
  t.month = 1;
  t.day = 2;
  t.hour = 3;
  t.minute = 4;
  t.second = 5;
  return t;
}

// Assigned in wire order: extra4 and extra5 come before the date, extra2, extra3 and
// extraPriceText after it, which differs from declaration order.
CTextTickExt SampleTextTickExt() {
  CTextTickExt t;
  t.openText = "a";
  t.tradeVolumeText = "b";
  t.extraText1 = "c";
  t.totalVolumeText = "d";
  t.fieldMask = 0x41;
  t.symbol = "IBM";
  t.tradeText = "e";
  t.lowText = "f";
  t.highText = "g";
  t.askText = "h";
  t.bidText = "i";
  t.extraText4 = "l";
  t.extraText5 = "m";
  t.year = 2024;
  t.month = 1;
  t.day = 2;
  t.hour = 3;
  t.minute = 4;
  t.second = 5;
  t.extraText2 = "j";
  t.extraText3 = "k";
  t.extraPriceText = "1.25";
  return t;
}

// Assigned in wire order, which ends with the stamps and head values even though they are declared
// first; the two stamps get different statuses so a swapped pair shows in their status integers.
CDwordTickExt SampleDwordTickExt() {
  CDwordTickExt t;
  t.symbol = "EURUSD";
  t.tradePrice = 1;
  t.askPrice = 2;
  t.bidPrice = 3;
  t.openPrice = 4;
  t.highPrice = 5;
  t.lowPrice = 6;
  t.quoteValue7 = 7;
  t.quoteValue8 = 8;
  t.quoteValue9 = 9;
  t.tradeVolume = 10;
  t.totalVolume = 11;
  t.quoteValue12 = 12;
  t.askSize = 13;
  t.bidSize = 14;
  t.priceBase = 15;
  t.quoteValue16 = 16;
  t.quoteValue17 = 17;
  t.quoteValue18 = 18;
  t.quoteValue19 = 19;
  t.quoteValue20 = 20;
  t.flagByte = 0xA5;
  t.stampB = {FeedDateTime::Status::kNull, 1.5};
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 13;
  t.minute = 14;
  t.second = 15;
  t.text1 = "p";
  t.text2 = "q";
  t.text3 = "r";
  t.text4 = "s";
  t.fieldMask = 0x60;
  t.tailValue = -1;
  t.stampA = {FeedDateTime::Status::kInvalid, 45000.25};
  t.headValue5 = 0x51;
  t.headValue6 = 0x61;
  t.headValue1 = 0x11;
  t.headValue2 = 0x21;
  t.headValue3 = 0x31;
  t.headValue4 = 0x41;
  return t;
}

TEST(CDwordTickTest, DefaultRecordIsMarkersAroundZeros) {
  CDwordTick tick;
  Bytes bytes = Encode(tick);
  // 85 bytes: 4 for the start marker (length byte plus "GGG"), 5 integers of 4, 1 zero length byte
  // for the empty symbol, 14 integers of 4, and 4 for the end marker.
  EXPECT_EQ(bytes.size(), 85u);
  EXPECT_EQ(ToHex(bytes),
            Hex("03 474747" + Repeat("00000000", 5) + "00" + Repeat("00000000", 14) + "03 484848"));
}

TEST(CDwordTickTest, ItemsInWireOrder) {
  Bytes bytes = Encode(SampleDwordTick());
  // 88 is the default 85 plus the three symbol bytes; the length byte is already counted.
  EXPECT_EQ(bytes.size(), 88u);
  EXPECT_EQ(ToHex(bytes),
            Hex("03 474747"                            // startMarker
                "01000000 02000000 03000000 04000000"  // open, tradeVol, spare1, totalVol
                "40000000"                             // fieldMask
                "03 414243"                            // symbol
                "06000000 feffffff 08000000"           // trade, low, high
                "09000000 0a000000 0b000000 0c000000"  // ask, bid, spare2, spare3
                "e8070000 0c000000 1f000000"           // year, month, day
                "17000000 3b000000 3a000000"           // hour, minute, second
                "64000000"                             // priceBase
                "03 484848"));                         // endMarker
}

TEST(CTextTickTest, ItemsInWireOrder) {
  // CTextTick has no markers: it begins directly with the length-prefixed texts.
  EXPECT_EQ(ToHex(Encode(SampleTextTick())),
            Hex("01 61  01 62  01 63  01 64"         // open, tradeVolume, extra1, totalVolume
                "40000000"                           // fieldMask
                "04 4d534654"                        // symbol
                "01 65  01 66  01 67  01 68  01 69"  // trade, low, high, ask, bid
                "01 6a  01 6b"                       // extra2, extra3
                "e8070000 01000000 02000000 03000000 04000000 05000000"));
}

TEST(CTextTickExtTest, ItemsInWireOrder) {
  EXPECT_EQ(ToHex(Encode(SampleTextTickExt())),
            Hex("01 61  01 62  01 63  01 64"         // open, tradeVolume, extra1, totalVolume
                "41000000"                           // fieldMask
                "03 49424d"                          // symbol
                "01 65  01 66  01 67  01 68  01 69"  // trade, low, high, ask, bid
                "01 6c  01 6d"                       // extra4, extra5
                "e8070000 01000000 02000000 03000000 04000000 05000000"
                "01 6a  01 6b"    // extra2, extra3
                "04 312e3235"));  // extraPriceText
}

TEST(CDwordTickExtTest, ItemsInWireOrder) {
  // Shows the mixed item sizes: one byte for flagByte, 16-bit words for the date parts, and each
  // FeedDateTime as a 4-byte status (kNull gives 02000000, kInvalid 01000000) followed by an
  // 8-byte double.
  EXPECT_EQ(ToHex(Encode(SampleDwordTickExt())),
            Hex("06 455552555344"                               // symbol
                "01000000 02000000 03000000"                    // trade, ask, bid
                "04000000 05000000 06000000"                    // open, high, low
                "07000000 08000000 09000000"                    // quoteValue7 to 9
                "0a000000 0b000000 0c000000"                    // tradeVol, totalVol, qv12
                "0d000000 0e000000 0f000000"                    // askSize, bidSize, priceBase
                "10000000 11000000 12000000 13000000 14000000"  // quoteValue16 to 20
                "a5"                                            // flagByte
                "02000000 000000000000f83f"                     // stampB
                "e807 0200 1d00 0d00 0e00 0f00"                 // year to second, words
                "01 70  01 71  01 72  01 73"                    // text1 to text4
                "60000000 ffffffff"                             // fieldMask, tailValue
                "01000000 0000000008f9e540"                     // stampA
                "51000000 61000000"                             // headValue5, 6
                "11000000 21000000 31000000 41000000"));        // headValue1 to 4
}

TEST(RecordDefaultsTest, MatchTheDocumentedDefaults) {
  CDwordTick tick;
  EXPECT_EQ(tick.startMarker, "GGG");
  EXPECT_EQ(tick.endMarker, "HHH");
  EXPECT_EQ(tick.symbol, "");
  EXPECT_EQ(tick.priceBase, 0);

  CDwordTickExt ext;
  // A default FeedDateTime has status kValid and value 0.0.
  EXPECT_EQ(ext.stampA, (FeedDateTime{FeedDateTime::Status::kValid, 0.0}));
  EXPECT_EQ(ext.stampB, (FeedDateTime{FeedDateTime::Status::kValid, 0.0}));
  EXPECT_EQ(ext.flagByte, 0);
  EXPECT_EQ(ext.year, 0);

  // Text records are empty strings and zeros throughout: their encodings are
  // nothing but zero length bytes and zero integers.
  EXPECT_EQ(ToHex(Encode(CTextTick{})),
            Hex(Repeat("00", 4) + "00000000" + Repeat("00", 8) + Repeat("00000000", 6)));
  // 43 bytes: the CTextTick layout of 40 plus one zero length byte each for extraPriceText,
  // extraText4 and extraText5.
  EXPECT_EQ(Encode(CTextTickExt{}).size(), 4u + 4 + 8 + 24 + 3);
}

template <typename Record>
Record Sample();
template <>
CDwordTick Sample() {
  return SampleDwordTick();
}
template <>
CTextTick Sample() {
  return SampleTextTick();
}
template <>
CTextTickExt Sample() {
  return SampleTextTickExt();
}
template <>
CDwordTickExt Sample() {
  return SampleDwordTickExt();
}

template <typename Record>
class RecordTest : public ::testing::Test {};
using RecordTypes = ::testing::Types<CDwordTick, CTextTick, CTextTickExt, CDwordTickExt>;
TYPED_TEST_SUITE(RecordTest, RecordTypes);

TYPED_TEST(RecordTest, RoundTripOverwritesEveryFieldAndCopiesKeepThem) {
  const TypeParam sample = Sample<TypeParam>();
  Bytes bytes = Encode(sample);
  ASSERT_FALSE(bytes.empty());

  TypeParam fresh;
  size_t consumed = 0;
  // Decode reports how many bytes it read; equal to the whole size means the load used every
  // stored byte and nothing more.
  ASSERT_TRUE(Decode(bytes, &fresh, &consumed));
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(fresh, sample);

  // A decoding target that still holds another record keeps nothing of it.
  TypeParam reused = sample;
  // Loading a default record's bytes into a filled target must clear every field, which shows a
  // load overwrites rather than merges.
  ASSERT_TRUE(Decode(Encode(TypeParam{}), &reused));
  EXPECT_EQ(reused, TypeParam{});

  TypeParam copied(fresh);
  TypeParam assigned;
  assigned = copied;
  EXPECT_EQ(copied, sample);
  EXPECT_EQ(assigned, sample);
  // A copy must also encode to the same bytes, not just compare equal.
  EXPECT_EQ(Encode(assigned), bytes);
}

TYPED_TEST(RecordTest, EveryTruncationFailsInsideTheBytes) {
  Bytes whole = Encode(Sample<TypeParam>());
  // Every proper prefix, from empty up to one byte short, must fail; consumed staying at or below
  // the cut shows the loader never reads past the bytes it was given.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Bytes part(whole.begin(), whole.begin() + cut);
    TypeParam record;
    size_t consumed = 0;
    EXPECT_FALSE(Decode(part, &record, &consumed)) << "cut at " << cut;
    EXPECT_LE(consumed, cut);
  }
}

TYPED_TEST(RecordTest, EncoderRefusesARecordThatOverrunsItsWindow) {
  const TypeParam sample = Sample<TypeParam>();
  const size_t need = Encode(sample).size();
  constexpr uint8_t kGuard = 0xCC;

  // Windows of 0, 1, half and one byte short of the need; the buffer has 16 guard bytes past the
  // need so writes beyond the window are caught.
  for (size_t window : {size_t{0}, size_t{1}, need / 2, need - 1}) {
    Bytes buffer(need + 16, kGuard);
    TypeParam record = sample;
    FeedArchive ar = FeedArchive::ForStoring(buffer.data(), window);
    EXPECT_FALSE(record.Serialize(ar)) << "window " << window;
    EXPECT_LE(ar.position(), window);
    // Every byte from the window onward must still hold the guard, so a failed store never writes
    // past the stated size.
    for (size_t i = window; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " past a window of " << window;
    }
  }

  // A window of exactly the needed size must succeed and end with the position at its end.
  Bytes exact(need);
  TypeParam record = sample;
  FeedArchive ar = FeedArchive::ForStoring(exact.data(), exact.size());
  EXPECT_TRUE(record.Serialize(ar));
  EXPECT_EQ(ar.position(), need);
}

TEST(CDwordTickTest, MarkersAreTakenAsTheyCome) {
  // The markers are not checked on load: any text, even empty, is stored and read back unchanged.
  CDwordTick odd = SampleDwordTick();
  odd.startMarker = "XY";
  odd.endMarker = "";
  CDwordTick back;
  ASSERT_TRUE(Decode(Encode(odd), &back));
  EXPECT_EQ(back.startMarker, "XY");
  EXPECT_EQ(back.endMarker, "");
  EXPECT_EQ(back, odd);
}

TEST(CDwordTickTest, SymbolLengthFormsSetTheRecordSize) {
  struct Case {
    size_t length;
    size_t size;
    const char* prefix;
  };
  // Up to 254 characters the length is one byte; from 255 it is ff followed by a 16-bit
  // little-endian length, e.g. 1001 gives ff e903 and 85 + 2 + 1001 = 1088 bytes.
  for (const Case& c :
       {Case{0, 85, "00"}, Case{3, 88, "03"}, Case{7, 92, "07"}, Case{254, 339, "fe"},
        Case{255, 342, "ff ff00"}, Case{1001, 1088, "ff e903"}}) {
    CDwordTick tick;
    tick.symbol.assign(c.length, 'S');
    Bytes bytes = Encode(tick);
    EXPECT_EQ(bytes.size(), c.size) << c.length;
    // The symbol's prefix follows the start marker and five integers.
    Bytes prefix(bytes.begin() + 24, bytes.begin() + 24 + testing::FromHex(c.prefix).size());
    EXPECT_EQ(ToHex(prefix), Hex(c.prefix)) << c.length;
  }
}

TEST(CDwordTickTest, SymbolInSixteenBitFormDecodesToEightBitText) {
  // The symbol here starts ff, then feff, then a count of 03 two-byte characters; the decoder
  // narrows each to one byte, and the consumed count shows the following integers and end marker
  // are still read in place.
  Bytes bytes = testing::FromHex("03 474747" + Repeat("00000000", 5) +
                                 "ff feff 03 4100 4200 e900" +  // "AB\u00e9" in 16-bit characters
                                 Repeat("00000000", 14) + "03 484848");
  CDwordTick tick;
  size_t consumed = 0;
  ASSERT_TRUE(Decode(bytes, &tick, &consumed));
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(tick.symbol, "AB\xe9");
  EXPECT_EQ(tick.endMarker, "HHH");
}

TEST(CDwordTickExtTest, BatchDecodesBackToBackInOrder) {
  CDwordTickExt first = SampleDwordTickExt();
  CDwordTickExt second;
  // The 300-character symbol takes the long length form, so the archive's position must advance
  // correctly past a record of a different size.
  second.symbol = std::string(300, 'L');  // a long prefix between two short ones
  second.stampA = {FeedDateTime::Status::kNull, -0.75};
  CDwordTickExt third = first;
  third.text4 = "last";

  Bytes batch;
  for (const CDwordTickExt& r : {first, second, third}) {
    Bytes one = Encode(r);
    batch.insert(batch.end(), one.begin(), one.end());
  }

  FeedArchive ar = FeedArchive::ForLoading(batch.data(), batch.size());
  CDwordTickExt target;
  std::vector<CDwordTickExt> decoded;
  while (ar.remaining() > 0 && target.Serialize(ar)) decoded.push_back(target);
  ASSERT_TRUE(ar.ok());
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[0], first);
  EXPECT_EQ(decoded[1], second);
  EXPECT_EQ(decoded[2], third);
}

}  // namespace
}  // namespace tqx::feed
