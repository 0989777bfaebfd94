// Ticks from a host or an outside feed reach every active client as update
// packets, and, with Debug on, the data logs.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "server/protocol/frame_decoder.h"
#include "server/protocol/packets.h"
#include "tests/server/server_fixture.h"
#include "tests/support/child_process.h"

namespace tqx::testing {
namespace {

using protocol::UpdateFrame;

// A charting client that is active at once, reading decoded frames.
class Watcher {
 public:
  ::testing::AssertionResult Join(uint16_t port) {
    // Returns the connect failure as it stands. Read gives back an empty vector on time-out, so a
    // missing reply fails the size check, and so does any reply length other than 172 to this 0140
    // hello.
    if (auto r = client_.Connect(port); !r) return r;
    client_.Send(HelloFrame("WATCHER", "0140"));
    if (client_.Read(172).size() != 172) return ::testing::AssertionFailure() << "no hello reply";
    return ::testing::AssertionSuccess();
  }
  // The next update, skipping status packets; nullopt after `timeout_ms`.
  std::optional<UpdateFrame> NextUpdate(uint32_t timeout_ms = 3000) {
    // Each read gets the full timeout afresh, so while other frames keep arriving the total wait
    // can exceed timeout_ms. Any decoded frame that is not an UpdateFrame is dropped.
    while (true) {
      std::vector<uint8_t> bytes = client_.ReadMessage(timeout_ms);
      // Empty means a time-out, a failed read, or a declared length outside 12 bytes to 1 MiB.
      if (bytes.empty()) return std::nullopt;
      protocol::Frame frame;
      std::string error;
      if (!protocol::DecodeFrame(bytes.data(), bytes.size(), &frame, &error)) {
        // A non-fatal failure carrying the decoder's message; the nullopt then trips the caller's
        // ASSERT_TRUE.
        ADD_FAILURE() << error;
        return std::nullopt;
      }
      if (auto* update = std::get_if<UpdateFrame>(&frame)) return *update;
    }
  }
  bool Silent(uint32_t ms) { return client_.Silent(ms); }

 private:
  QuoteClient client_;
};

class EndToEndTest : public ::testing::Test {
 protected:
  // 600000 ms is ten minutes, so no periodic status shows up during a test and the Silent checks
  // hear only what the ticks cause.
  void SetUp() override { ::setenv("TQX_STATUS_PERIOD_MS", "600000", 1); }
  // Callers end each of their lines with \r\n and call this before host_.Start.
  void Config(const std::string& lines) { WriteFile("ovex.ini", "[Ovex]\r\n" + lines); }

  // The outside feed's channels must exist before the server starts.
  void HoldOutsideChannels() {
    // rfind from position 0 can match only at the start, so the check passes only for a first line
    // beginning with ready.
    ASSERT_TRUE(holder_.Start({BinPath("tqxfeed"), "hold"}));
    std::string line;
    ASSERT_TRUE(holder_.ReadLine(&line));
    ASSERT_EQ(0u, line.rfind("ready", 0)) << line;
  }
  // The CSV goes to stdin, and closing stdin ends the feed's input. All output is read before
  // Wait, so it is shown if the exit status is not 0.
  void Send(uint32_t thread, const std::string& kind, const std::string& csv) {
    ChildProcess feed;
    ASSERT_TRUE(feed.Start({BinPath("tqxfeed"), "send", "--thread", std::to_string(thread),
                            "--kind", kind}));
    feed.WriteStdin(csv);
    feed.CloseStdin();
    std::string out = feed.ReadAll();
    ASSERT_EQ(0, feed.Wait()) << out;
  }

  // Members are destroyed in reverse order, so watcher_ goes first and env_ last.
  TestEnvironment env_;
  ChildProcess holder_;  // declared before host_: outlives the server
  HostThunk host_;
  Watcher watcher_;
};

// With base 100, 12.5 becomes 1250, 12.25 becomes 1225 and 13 becomes 1300. Mask 64 marks a trade;
// the NOTRADE row's mask 1 must produce nothing.
TEST_F(EndToEndTest, TextTickGoesOutOnTheCommonBase) {
  HoldOutsideChannels();
  uint32_t server = host_.Start();
  ASSERT_NE(0u, server);
  ASSERT_TRUE(watcher_.Join(env_.port()));
  Send(server, "text",
       "symbol,tradeText,lowText,highText,openText,tradeVolumeText,totalVolumeText,fieldMask,"
       "year,month,day,hour,minute,second\n"
       "ABC,12.5,12.25,13,12,7,700,64,2001,5,9,14,3,22\n"
       "LOW,12,11.75,13,12,5,500,64,2001,5,9,14,3,23\n"
       "NOTRADE,12,11,13,12,5,500,1,2001,5,9,14,3,24\n");
  std::optional<UpdateFrame> u = watcher_.NextUpdate();
  ASSERT_TRUE(u);
  EXPECT_EQ("ABC", u->symbol);
  EXPECT_EQ(1250, u->last);
  EXPECT_EQ(1225, u->low);
  EXPECT_EQ(1300, u->high);
  EXPECT_EQ(1200, u->open);
  EXPECT_EQ(100, u->base.value_or(0));
  EXPECT_EQ(7, u->trade_volume);
  EXPECT_EQ(protocol::kTradeUpdateCode, u->packet_code);
  // UpdateTime lists the CSV's time fields in reverse: second, minute, hour, day, month, year.
  EXPECT_EQ((protocol::UpdateTime{22, 3, 14, 9, 5, 2001}), u->time);
  u = watcher_.NextUpdate();
  ASSERT_TRUE(u);
  EXPECT_EQ("LOW", u->symbol);  // the low price alone brings two decimals
  EXPECT_EQ(1200, u->last);
  EXPECT_EQ(1175, u->low);
  EXPECT_EQ(100, u->base.value_or(0));
  EXPECT_TRUE(watcher_.Silent(300));  // no trade bit, no update
}

// With ZeroVolumes=0, a zero trade volume goes out as 1. Debug=1 writes both ticks to
// tolmar_trades.log, including the one never sent.
TEST_F(EndToEndTest, HostTicksWithDebugAndZeroVolumes) {
  Config("Debug=1\r\nZeroVolumes=0\r\n");
  ASSERT_NE(0u, host_.Start());
  ASSERT_TRUE(watcher_.Join(env_.port()));
  ASSERT_EQ(1, host_.Tick("ABC", 1250, 0x40, /*trade_volume=*/0, /*low=*/-5));
  std::optional<UpdateFrame> u = watcher_.NextUpdate();
  ASSERT_TRUE(u);
  EXPECT_EQ(1, u->trade_volume);  // a zero volume goes out as 1
  EXPECT_EQ(-5, u->low);
  // Net change is trade minus open: 1250 - 1200 = 50.
  EXPECT_EQ(1250 - 1200, u->net_change);
  ASSERT_EQ(1, host_.Tick("NOT", 999, 0x01));  // no trade bit: not sent, but logged
  EXPECT_TRUE(watcher_.Silent(300));
  std::vector<std::string> lines = SplitLines(ReadFile("tolmar_trades.log"));
  ASSERT_EQ(2u, lines.size());
  // The stamp, then the line character for character.
  EXPECT_EQ(",ABC : trade-1250; ivol-1; cvol -1000; ask -0; bid -0; open -1200; high -1300; "
            "low --5; punkt -100\r",
            lines[0].substr(19));
  // This tick kept Tick's defaults, so it logs ivol-10 and low -1100. Each expected line keeps its
  // trailing \r.
  EXPECT_EQ(",NOT : trade-999; ivol-10; cvol -1000; ask -0; bid -0; open -1200; high -1300; "
            "low -1100; punkt -100\r",
            lines[1].substr(19));
  // The error log records the connection under the hello's name.
  std::string err = ReadFile("tolmar.err");
  EXPECT_NE(std::string::npos, err.find("Connected client - WATCHER"));
}

// With ZeroVolumes=1 the zero volume passes unchanged. Without Debug, the trades log must read
// back empty.
TEST_F(EndToEndTest, ZeroVolumesOnPassesAZeroOn) {
  Config("ZeroVolumes=1\r\n");
  ASSERT_NE(0u, host_.Start());
  ASSERT_TRUE(watcher_.Join(env_.port()));
  ASSERT_EQ(1, host_.Tick("ABC", 1250, 0x40, 0));
  std::optional<UpdateFrame> u = watcher_.NextUpdate();
  ASSERT_TRUE(u);
  EXPECT_EQ(0, u->trade_volume);
  EXPECT_EQ(std::string(), ReadFile("tolmar_trades.log"));  // Debug is off
}

// Mask 57344 (0xE000) gives ORD an order update and then a trade update. UPD's mask 32768 (0x8000)
// gives one trade-coded update.
TEST_F(EndToEndTest, ExtendedTicksMakeOrderAndTradeUpdatesAndFillTheQuoteLogs) {
  Config("Debug=1\r\n");
  HoldOutsideChannels();
  uint32_t server = host_.Start();
  ASSERT_NE(0u, server);
  ASSERT_TRUE(watcher_.Join(env_.port()));
  Send(server, "dwordext",
       "symbol,tradePrice,askPrice,bidPrice,openPrice,quoteValue8,askSize,bidSize,priceBase,"
       "fieldMask,year,month,day,hour,minute,second\n"
       "ORD,1250,1260,1240,1200,0,5,7,100,57344,2001,5,9,14,3,22\n"
       "UPD,0,0,0,1200,7,0,0,100,32768,2001,5,9,14,3,23\n");
  std::optional<UpdateFrame> order = watcher_.NextUpdate();
  std::optional<UpdateFrame> trade = watcher_.NextUpdate();
  std::optional<UpdateFrame> update = watcher_.NextUpdate();
  ASSERT_TRUE(order && trade && update);
  EXPECT_EQ(protocol::kOrderUpdateCode, order->packet_code);
  EXPECT_EQ(protocol::kTradeUpdateCode, trade->packet_code);
  EXPECT_EQ(0xE000, order->flag_word);
  EXPECT_EQ(1200, order->third_price);  // quoteValue8 0: the open price
  EXPECT_EQ(7, order->extra_value2);    // bid size
  EXPECT_EQ("UPD", update->symbol);
  EXPECT_EQ(protocol::kTradeUpdateCode, update->packet_code);
  EXPECT_EQ(7, update->third_price);    // quoteValue8 7
  // Exactly three updates; nothing else follows within 200 ms.
  EXPECT_TRUE(watcher_.Silent(200));
  // ORD's line goes to the orders and trades logs, and UPD's line only to the updates log.
  std::string orders = ReadFile("tqx_quote_orders.log");
  EXPECT_NE(std::string::npos,
            orders.find("   ORD:Trade 1250 ;Trade volume 0 ;Total volume 0 ;Ask 1260 ;Ask size 5 "
                        ";Bid 1240 ;Bid size 7 ;Open 1200 ;High 0 ;Low 0 ;Base 100 ;Mask 57344\r\n"))
      << orders;
  EXPECT_NE(std::string::npos, ReadFile("tqx_quote_trades.log").find("ORD:Trade 1250"));
  std::string updates = ReadFile("tqx_quote_updates.log");
  EXPECT_NE(std::string::npos, updates.find("UPD:Trade 0"));
  EXPECT_EQ(std::string::npos, updates.find("ORD"));
}

// Tick returns 1 on acceptance. A refused tick is retried with the same price, so the client must
// still see every price from 1 to 5000 in order.
TEST_F(EndToEndTest, EveryAcceptedTickArrivesInOrderAtFullSpeed) {
  ASSERT_NE(0u, host_.Start());
  ASSERT_TRUE(watcher_.Join(env_.port()));
  const int kTicks = 5000;  // several channels' worth, faster than any drain
  int refused = 0;
  for (int i = 0; i < kTicks; ++i) {
    while (host_.Tick("ABC", i + 1) != 1) {  // a trade price of 0 is never sent
      ASSERT_EQ(TQX_FEED_WRITE_FAILED, host_.last_code);  // full for a moment, nothing else
      ++refused;
    }
  }
  for (int i = 0; i < kTicks; ++i) {
    std::optional<UpdateFrame> u = watcher_.NextUpdate();
    ASSERT_TRUE(u) << "tick " << i << " of " << kTicks << " never came (" << refused
                   << " refusals on the way)";
    ASSERT_EQ(i + 1, u->last);
  }
}

TEST_F(EndToEndTest, HostProcessToClient) {
  // Three processes' worth of road: tqxhost loads the thunk, the server
  // thread runs inside it, the client is this test.
  ChildProcess host;
  ASSERT_TRUE(host.Start({BinPath("tqxhost"), "--linger", "30", "--quiet", "-"}));
  std::string line;
  // The CSV is sent only after the host's first line, beginning "server thread ", has been read.
  ASSERT_TRUE(host.ReadLine(&line));
  ASSERT_EQ(0u, line.rfind("server thread ", 0)) << line;
  ASSERT_TRUE(watcher_.Join(env_.port()));
  // The quoted symbol keeps its comma and arrives as A,B; mask 64 marks 4321 as a trade.
  host.WriteStdin("symbol,tradePrice,priceBase,fieldMask\n\"A,B\",4321,100,64\n");
  host.CloseStdin();
  std::optional<UpdateFrame> u = watcher_.NextUpdate();
  ASSERT_TRUE(u);
  EXPECT_EQ("A,B", u->symbol);
  EXPECT_EQ(4321, u->last);
  // After SIGTERM the host must still exit with status 0.
  host.Kill(SIGTERM);
  EXPECT_EQ(0, host.Wait());
}

}  // namespace
}  // namespace tqx::testing
