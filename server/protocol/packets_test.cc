/*
 * Checks the outgoing packet layouts byte for byte. Each expected layout is built with the Bytes
 * helper at fixed offsets and compared with the templates from BuildTemplates, with the hello
 * echo, with StampTime, with the base-code table and with the UpdatePacket builders. Fields that
 * hold the current time are checked only against a window taken around the write. Offsets in the
 * update tests are relative to S, the length of the symbol, because every field after the symbol
 * moves with it.
 */
#include "server/protocol/packets.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/protocol/protocol_test_util.h"

namespace tqx::protocol {
namespace {

using logs::DateValue;
using testing::Bytes;
using testing::Le16;
using testing::Le32;
using testing::SameBytes;

// Written without its terminator, these 32 characters fill offsets 20 to 51 of a hello. The word
// that follows is at 52, which is where MakeHelloEcho stamps the time.
constexpr char kBanner[] = "Tolmar: 4.1 (Build 79) 09/16/98 ";

// 9 May 2001, 14:03:22, which is 989417002 seconds after 1970 on the same clock.
const DateValue kMoment = DateValue::FromFields(2001, 5, 9, 14, 3, 22);
// Expected at offset 16 of every update header, because each build here passes kMoment as its
// second time.
constexpr uint32_t kMomentSeconds = 989417002;

// A time stamp written "now" lies between the seconds before and after the write.
::testing::AssertionResult StampedNow(uint32_t stamp, uint32_t before) {
  // Read after the write, so any stamp taken between `before` and this read passes, even one that
  // crosses a second boundary.
  const auto after = static_cast<uint32_t>(DateValue::Now().ToEpochSeconds());
  if (stamp >= before && stamp <= after) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << stamp << " not in [" << before << ", " << after << "]";
}

uint32_t NowSeconds() { return static_cast<uint32_t>(DateValue::Now().ToEpochSeconds()); }

class TemplatesTest : public ::testing::Test {
 protected:
  // Rebuilt for every test, so a test that stamps a template cannot change what a later test sees.
  void SetUp() override { BuildTemplates(t_); }
  Templates t_;
};

TEST_F(TemplatesTest, LongHelloReply) {
  Bytes expected;
  // The word at 16 is the total length (468). The banner follows at 20, and the word at 52 is
  // fixed in this template.
  expected.Text("DBCQSHdr0300").U32(0).U32(468).Text(kBanner).U32(0x373AB53C);
  expected.At(56).U32(0).U32(4).U32(2).U32(0);
  expected.At(72).Padded("Local", 50).Padded("Local", 50).Padded("127.0.0.1", 32);
  expected.At(204).U32(37).U32(0).Padded("7E40C93A", 50);
  // 262 + 2 + 204 = 468, so the zero run ends exactly at the template's size.
  expected.At(262).U16(828).Zero(204).At(468);
  EXPECT_TRUE(SameBytes(expected.bytes(), t_.long_hello, sizeof t_.long_hello));
}

TEST_F(TemplatesTest, StatusPacket) {
  Bytes expected;
  // The word at 24 is the total length minus 20 in every packet here: 94 and 74, 592 and 572, 170
  // and 150.
  expected.Hex("CD AB 00 00 00 00 00 00").U32(94).U32(0).U32(0).Hex("55 55 00 00");
  expected.U32(74).U32(1).U16(7).U16(62);
  expected.At(36).U16(15).U16(1).Cstr("MESSAGE_STATUS");
  expected.At(55).U16(15).U16(1).U16(9).Cstr("Status. ");
  // 70 + 3 + 1 + 2 + 2 + 2 + 14 = 94, the status packet's size.
  expected.At(70).Zero(3).U8(0xF8).U16(0).U16(2).Text("CA").Zero(14).At(94);
  EXPECT_TRUE(SameBytes(expected.bytes(), t_.status, sizeof t_.status));
}

TEST_F(TemplatesTest, OptionListPacket) {
  // Entry lengths as the option table gives them, not derived from the texts.
  const std::vector<std::pair<uint16_t, std::string>> options = {
      {31, "NEWS,Dow Jones News Alerts"},
      {31, "EQ,Metastock Authorization"},
      {24, "MKPR,Market Profile"},
      {12, "FI,File"},
      {38, "INTL,International / Full Capture"},
      {22, "DLYD,Delayed - US"},
      {27, "IPOT,Reserved for IOPT"},
      {21, "ATIC,Amex Ticker"},
      {25, "ENSN,Ensign Software"},
      {34, ",Reserved for Europe Exchange"},
      {34, ",Reserved for Europe Exchange"},
      {28, ",Reserved for MEX Stock"},
      {38, ",Reserved for MEX Stock - Delayed"},
      {13, ",Old LAN"},
      {13, ",Old LAN"},
      {13, ",Old LAN"},
      {13, ",Old LAN"},
      {13, ",Old LAN"},
      {25, "PCFC,PC Full Capture"},
      {23, ",Reserved for TICK"},
      {23, ",Reserved for HIST"},
  };
  Bytes expected;
  expected.Hex("CD AB 00 00 00 00 00 00").U32(592).U32(1).U32(0).Hex("55 55 00 00");
  expected.U32(572).U32(1).U16(101).U16(560);
  expected.At(36).U16(0).U16(1).U16(1).U16(1).U16(9).U16(0);
  // The 13-character command name takes 14 bytes with its terminator, so it ends at 71.
  expected.At(48).U8(0x5A).U16(13).U16(2).U32(22).Cstr("TOLCOMMAND_OP");
  // The word at 79 is the size of the entry block plus 4. The word at 81 is the entry count (21).
  expected.At(71).Hex("5A 00 03 00 01 02 00 00").U16(505).U16(21);
  size_t entries = 0;
  for (const auto& [length, text] : options) {
    // Each length counts its own four header bytes, the text and its terminator ("FI,File": 4 + 7
    // + 1 = 12), so the entries follow each other without gaps.
    expected.U16(length).U16(1).Cstr(text);
    entries += length;
  }
  // The entries start at 83, so 501 bytes end them at 584, where the trailing two words begin.
  EXPECT_EQ(entries, 501u);
  EXPECT_EQ(Le16(t_.option_list + 79), entries + 4);
  // 584 + 8 = 592, the option list's size.
  expected.At(584).U32(0).U32(8).At(592);
  EXPECT_TRUE(SameBytes(expected.bytes(), t_.option_list, sizeof t_.option_list));
}

TEST_F(TemplatesTest, HelloEchoKeepsTheClientsBytesAndSays172) {
  Bytes expected;
  // The echo template is only the first 72 bytes. Its stamp word at 52 is 0 until it is copied
  // into a client's hello.
  expected.Text("DBCQSHdr0140").U32(0).U32(172).Text(kBanner).U32(0);
  expected.At(56).U32(0).U32(4).U32(2).U32(0).At(72);
  EXPECT_TRUE(SameBytes(expected.bytes(), t_.hello_echo, sizeof t_.hello_echo));

  std::vector<uint8_t> hello(200);
  // Each byte holds its own index, so a byte that was overwritten or left alone shows at once.
  for (size_t i = 0; i < hello.size(); ++i) hello[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> original = hello;
  const uint32_t before = NowSeconds();
  MakeHelloEcho(t_, hello.data());

  EXPECT_EQ(std::string(hello.begin(), hello.begin() + 12), "DBCQSHdr0140");
  EXPECT_EQ(Le32(hello.data() + 16), 172u);
  EXPECT_TRUE(StampedNow(Le32(hello.data() + 52), before));
  // Only the first 72 bytes of the client's buffer are replaced; the rest of its hello must stay
  // as received.
  EXPECT_TRUE(std::equal(hello.begin() + 72, hello.end(), original.begin() + 72));
  EXPECT_EQ(Le32(t_.hello_echo + 52), 0u) << "the template itself is not stamped";
}

TEST_F(TemplatesTest, StampTimeWritesTheFourBytesAfterSixteen) {
  const std::vector<uint8_t> before_bytes(t_.status, t_.status + sizeof t_.status);
  const uint32_t before = NowSeconds();
  // Only offsets 16 to 19 may change; the loop checks every other byte of the status packet.
  StampTime(t_.status);
  EXPECT_TRUE(StampedNow(Le32(t_.status + 16), before));
  for (size_t i = 0; i < sizeof t_.status; ++i) {
    if (i < 16 || i >= 20) {
      EXPECT_EQ(t_.status[i], before_bytes[i]) << "offset " << i;
    }
  }
}

TEST(BaseCodeTest, EveryBaseOfTheTableAndNoOther) {
  const std::vector<std::pair<int32_t, uint8_t>> table = {
      {1, 101},  {2, 102},   {4, 103},    {8, 104},     {10, 105},     {16, 106},  {32, 107},
      {64, 108}, {100, 109}, {1000, 110}, {10000, 111}, {100000, 112}, {128, 113}, {256, 114}};
  // Both directions are checked, so each of the 14 pairs must map back to itself. 128 and 256 take
  // codes 113 and 114, after 100000.
  for (const auto& [base, code] : table) {
    EXPECT_EQ(BaseCode(base), code) << base;
    EXPECT_EQ(BaseForCode(code), base) << int{code};
  }
  // Any base outside the table, and any code outside 101 to 114, gives a false value.
  for (int32_t base : {0, 3, -100, 1000000, 512}) EXPECT_FALSE(BaseCode(base)) << base;
  for (uint8_t code : {0, 100, 115, 255}) EXPECT_FALSE(BaseForCode(code)) << int{code};
}

// A trade update's values, distinct so that a value in the wrong slot shows.
struct Values {
  // Last minus open is 345, the net change expected at S+81.
  int32_t last = 12345, bid = 12340, ask = 12350, high = 12400, low = 11900, open = 12000;
  int32_t trade_volume = 10, total_volume = 1000, base = 100;
};

class UpdatePacketTest : public ::testing::Test {
 protected:
  // `when` fills both date fields, at S+128 and S+162. The second time is always kMoment.
  bool Trade(std::string_view symbol, const Values& v = {}, const DateValue& when = kMoment) {
    return packet_.BuildTradeUpdate(when, kMoment, symbol, v.last, v.bid, v.ask, v.high, v.low,
                                    v.open, v.trade_volume, v.total_volume, v.base);
  }
  // The byte at S + `offset` of the last update.
  const uint8_t* At(size_t offset) const { return packet_.data() + symbol_size_ + offset; }

  UpdatePacket packet_;
  // Must equal the length of the symbol last built, or At reads the wrong field.
  size_t symbol_size_ = 1;
};

TEST_F(UpdatePacketTest, OneCharacterSymbolByteForByte) {
  ASSERT_TRUE(Trade("A"));
  Bytes expected;
  expected.Hex("CD AB 00 00 00 00 00 00").U32(170).U32(0).U32(kMomentSeconds).Hex("55 55 00 00");
  // The symbol starts at 40, so S+40 is always its terminator.
  expected.U32(150).U32(1).U16(1).U16(146).U16(2).U16(1).At(40).Cstr("A");
  expected.At(42).Hex("FE 1F B0 FF 00 00 10 3F");
  expected.At(50).U32(12345).U32(12340).U32(12350).U32(12400).U32(11900);
  // Open appears three times, at S+69, S+73 and S+77. The net change at S+81 is 345.
  expected.U32(12000).U32(12000).U32(12000).U32(345).U32(0).U32(10).U32(1000);
  expected.U32(0).U32(0).U32(0).Zero(16);
  // 'm' is the code for base 100, written at both S+125 and S+126. Seconds, minutes, hours, day,
  // month and the two-byte year of kMoment follow from S+128.
  expected.At(126).Text("mmB").U8(22).U8(3).U8(14).U8(9).U8(5).U16(2001);
  // The two bytes at S+141 hold the update code, here the one for a trade.
  expected.At(136).Hex("00 00 20 20 20 20 46 60 00 70 40 01").Zero(15);
  expected.At(163).U8(22).U8(3).U8(14).U8(9).U8(5).U16(2001).At(170);
  // Every update is 169 bytes plus the symbol's length: 1 + 169 = 170.
  EXPECT_EQ(packet_.length(), 170u);
  EXPECT_TRUE(SameBytes(expected.bytes(), packet_.data(), packet_.length()));
}

TEST_F(UpdatePacketTest, BuildersDifferInCodeThirdPriceExtrasAndMask) {
  struct Case {
    const char* name;
    std::function<bool(UpdatePacket&)> build;
    const char* code;   // at S+141, big-endian
    int32_t third;      // at S+77
    int32_t extras[3];  // at S+97, S+101, S+105
    const char* flags;  // at S+43
  };
  const Values v;
  const std::vector<Case> cases = {
      {"trade",
       [&](UpdatePacket& p) {
         return p.BuildTradeUpdate(kMoment, kMoment, "A", v.last, v.bid, v.ask, v.high, v.low,
                                   v.open, v.trade_volume, v.total_volume, v.base);
       },
       "46 60",
       v.open,
       {0, 0, 0},
       "B0 FF"},
      {"ext trade, extra price 0",
       [&](UpdatePacket& p) {
         return p.BuildExtTradeUpdate(kMoment, kMoment, "A", v.last, v.bid, v.ask, v.high, v.low,
                                      v.open, v.trade_volume, v.total_volume, v.base, 0, 1, 2, 3);
       },
       "46 60",
       v.open,
       {1, 2, 3},
       "B0 FF"},
      {"ext trade, extra price 7",
       [&](UpdatePacket& p) {
         return p.BuildExtTradeUpdate(kMoment, kMoment, "A", v.last, v.bid, v.ask, v.high, v.low,
                                      v.open, v.trade_volume, v.total_volume, v.base, 7, 1, 2, 3);
       },
       "46 60",
       7,
       {1, 2, 3},
       "B0 FF"},
      {"order quote, mask 0x2000, extra price 0",
       [&](UpdatePacket& p) {
         return p.BuildQuoteUpdate(kOrderUpdateCode, kMoment, kMoment, "A", v.last, v.bid, v.ask,
                                   v.high, v.low, v.open, v.trade_volume, v.total_volume, v.base, 0,
                                   4, 5, 6, 0x2000);
       },
       "47 78",
       v.open,
       {4, 5, 6},
       "00 20"},
      {"trade quote, mask 0x1E000 keeps its low 16 bits, extra price 7",
       [&](UpdatePacket& p) {
         // Only the mask's low 16 bits are written, little-endian: 0x1E000 gives E0 00 and appears
         // as "00 E0".
         return p.BuildQuoteUpdate(kTradeUpdateCode, kMoment, kMoment, "A", v.last, v.bid, v.ask,
                                   v.high, v.low, v.open, v.trade_volume, v.total_volume, v.base, 7,
                                   4, 5, 6, 0x1E000);
       },
       "46 60",
       7,
       {4, 5, 6},
       "00 E0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdatePacket packet;
    ASSERT_TRUE(c.build(packet));
    // With the one-character symbol "A", tail + n is S+n.
    const uint8_t* tail = packet.data() + 1;
    EXPECT_TRUE(SameBytes(Bytes().Hex(c.code).bytes(), tail + 141, 2));
    EXPECT_EQ(static_cast<int32_t>(Le32(tail + 77)), c.third);
    EXPECT_EQ(static_cast<int32_t>(Le32(tail + 73)), v.open);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(static_cast<int32_t>(Le32(tail + 97 + 4 * i)), c.extras[i]);
    EXPECT_TRUE(
        SameBytes(Bytes().Hex("FE 1F").Hex(c.flags).Hex("00 00 10 3F").bytes(), tail + 41, 8));
  }
}

// A base missing from the table writes no code, so S+125 and S+126 keep whatever the reused buffer
// held. That is 0 when fresh, and 'm' after a base-100 build.
TEST_F(UpdatePacketTest, BaseOutsideTheTableKeepsWhatTheBufferHeld) {
  Values v;
  v.base = 3;
  ASSERT_TRUE(Trade("A", v));
  EXPECT_EQ(At(125)[0], 0) << "a fresh buffer holds 0 there";
  EXPECT_EQ(At(126)[0], 0);
  EXPECT_EQ(At(127)[0], 'B');

  v.base = 100;
  ASSERT_TRUE(Trade("A", v));
  EXPECT_EQ(At(125)[0], 'm');
  v.base = 3;
  ASSERT_TRUE(Trade("A", v));
  EXPECT_EQ(At(125)[0], 'm');
  EXPECT_EQ(At(126)[0], 'm');
}

// Net change is last minus open in 32 bits. 5 - 7 = -2 reads as 0xFFFFFFFE, and INT32_MIN - 1
// wraps to 0x7FFFFFFF.
TEST_F(UpdatePacketTest, NetChangeWrapsIn32Bits) {
  Values v;
  v.last = 5;
  v.open = 7;
  ASSERT_TRUE(Trade("A", v));
  EXPECT_EQ(Le32(At(81)), 0xFFFFFFFEu);

  v.last = INT32_MIN;
  v.open = 1;
  ASSERT_TRUE(Trade("A", v));
  EXPECT_EQ(Le32(At(81)), 0x7FFFFFFFu);
}

TEST_F(UpdatePacketTest, RecordDateWithoutFieldsGivesAllOnes) {
  // A date without fields fills both seven-byte date fields with 0xFF, so the year at S+133 reads
  // 0xFFFF.
  ASSERT_TRUE(Trade("A", {}, DateValue(0.0, logs::DateStatus::kInvalid)));
  EXPECT_TRUE(SameBytes(Bytes().Fill(7, 0xFF).bytes(), At(128), 7));
  EXPECT_TRUE(SameBytes(Bytes().Fill(7, 0xFF).bytes(), At(162), 7));
  EXPECT_EQ(Le16(At(133)), 0xFFFF);
}

TEST_F(UpdatePacketTest, SymbolsUpToTheThunksLimitFitLongerOnesAreRefused) {
  // Set before the build so At follows the 1001-character symbol.
  symbol_size_ = 1001;
  ASSERT_TRUE(Trade(std::string(1001, 'S')));
  EXPECT_EQ(packet_.length(), 1001u + 169u);
  // The header's length word at 8 agrees with length(): 1001 + 169 = 1170.
  EXPECT_EQ(Le32(packet_.data() + 8), 1170u);
  EXPECT_EQ(At(40)[0], 0);
  EXPECT_EQ(Le16(At(167)), 2001);

  const std::vector<uint8_t> before(packet_.data(), packet_.data() + kUpdateBufferSize);
  // A refused symbol must leave every byte of the buffer and the previous length untouched.
  EXPECT_FALSE(Trade(std::string(1002, 'L')));
  EXPECT_FALSE(packet_.BuildQuoteUpdate(kOrderUpdateCode, kMoment, kMoment, std::string(5000, 'L'),
                                        1, 1, 1, 1, 1, 1, 1, 1, 100, 0, 0, 0, 0, 0x2000));
  EXPECT_EQ(packet_.length(), 1170u);
  EXPECT_TRUE(SameBytes(before, packet_.data(), kUpdateBufferSize)) << "nothing built";
}

}  // namespace
}  // namespace tqx::protocol
