/*
 * Checks the data log lines character for character against a fixed moment, then runs the writers
 * against real files inside a TestEnvironment. The writers stamp lines with the current time, so
 * their output is matched by regular expressions rather than exact text. The rotation case grows a
 * file past logs::kRotationLimitBytes before writing. It then expects exactly one file moved into
 * "Logs" and a fresh file holding only the new line.
 */
#include "server/protocol/data_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "server/logs/log_writer.h"
#include "tests/support/test_env.h"

namespace tqx::protocol {
namespace {

using logs::DateValue;
using tqx::testing::ReadFile;

// 9 May 2001, 14:03:22.
const DateValue kMoment = DateValue::FromFields(2001, 5, 9, 14, 3, 22);

// Each field gets a distinct value, so a field written under the wrong label would change the
// expected text.
feed::CDwordTickExt QuoteRecord() {
  feed::CDwordTickExt r;
  r.symbol = "ABCD";
  r.tradePrice = 12345;
  r.tradeVolume = 10;
  r.totalVolume = 1000;
  r.askPrice = 12350;
  r.askSize = 5;
  r.bidPrice = 12340;
  r.bidSize = 7;
  r.openPrice = 12000;
  r.highPrice = 12400;
  r.lowPrice = 11900;
  r.priceBase = 100;
  r.fieldMask = 0xE000;
  return r;
}

TEST(DataLogLineTest, TradeLineCharacterForCharacter) {
  EXPECT_EQ(TradeLogLine(kMoment, "ABCD", 12345, 10, 1000, 12350, 12340, 12000, 12400, 11900, 100),
            "09/05/2001-14:03:22,ABCD : trade-12345; ivol-10; cvol -1000; ask -12350; "
            "bid -12340; open -12000; high -12400; low -11900; punkt -100\r\n");
  // A negative value follows its label's dash directly.
  EXPECT_EQ(TradeLogLine(kMoment, "X", -1, -2, -3, -4, -5, -6, -7, -8, INT32_MIN),
            "09/05/2001-14:03:22,X : trade--1; ivol--2; cvol --3; ask --4; bid --5; "
            "open --6; high --7; low --8; punkt --2147483648\r\n");
}

TEST(DataLogLineTest, QuoteLineCharacterForCharacter) {
  feed::CDwordTickExt r = QuoteRecord();
  EXPECT_EQ(QuoteLogLine(kMoment, r),
            "09/05/2001 - 14:03:22   ABCD:Trade 12345 ;Trade volume 10 ;Total volume 1000 "
            ";Ask 12350 ;Ask size 5 ;Bid 12340 ;Bid size 7 ;Open 12000 ;High 12400 "
            ";Low 11900 ;Base 100 ;Mask 57344\r\n");
  r.bidPrice = -5;
  r.fieldMask = -1;
  EXPECT_EQ(QuoteLogLine(kMoment, r),
            "09/05/2001 - 14:03:22   ABCD:Trade 12345 ;Trade volume 10 ;Total volume 1000 "
            ";Ask 12350 ;Ask size 5 ;Bid -5 ;Bid size 7 ;Open 12000 ;High 12400 "
            ";Low 11900 ;Base 100 ;Mask -1\r\n");
}

// The two trade writes must append in order, with each line ending in CRLF.
TEST(DataLogWriterTest, WritersAppendAndRotatePastTheLimit) {
  tqx::testing::TestEnvironment env;
  WriteTradeLog("tolmar_trades.log", "ABCD", 1, 2, 3, 4, 5, 6, 7, 8, 9);
  WriteTradeLog("tolmar_trades.log", "EFGH", 1, 2, 3, 4, 5, 6, 7, 8, 9);
  const std::string trade_line = R"(\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d,)";
  const std::string trades = ReadFile("tolmar_trades.log");
  EXPECT_TRUE(std::regex_match(trades, std::regex(trade_line + "ABCD : trade-1;.*punkt -9\r\n" +
                                                  trade_line + "EFGH : trade-1;.*punkt -9\r\n")))
      << trades;

  // One byte over the limit is the smallest size that still triggers rotation.
  const std::string big(logs::kRotationLimitBytes + 1, 'x');
  tqx::testing::WriteFile("tqx_quote_orders.log", big);
  WriteQuoteLog("tqx_quote_orders.log", QuoteRecord());
  const std::string fresh = ReadFile("tqx_quote_orders.log");
  EXPECT_TRUE(std::regex_match(
      fresh,
      std::regex(R"(\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d   ABCD:Trade 12345 ;.*;Mask 57344\r\n)")))
      << fresh;
  std::vector<std::string> rotated;
  for (const auto& entry : std::filesystem::directory_iterator("Logs")) {
    rotated.push_back(entry.path().filename().string());
  }
  // The environment starts with an empty "Logs", so the only entry must be the rotated file. Its
  // name is eight digits, a blank, six digits, a blank and the log name. Its content must equal
  // the old file byte for byte.
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_TRUE(std::regex_match(rotated[0], std::regex(R"(\d{8} \d{6} tqx_quote_orders\.log)")))
      << rotated[0];
  EXPECT_EQ(ReadFile("Logs/" + rotated[0]), big);
}

}  // namespace
}  // namespace tqx::protocol
