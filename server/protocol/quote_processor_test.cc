/*
 * Tests ScaleToBase and CQuoteProcessor. The fixture's broadcast patches byte 12 and keeps a copy
 * of every packet, and Sent() decodes those copies back into update frames. Log files are checked
 * by name in the current directory, and DebugOffWritesNoFileAtAll expects that directory to
 * contain no files at all. Each test builds its processor through Processor(); sent_ is cleared
 * only by the tests themselves, so checks that follow several calls in one test count every packet
 * sent since the last clear.
 */
#include "server/protocol/quote_processor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/protocol/frame_decoder.h"
#include "tests/support/test_env.h"

namespace tqx::protocol {
namespace {

using tqx::testing::ReadFile;

// All records share this time, which decodes as UpdateTime{22, 3, 14, 9, 5, 2001}: second first
// and year last.
template <typename Record>
void SetTime(Record& r) {
  r.year = 2001;
  r.month = 5;
  r.day = 9;
  r.hour = 14;
  r.minute = 3;
  r.second = 22;
}

// Texts left empty parse to {0, 1}, so they add no base and scale to 0.
feed::CTextTick TextTick(std::string trade, std::string bid = "", std::string ask = "") {
  feed::CTextTick t;
  t.symbol = "ABC";
  t.fieldMask = kTradeBit;
  t.tradeText = std::move(trade);
  t.bidText = std::move(bid);
  t.askText = std::move(ask);
  t.tradeVolumeText = "10";
  t.totalVolumeText = "1000";
  SetTime(t);
  return t;
}

// Prices are in base 100, so trade 12345 is 123.45.
feed::CDwordTick DwordTick(int32_t mask, int32_t trade_volume = 10) {
  feed::CDwordTick t;
  t.symbol = "XYZ";
  t.fieldMask = mask;
  t.tradePrice = 12345;
  t.bidPrice = 12340;
  t.askPrice = 12350;
  t.highPrice = 12400;
  t.lowPrice = 11900;
  t.openPrice = 12000;
  t.priceBase = 100;
  t.tradeVolume = trade_volume;
  t.totalVolume = 1000;
  SetTime(t);
  return t;
}

// quoteValue12, bidSize and askSize are 21, 22 and 23, so they can be recognised among the extra
// values on the wire.
feed::CDwordTickExt ExtTick(int32_t mask) {
  feed::CDwordTickExt t;
  t.symbol = "QRS";
  t.fieldMask = mask;
  t.tradePrice = 12345;
  t.askPrice = 12350;
  t.bidPrice = 12340;
  t.openPrice = 12000;
  t.highPrice = 12400;
  t.lowPrice = 11900;
  t.tradeVolume = 10;
  t.totalVolume = 1000;
  t.quoteValue12 = 21;
  t.bidSize = 22;
  t.askSize = 23;
  t.priceBase = 100;
  SetTime(t);
  return t;
}

class QuoteProcessorTest : public ::testing::Test {
 protected:
  // Replaces any earlier processor. The callback stores 3 before copying, so recipient_stamp 3
  // shows that copies are taken after the patch.
  CQuoteProcessor& Processor(bool zero_volumes, bool debug) {
    processor_ = std::make_unique<CQuoteProcessor>(
        [this](uint8_t* packet, uint32_t length) {
          packet[12] = 3;  // as the broadcast stamps each recipient's counter
          sent_.emplace_back(packet, packet + length);
        },
        zero_volumes, debug);
    return *processor_;
  }

  // Every packet sent so far, decoded; a packet that does not decode fails the test.
  std::vector<UpdateFrame> Sent() {
    std::vector<UpdateFrame> updates;
    for (const auto& bytes : sent_) {
      Frame frame;
      std::string error;
      // A packet that fails to decode fails the test; frames decoded as any other kind are left
      // out of the result.
      EXPECT_TRUE(DecodeFrame(bytes.data(), bytes.size(), &frame, &error)) << error;
      if (auto* update = std::get_if<UpdateFrame>(&frame)) updates.push_back(*update);
    }
    return updates;
  }

  bool Exists(const char* name) { return std::filesystem::exists(name); }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  tqx::testing::TestEnvironment env_;
  std::unique_ptr<CQuoteProcessor> processor_;
  std::vector<std::vector<uint8_t>> sent_;
};

TEST(ScaleToBaseTest, ScalesToTheCommonBase) {
  struct Case {
    PriceValue price;
    int32_t common;
    int32_t expected;
  };
  // The INT32_MIN case works because 2^31 × 100000 is a multiple of 2^32, so the result wraps to
  // 0. The case {3233, 32} to 100 goes 323300 + 16 = 323316, divided by 32 gives 10103.
  for (const Case& c : std::vector<Case>{
           {{125, 10}, 100, 1250},
           {{13, 1}, 100, 1300},
           {{-125, 10}, 1000, -12500},
           {{30000, 1}, 100000, static_cast<int32_t>(3000000000u)},  // wraps in 32 bits
           {{INT32_MIN, 1}, 100000, 0},
           // 32nds beside decimals keep their worth, to the nearest unit.
           {{1015, 10}, 32, 3248},  // 101.5
           {{-1015, 10}, 32, -3248},
           {{3233, 32}, 100, 10103},  // 101 1/32 = 101.03125
           {{3248, 32}, 32, 3248},
       }) {
    EXPECT_EQ(ScaleToBase(c.price, c.common), c.expected)
        << c.price.value << "/" << c.price.base << " to " << c.common;
  }
}

TEST_F(QuoteProcessorTest, TextPricesGoOutAtTheLargestBaseOfAll) {
  struct Case {
    const char* name;
    feed::CTextTick tick;
    int32_t base, trade, bid, ask, low;
  };
  feed::CTextTick low_only = TextTick("12", "12", "13");
  low_only.lowText = "11.75";
  feed::CTextTick bond = TextTick("101t16", "101.5", "101t17");
  // "three bases": bases 10, 100 and 1 give 100. "a low price alone": only the low text has two
  // decimals, yet it sets base 100. "bond": 101t16 is 3248/32, 101.5 rounds to 3248, and 101t17 is
  // 101 × 32 + 17 = 3249.
  std::vector<Case> cases = {
      {"three bases", TextTick("12.5", "12.25", "13"), 100, 1250, 1225, 1300, 0},
      {"a low price alone", low_only, 100, 1200, 1200, 1300, 1175},
      {"32nds beside a decimal", bond, 32, 3248, 3248, 3249, 0},
  };
  CQuoteProcessor& processor = Processor(false, false);
  for (const Case& c : cases) processor.ProcessTextTick(c.tick);

  const std::vector<UpdateFrame> sent = Sent();
  ASSERT_EQ(sent.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const UpdateFrame& u = sent[i];
    EXPECT_EQ(u.base, cases[i].base);
    EXPECT_EQ(u.base_code_again, u.base_code);
    EXPECT_EQ(u.last, cases[i].trade);
    EXPECT_EQ(u.bid, cases[i].bid);
    EXPECT_EQ(u.ask, cases[i].ask);
    EXPECT_EQ(u.low, cases[i].low);
    EXPECT_EQ(u.packet_code, kTradeUpdateCode);
    // A text trade update carries 0xFFB0, not the record's mask of 0x40.
    EXPECT_EQ(u.flag_word, 0xFFB0);
    EXPECT_EQ(u.symbol, "ABC");
    EXPECT_EQ(u.recipient_stamp, 3u);
    EXPECT_EQ(u.trade_volume, 10);
    EXPECT_EQ(u.total_volume, 1000);
    EXPECT_EQ(u.time, (UpdateTime{22, 3, 14, 9, 5, 2001}));
  }
}

TEST_F(QuoteProcessorTest, TextTicksWithoutATradeAreNeitherSentNorLogged) {
  CQuoteProcessor& processor = Processor(false, true);
  feed::CTextTick no_bit = TextTick("12.5");
  // Every low 16-bit mask bit except 0x40 is set, so the trade bit alone decides.
  no_bit.fieldMask = 0xFFBF;
  processor.ProcessTextTick(no_bit);
  // "0.00" scales to 0, so no packet is sent. Since no packet is sent, the trade log is not
  // written either.
  processor.ProcessTextTick(TextTick("0.00"));
  feed::CTextTickExt ext;
  ext.tradeText = "0";
  ext.fieldMask = kTradeBit;
  processor.ProcessTextTickExt(ext);
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(Exists("tolmar_trades.log"));
}

TEST_F(QuoteProcessorTest, TextTickExtCarriesItsExtraPriceAndValues) {
  feed::CTextTickExt t;
  t.symbol = "EXT";
  t.fieldMask = kTradeBit;
  t.tradeText = "12.5";
  // Three decimals raise the common base to 1000, so the trade of 12.5 goes out as 12500.
  t.extraPriceText = "12.345";  // its base counts too
  t.extraText1 = "1";
  t.extraText2 = "2";
  t.extraText3 = "3";
  SetTime(t);
  Processor(false, false).ProcessTextTickExt(t);
  const std::vector<UpdateFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].base, 1000);
  EXPECT_EQ(sent[0].last, 12500);
  EXPECT_EQ(sent[0].third_price, 12345);
  // The second and third extra values change places on the wire.
  EXPECT_EQ(sent[0].extra_value1, 1);
  EXPECT_EQ(sent[0].extra_value2, 3);
  EXPECT_EQ(sent[0].extra_value3, 2);
  // The trade volume text is empty, which parses to 0, and with ZeroVolumes off it goes out as 1.
  EXPECT_EQ(sent[0].trade_volume, 1);
}

TEST_F(QuoteProcessorTest, DwordTicksAreLoggedWhetherSentOrNot) {
  CQuoteProcessor& processor = Processor(false, true);
  // A mask of 0 sends nothing but still logs, so three log lines are expected against one packet.
  processor.ProcessDwordTick(DwordTick(0));
  EXPECT_TRUE(sent_.empty());
  processor.ProcessDwordTick(DwordTick(kTradeBit));
  feed::CDwordTick no_price = DwordTick(kTradeBit);
  no_price.tradePrice = 0;
  processor.ProcessDwordTick(no_price);

  const std::vector<UpdateFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].last, 12345);
  EXPECT_EQ(sent[0].base, 100);
  EXPECT_EQ(sent[0].third_price, 12000);
  // 345 is 12345 - 12000: the trade price minus the open price, which also goes out as
  // third_price.
  EXPECT_EQ(sent[0].net_change, 345);

  const std::string stamp = R"(\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d,)";
  const std::string rest =
      "; ivol-10; cvol -1000; ask -12350; bid -12340; open -12000; "
      "high -12400; low -11900; punkt -100\r\n";
  const std::string log = ReadFile("tolmar_trades.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(stamp + "XYZ : trade-12345" + rest + stamp + "XYZ : trade-12345" + rest +
                      stamp + "XYZ : trade-0" + rest)))
      << log;
}

TEST_F(QuoteProcessorTest, ZeroVolumesSwitch) {
  struct Case {
    bool zero_volumes;
    int32_t sent_volume;
    const char* logged;
  };
  for (const Case& c : {Case{false, 1, "ivol-1;"}, Case{true, 0, "ivol-0;"}}) {
    SCOPED_TRACE(c.zero_volumes);
    sent_.clear();
    std::filesystem::remove("tolmar_trades.log");
    CQuoteProcessor& processor = Processor(c.zero_volumes, true);
    processor.ProcessDwordTick(DwordTick(kTradeBit, 0));
    feed::CTextTick text = TextTick("12.5");
    text.tradeVolumeText = "0";
    processor.ProcessTextTick(text);

    const std::vector<UpdateFrame> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].trade_volume, c.sent_volume);
    EXPECT_EQ(sent[1].trade_volume, c.sent_volume);
    const std::string log = ReadFile("tolmar_trades.log");
    // Requires exactly two lines, and each of them must hold the expected volume.
    EXPECT_EQ(std::regex_match(log, std::regex(std::string("(.*") + c.logged + ".*\r\n){2}")), true)
        << log;
  }
  // Extended ticks keep their volumes whatever the switch says.
  sent_.clear();
  feed::CDwordTickExt ext = ExtTick(kTradeQuoteBit);
  ext.tradeVolume = 0;
  // Built with debug off, so no log is written.
  Processor(false, false).ProcessDwordTickExt(ext);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].trade_volume, 0);
}

TEST_F(QuoteProcessorTest, ExtTickWithAskAndTradeGivesAnOrderThenATrade) {
  // 0xE000 is the ask, bid and trade-quote bits together.
  feed::CDwordTickExt tick = ExtTick(0xE000);
  Processor(false, true).ProcessDwordTickExt(tick);

  const std::vector<UpdateFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].packet_code, kOrderUpdateCode);
  EXPECT_EQ(sent[1].packet_code, kTradeUpdateCode);
  for (const UpdateFrame& u : sent) {
    EXPECT_EQ(u.flag_word, 0xE000);
    EXPECT_EQ(u.third_price, 12000) << "quoteValue8 0 leaves the open price";
    EXPECT_EQ(u.extra_value1, 21);
    EXPECT_EQ(u.extra_value2, 22);
    EXPECT_EQ(u.extra_value3, 23);
  }
  const std::string line =
      R"(\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d   QRS:Trade 12345 ;Trade volume 10 ;Total volume 1000 )"
      R"(;Ask 12350 ;Ask size 23 ;Bid 12340 ;Bid size 22 ;Open 12000 ;High 12400 )"
      R"(;Low 11900 ;Base 100 ;Mask 57344)"
      "\r\n";
  EXPECT_TRUE(std::regex_match(ReadFile("tqx_quote_orders.log"), std::regex(line)));
  EXPECT_TRUE(std::regex_match(ReadFile("tqx_quote_trades.log"), std::regex(line)));
  EXPECT_FALSE(Exists("tqx_quote_updates.log"));

  sent_.clear();
  tick.quoteValue8 = 7;
  // A non-zero quoteValue8 replaces the open price in third_price.
  tick.fieldMask = 0x4000;  // a bid alone
  Processor(false, false).ProcessDwordTickExt(tick);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].packet_code, kOrderUpdateCode);
  EXPECT_EQ(Sent()[0].third_price, 7);
}

TEST_F(QuoteProcessorTest, ExtTicksFailingBothTestsGoToTheUpdatesLog) {
  struct Case {
    int32_t mask;
    int32_t trade, ask, bid;
    size_t updates;  // sent through the update test
  };
  CQuoteProcessor& processor = Processor(false, true);
  // For extended ticks, 0x40 is not one of the bits tested. Three non-zero masks give three lines
  // in the updates log.
  for (const Case& c : std::vector<Case>{
           {0x8000, 0, 5, 5, 1},         // the trade-quote bit without a trade price
           {0x2000 | 0x40, 5, 0, 5, 1},  // the ask bit without an ask
           {0x4000, 5, 5, 0, 1},         // the bid bit without a bid
           {0, 5, 5, 5, 0},              // nothing at all
       }) {
    SCOPED_TRACE(c.mask);
    sent_.clear();
    feed::CDwordTickExt tick = ExtTick(c.mask);
    tick.tradePrice = c.trade;
    tick.askPrice = c.ask;
    tick.bidPrice = c.bid;
    processor.ProcessDwordTickExt(tick);
    const std::vector<UpdateFrame> sent = Sent();
    ASSERT_EQ(sent.size(), c.updates);
    if (c.updates) {
      EXPECT_EQ(sent[0].packet_code, kTradeUpdateCode);
      EXPECT_EQ(sent[0].flag_word, static_cast<uint16_t>(c.mask));
    }
  }
  EXPECT_EQ(tqx::testing::SplitLines(ReadFile("tqx_quote_updates.log")).size(), 3u);
  EXPECT_FALSE(Exists("tqx_quote_orders.log"));
  EXPECT_FALSE(Exists("tqx_quote_trades.log"));
}

TEST_F(QuoteProcessorTest, DebugOffWritesNoFileAtAll) {
  CQuoteProcessor& processor = Processor(false, false);
  processor.ProcessTextTick(TextTick("1.5e2", "101t16", "12.5"));
  processor.ProcessDwordTick(DwordTick(kTradeBit));
  processor.ProcessDwordTick(DwordTick(0));
  feed::CTextTickExt ext;
  ext.fieldMask = kTradeBit;
  ext.tradeText = "1e1";
  processor.ProcessTextTickExt(ext);
  processor.ProcessDwordTickExt(ExtTick(0xE000));
  processor.ProcessDwordTickExt(ExtTick(0x8000));
  // The six packets are: the text tick 1, the DWORD tick with the trade bit 1, the DWORD tick with
  // mask 0 none, the "1e1" extended text tick 1, 0xE000 2, and 0x8000 with a trade price 1.
  EXPECT_EQ(sent_.size(), 6u);
  // The message, and with it Files()[0], is evaluated only on failure, which happens only when at
  // least one file exists.
  EXPECT_TRUE(Files().empty()) << Files()[0];
}

TEST_F(QuoteProcessorTest, ARecordWhoseSymbolDoesNotFitIsSkippedWithOneEntry) {
  CQuoteProcessor& processor = Processor(false, true);
  feed::CDwordTickExt ext = ExtTick(0xE000);
  // Too long by one character; the 70000-character symbol below is a second skipped record, making
  // two entries.
  ext.symbol.assign(1002, 'L');
  processor.ProcessDwordTickExt(ext);
  feed::CTextTick text = TextTick("1.5e2");
  text.symbol.assign(70000, 'L');
  processor.ProcessTextTick(text);
  EXPECT_TRUE(sent_.empty());

  const std::vector<std::string> entries = tqx::testing::SplitLines(ReadFile("tolmar.err"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      entries[0], std::regex(R"(\d\d/\d\d/\d{4} : \d\d:\d\d:\d\d - Record skipped: .*\r)")))
      << entries[0];
  EXPECT_FALSE(Exists("tqx_quote_orders.log"));
  // Parsing "1.5e2" with debug on would have written a trace.
  EXPECT_FALSE(Exists("tolmar.log")) << "a skipped record's prices are not even read";

  // Exactly at the limit, so it is sent as an order update and a trade update.
  ext.symbol.assign(1001, 'S');
  processor.ProcessDwordTickExt(ext);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[0].symbol, ext.symbol);
}

TEST_F(QuoteProcessorTest, RecordTimeFieldsAreReadAsUnsigned16Bits) {
  CQuoteProcessor& processor = Processor(false, false);
  feed::CDwordTick tick = DwordTick(kTradeBit);
  // Only the low 16 bits are read, so this year decodes as 2001.
  tick.year = 65536 + 2001;
  processor.ProcessDwordTick(tick);
  tick.month = -1;  // 65535: no such month
  processor.ProcessDwordTick(tick);
  const std::vector<UpdateFrame> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].time, (UpdateTime{22, 3, 14, 9, 5, 2001}));
  // A month of 65535 is out of range, and the time decodes with every field set to all ones.
  EXPECT_EQ(sent[1].time, (UpdateTime{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF}));
}

}  // namespace
}  // namespace tqx::protocol
