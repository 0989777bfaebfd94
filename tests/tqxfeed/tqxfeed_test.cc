// tqxfeed in its own processes, read back through the server's channel
// readers. The test's thread stands in for the server thread: it has a
// message queue that collects the notification codes, and it reads the
// channels.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "server/channel/feed_channel_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx {
namespace {

using feed::CDwordTickExt;
using feed::CTextTick;
using feed::CTextTickExt;
using feed::FeedDateTime;
using server::BatchArray;
using server::CFeedChannelReader;
using testing::ChildProcess;

// One tqxfeed run: exit status and merged output.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TqxfeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop_.status().ok());
    // loop_ is this thread's queue; the handler records each code tqxfeed posts, for
    // ExpectNotifications to check.
    loop_.SetHandler(platform::RegisterMessage(feed::kNotificationMessageName),
                     [this](platform::WParam code, platform::LParam) { codes_.push_back(code); });
  }

  static void StartHold(ChildProcess& hold) {
    ASSERT_TRUE(hold.Start({testing::BinPath("tqxfeed"), "hold"}));
    std::string line;
    ASSERT_TRUE(hold.ReadLine(&line));
    // rfind at position 0 checks that the line starts with "ready", so both channels exist once
    // StartHold returns.
    ASSERT_EQ(0u, line.rfind("ready", 0)) << line;
  }

  // Starts `tqxfeed send` aimed at this thread, its standard error merged
  // into its output.
  void StartSend(ChildProcess& child, const std::string& kind, std::vector<std::string> more) {
    // The shell runs with $0 set to tqxfeed and "$@" to the rest; exec replaces it, so pid,
    // signals and status are tqxfeed's own, and 2>&1 merges standard error into the pipe.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",       "exec \"$0\" \"$@\" 2>&1",         testing::BinPath("tqxfeed"),
        "send",    "--thread", std::to_string(loop_.thread_id()), "--kind",
        kind};
    argv.insert(argv.end(), more.begin(), more.end());
    ASSERT_TRUE(child.Start(argv));
  }

  Outcome Send(const std::string& kind, const std::string& csv,
               std::vector<std::string> more = {}) {
    ChildProcess child;
    StartSend(child, kind, std::move(more));
    // All input is written and stdin closed first, so tqxfeed sees end of input; ReadAll returns
    // once it closes its output.
    child.WriteStdin(csv);
    child.CloseStdin();
    Outcome outcome;
    outcome.output = child.ReadAll();
    outcome.status = child.Wait();
    return outcome;
  }

  // Everything waiting in channel `name`, as a reader of the server sees it.
  template <typename Record>
  std::vector<Record> Drain(const char* name) {
    CFeedChannelReader reader;
    EXPECT_EQ(1, reader.Open(name));
    BatchArray<Record> array;
    // failed starts true, so EXPECT_FALSE proves Read cleared it.
    bool failed = true;
    reader.Read(array, &failed);
    EXPECT_FALSE(failed);
    return std::vector<Record>(array.begin(), array.end());
  }

  // Waits until `count` notifications have arrived; they all carry `code`.
  void ExpectNotifications(size_t count, platform::WParam code) {
    EXPECT_TRUE(testing::WaitFor([&] {
      // RunOnce(0) dispatches what is queued without blocking, so the handler appends codes while
      // WaitFor polls.
      loop_.RunOnce(0);
      return codes_.size() >= count;
    }));
    // Comparing the whole vector also catches extra notifications that have already arrived;
    // clearing gives the next check a fresh count.
    EXPECT_EQ(std::vector<platform::WParam>(count, code), codes_);
    codes_.clear();
  }

  testing::TestEnvironment env_;
  platform::MessageLoop loop_;
  std::vector<platform::WParam> codes_;
};

TEST_F(TqxfeedTest, HoldKeepsBothChannelsUntilItIsToldToEnd) {
  enum class End { kCloseStdin, kSigterm, kSigint };
  // Each way of ending gets a fresh hold process and must leave exit status 0.
  for (End end : {End::kCloseStdin, End::kSigterm, End::kSigint}) {
    SCOPED_TRACE(static_cast<int>(end));
    ChildProcess hold;
    StartHold(hold);
    for (const char* name : {feed::kTextChannelName, feed::kExtTickChannelName}) {
      CFeedChannelReader reader;
      EXPECT_EQ(1, reader.Open(name)) << name;
      BatchArray<CTextTick> array;
      EXPECT_EQ(0u, reader.Read(array));  // created empty
    }
    if (end == End::kCloseStdin) {
      // A second source cannot take the channels while the first holds them.
      ChildProcess second;
      ASSERT_TRUE(
          second.Start({"/bin/sh", "-c", "exec \"$0\" hold 2>&1", testing::BinPath("tqxfeed")}));
      EXPECT_TRUE(Contains(second.ReadAll(), "another feed source holds it"));
      EXPECT_EQ(1, second.Wait());
      hold.CloseStdin();
    } else {
      hold.Kill(end == End::kSigterm ? SIGTERM : SIGINT);
    }
    EXPECT_EQ(0, hold.Wait());
    CFeedChannelReader reader;  // nobody holds them any more, so they are gone
    // Open returns 0 once no process holds the channel.
    EXPECT_EQ(0, reader.Open(feed::kTextChannelName));
  }
}

TEST_F(TqxfeedTest, ReaderGetsExactlyWhatWasSentOfEveryKind) {
  ChildProcess hold;
  StartHold(hold);

  // Columns in any order, some left out, a quoted cell with a comma and a
  // quote, an empty cell that keeps the default.
  Outcome text = Send("text",
                      "tradeText,symbol,fieldMask,year,second\n"
                      "101.25,ABC,64,2024,59\n"
                      "\"1,5 \"\"x\"\"\",DEF,,1999,0\n");
  EXPECT_EQ(0, text.status) << text.output;
  EXPECT_EQ("2 records written to MAINTOCLIENT\n", text.output);
  // The test expects one notification per record written.
  ExpectNotifications(2, feed::kCodeTextTicks);
  CTextTick first, second;
  first.tradeText = "101.25";
  first.symbol = "ABC";
  first.fieldMask = 64;
  first.year = 2024;
  first.second = 59;
  // The quoted cell keeps its comma, and each doubled quote becomes one.
  second.tradeText = "1,5 \"x\"";
  second.symbol = "DEF";
  // The empty fieldMask cell keeps the default, so second.fieldMask is left unset.
  second.year = 1999;
  EXPECT_EQ((std::vector<CTextTick>{first, second}), Drain<CTextTick>(feed::kTextChannelName));

  // From a file this time.
  testing::WriteFile(env_.Path("ext.csv"),
                     "symbol,extraPriceText,extraText5,openText\r\nXYZ,9.75,five,8\r\n");
  // The file path comes after the options with empty input; the file uses CR LF line ends.
  Outcome textext = Send("textext", "", {env_.Path("ext.csv")});
  EXPECT_EQ(0, textext.status) << textext.output;
  ExpectNotifications(1, feed::kCodeTextExtTicks);
  CTextTickExt ext;
  ext.symbol = "XYZ";
  ext.extraPriceText = "9.75";
  ext.extraText5 = "five";
  ext.openText = "8";
  // textext records go to the same text channel as text ones.
  EXPECT_EQ(std::vector<CTextTickExt>{ext}, Drain<CTextTickExt>(feed::kTextChannelName));

  Outcome dword = Send("dwordext",
                       "symbol,tradePrice,flagByte,stampA,stampB,year,second,text2,fieldMask,"
                       "headValue1,priceBase\n"
                       "EXT,-12345,255,45000.75,-1.5,2024,59,two,96,7,100\n");
  EXPECT_EQ(0, dword.status) << dword.output;
  EXPECT_EQ("1 record written to MAINTOCLIENTDWORDEXT\n", dword.output);
  ExpectNotifications(1, feed::kCodeExtTicks);
  CDwordTickExt tick;
  tick.symbol = "EXT";
  tick.tradePrice = -12345;
  tick.flagByte = 255;
  // stampA and stampB hold the numbers as written, negatives and fractions included, marked valid.
  tick.stampA = FeedDateTime{FeedDateTime::Status::kValid, 45000.75};
  tick.stampB = FeedDateTime{FeedDateTime::Status::kValid, -1.5};
  tick.year = 2024;
  tick.second = 59;
  tick.text2 = "two";
  tick.fieldMask = 96;
  tick.headValue1 = 7;
  tick.priceBase = 100;
  EXPECT_EQ(std::vector<CDwordTickExt>{tick}, Drain<CDwordTickExt>(feed::kExtTickChannelName));
}

TEST_F(TqxfeedTest, BadInputStopsWithLineColumnAndReason) {
  ChildProcess hold;
  StartHold(hold);
  struct Case {
    const char* kind;
    std::string csv;
    const char* message;
    int written;  // rows before the bad one still go out
  };
  const Case kCases[] = {
      {"text", "symbol,fieldMask\nA,64\nB,12x\nC,1\n",
       "line 3, column 2 (fieldMask): \"12x\" is not a whole decimal number", 1},
      {"dwordext", "symbol,year\nA,2024\nB,70000\n",
       "line 3, column 2 (year): \"70000\" is out of range", 1},
      {"dwordext", "symbol,flagByte\nA,256\n", "line 2, column 2 (flagByte)", 0},
      {"dwordext", "stampA\nsoon\n", "line 2, column 1 (stampA): \"soon\" is not a number", 0},
      {"textext", "symbol,nosuch\nA,1\n", "line 1, column 2 (nosuch): no such field", 0},
      {"text", "symbol,tradeText\nA,1\nB\n", "line 3: the record has 1 fields", 1},
      {"text", "symbol,tradeText\nA,\"1\n", "line 2, column 3: the quote", 0},
      {"text", "symbol\n" + std::string(70000, 'S') + "\n",
       "line 2: the record is larger than a channel holds", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Outcome outcome = Send(c.kind, c.csv);
    EXPECT_EQ(1, outcome.status);
    EXPECT_TRUE(Contains(outcome.output, std::string("standard input: ") + c.message))
        << outcome.output;
    EXPECT_TRUE(Contains(outcome.output, std::to_string(c.written) + " record")) << outcome.output;
    // dwordext rows go to the extended tick channel, the other kinds to the text channel.
    const char* channel =
        std::string(c.kind) == "dwordext" ? feed::kExtTickChannelName : feed::kTextChannelName;
    CFeedChannelReader reader;
    ASSERT_EQ(1, reader.Open(channel));
    // Read's returned count is all that is compared, so one record type serves every channel.
    BatchArray<CDwordTickExt> array;  // only the count matters here
    EXPECT_EQ(static_cast<uint32_t>(c.written), reader.Read(array));
  }

  // Usage errors (status 2) and a missing server thread (status 1).
  Outcome no_kind = Send("", "");
  // An empty --kind is a usage error, with status 2.
  EXPECT_EQ(2, no_kind.status);
  EXPECT_TRUE(Contains(no_kind.output, "--kind text|textext|dwordext is required"))
      << no_kind.output;
  ChildProcess no_thread;
  ASSERT_TRUE(no_thread.Start(
      {"/bin/sh", "-c", "exec \"$0\" send --kind text 2>&1", testing::BinPath("tqxfeed")}));
  // Leaving out --thread is a usage error too.
  EXPECT_TRUE(Contains(no_thread.ReadAll(), "--thread TID is required"));
  EXPECT_EQ(2, no_thread.Wait());
  ChildProcess nobody;
  ASSERT_TRUE(nobody.Start({"/bin/sh", "-c", "exec \"$0\" send --thread 1 --kind text 2>&1",
                            testing::BinPath("tqxfeed")}));
  nobody.WriteStdin("symbol\nA\n");
  nobody.CloseStdin();
  // Thread id 1 cannot be notified, so the run ends with status 1.
  EXPECT_TRUE(Contains(nobody.ReadAll(), "cannot notify thread 1"));
  EXPECT_EQ(1, nobody.Wait());
}

// Rows enough to fill the extended tick channel about two and a half times.
std::string ManyRows(int rows) {
  std::string csv = "symbol,tradePrice,text1\n";
  for (int i = 0; i < rows; ++i) {
    // tradePrice is the row number, so the reader can check order and completeness.
    csv += "SYM" + std::to_string(i) + "," + std::to_string(i) + ",some text to fill the channel\n";
  }
  return csv;
}

feed::ChannelHeader PeekHeader(platform::NamedMapping& mapping) {
  // The header is read straight from a mapped view, apart from any reader, so the test can watch
  // the channel fill.
  return feed::ReadChannelHeader(mapping.view());
}

TEST_F(TqxfeedTest, FullChannelWaitsForTheReaderAndThenGoesOn) {
  constexpr int kRows = 1000;
  ChildProcess hold;
  StartHold(hold);
  platform::NamedMapping peek;
  ASSERT_TRUE(peek.Open(feed::kExtTickChannelName).ok());
  ASSERT_TRUE(peek.MapView(feed::kMappingSize).ok());
  testing::WriteFile(env_.Path("many.csv"), ManyRows(kRows));

  ChildProcess sender;
  StartSend(sender, "dwordext", {env_.Path("many.csv")});
  // The channel fills up and the sender waits rather than ending.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return PeekHeader(peek).usedEnd > feed::kLastUsedEndWithRoom - 200; }, 10000));
  // -1 after 300 ms means the sender still runs, waiting for room instead of failing.
  EXPECT_EQ(-1, sender.Wait(300));
  const uint32_t first_batch = PeekHeader(peek).recordCount;
  EXPECT_LT(first_batch, static_cast<uint32_t>(kRows));

  // Reading on every notification, as the server does, lets it finish.
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kExtTickChannelName));
  BatchArray<CDwordTickExt> array;
  int status = -1;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        loop_.RunOnce(0);
        // The test expects array to collect records across reads, since its size is checked
        // against all rows at the end.
        reader.Read(array);
        // Wait(0) checks once; anything but -1 is the exit status.
        status = sender.Wait(0);
        return status != -1;
      },
      20000));
  // A last read takes records written between the final pass's read and the sender's exit.
  reader.Read(array);
  EXPECT_EQ(0, status);
  // The output is read after exit; it stayed in the pipe.
  EXPECT_EQ("1000 records written to MAINTOCLIENTDWORDEXT\n", sender.ReadAll());
  ASSERT_EQ(static_cast<size_t>(kRows), array.size());
  // Each record must hold its row number, so none may be lost, repeated or reordered across the
  // waits.
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(i, array.At(i).tradePrice) << i;
}

TEST_F(TqxfeedTest, FullChannelWithoutAReaderGivesUpAfterTheBound) {
  ChildProcess hold;
  StartHold(hold);
  testing::WriteFile(env_.Path("many.csv"), ManyRows(1000));
  // --wait-ms 200 bounds the wait on a full channel; with nobody reading, the sender gives up.
  Outcome outcome = Send("dwordext", "", {"--wait-ms", "200", env_.Path("many.csv")});
  EXPECT_EQ(1, outcome.status);
  EXPECT_TRUE(Contains(outcome.output, "channel MAINTOCLIENTDWORDEXT stayed full for 200 ms"))
      << outcome.output;
  std::vector<CDwordTickExt> waiting = Drain<CDwordTickExt>(feed::kExtTickChannelName);
  // The count reported must match what is waiting in the channel, so rows written before giving up
  // are kept.
  EXPECT_TRUE(Contains(outcome.output,
                       std::to_string(waiting.size()) + " records written to MAINTOCLIENTDWORDEXT"))
      << outcome.output;
}

}  // namespace
}  // namespace tqx
