/*
 * Exercises the writer end of the tick channel against a second mapping of the same channel.
 * Through that mapping each test reads or overwrites the header and inspects record bytes. The
 * fixture opens the writer as creator before it maps the reader, so both share one mapping and one
 * mutex. The cases cover the record layout with its symbol length prefix, the capacity rule, a
 * refused second creator, missing channels, a mutex held by another process and a mutex left
 * abandoned by a killed process.
 */
#include "thunk/feed_channel_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "feed/channel_format.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx::thunk {
namespace {

// Only the symbol and the trade price vary, so decoded records can be told apart by their trade
// price.
feed::CDwordTick Tick(std::string symbol, int32_t trade = 100) {
  feed::CDwordTick t;
  t.symbol = std::move(symbol);
  t.tradePrice = trade;
  t.fieldMask = 0x40;
  t.priceBase = 100;
  t.year = 2001;
  return t;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, writer_.Open(feed::kTickChannelName, 1));
    ASSERT_TRUE(reader_.Open(feed::kTickChannelName).ok());
    ASSERT_TRUE(reader_.MapView(feed::kMappingSize).ok());
  }
  feed::ChannelHeader Header() { return feed::ReadChannelHeader(reader_.view()); }
  void SetUsedEnd(uint32_t used_end) {
    feed::WriteChannelHeader(reader_.view(), feed::ChannelHeader{used_end, 0});
  }

  testing::TestEnvironment env_;
  CFeedChannelWriter writer_;
  platform::NamedMapping reader_;
};

TEST_F(WriterTest, RecordsLandBackToBackAndDecodeAgain) {
  EXPECT_EQ((feed::ChannelHeader{8, 0}), Header());
  EXPECT_EQ(1u, writer_.Write(Tick("ABC", 1)));
  // 84 fixed bytes (two markers, nineteen integers) and 1 + 3 for the symbol.
  EXPECT_EQ((feed::ChannelHeader{8 + 88, 1}), Header());
  EXPECT_EQ(2u, writer_.Write(Tick(std::string(254, 'x'), 2)));
  EXPECT_EQ(3u, writer_.Write(Tick(std::string(255, 'y'), 3)));
  // Records follow one another with no gap: the first spans bytes 8 to 96, so the second starts at
  // 96 and the third at 96 + 84 + 1 + 254 = 435.
  const uint8_t* view = reader_.view();
  EXPECT_EQ(0xFE, view[96 + 4 + 5 * 4]);  // the 254-character symbol: one byte
  const uint8_t* third = view + 96 + 84 + 1 + 254;
  EXPECT_EQ(0xFF, third[4 + 5 * 4]);  // 255 characters: 0xFF and a 16-bit length
  // The 16-bit length 255 is stored low byte first: 0xFF, then 0x00.
  EXPECT_EQ(0xFF, third[4 + 5 * 4 + 1]);
  EXPECT_EQ(0x00, third[4 + 5 * 4 + 2]);

  // Decoding starts just past the 8-byte header. After three records the read position must equal
  // usedEnd - 8, so nothing lies between or after them.
  auto archive = feed::FeedArchive::ForLoading(view + 8, feed::kRecordAreaSize);
  for (int i = 1; i <= 3; ++i) {
    feed::CDwordTick back;
    ASSERT_TRUE(back.Serialize(archive));
    EXPECT_EQ(i, back.tradePrice);
    EXPECT_EQ("GGG", back.startMarker);
    EXPECT_EQ("HHH", back.endMarker);
  }
  EXPECT_EQ(Header().usedEnd - 8, archive.position());
}

TEST_F(WriterTest, CapacityRuleAtItsEdge) {
  // A used end of 63396 refuses even a tick with a one-character symbol (84 + 1 + 1 = 86 bytes).
  // The failed write leaves the header, count included, untouched.
  SetUsedEnd(63396);
  EXPECT_EQ(0u, writer_.Write(Tick("A")));
  EXPECT_EQ((feed::ChannelHeader{63396, 0}), Header());
  // One byte lower admits a tick with a 1001-character symbol, which needs 84 + 3 + 1001 = 1088
  // bytes and ends at 64483; SetUsedEnd zeroed the count, so the write returns 1.
  SetUsedEnd(63395);
  EXPECT_EQ(1u, writer_.Write(Tick(std::string(1001, 'L'))));  // the largest tick fits
  EXPECT_EQ(63395u + 84 + 3 + 1001, Header().usedEnd);
  SetUsedEnd(4);  // a header pointing into itself is corrupt, not room
  EXPECT_EQ(0u, writer_.Write(Tick("A")));
}

TEST_F(WriterTest, SecondCreatorIsRefusedAndLeavesNoHandles) {
  CFeedChannelWriter second;
  // The channel mutex exists already, so creating the channel a second time fails with a message
  // box and leaves this writer closed.
  EXPECT_EQ(0, second.Open(feed::kTickChannelName, 1));
  EXPECT_FALSE(second.is_open());
  EXPECT_EQ("box\tError\tCreating syncobject error!", env_.AlertLines().at(0));
  // Opening the existing channel (not as creator) works, and writes through it
  // share the header.
  EXPECT_EQ(1, second.Open(feed::kTickChannelName, 0));
  // The record count is taken from the shared header, so the second writer's first write returns
  // 2, not 1.
  EXPECT_EQ(1u, writer_.Write(Tick("A")));
  EXPECT_EQ(2u, second.Write(Tick("B")));
  second.Close();
  writer_.Close();
  reader_.Close();
  // Once every handle is closed the channel mutex no longer exists, which shows that the refused
  // creator kept no handle of its own.
  platform::NamedMutex mutex;
  EXPECT_EQ(platform::ErrorCode::kNotFound,
            mutex.Open(feed::ChannelMutexName(feed::kTickChannelName)).code());
}

TEST_F(WriterTest, OpeningAMissingChannelFailsQuietlyOrWithItsBox) {
  CFeedChannelWriter writer;
  // A missing mapping fails without any alert. A mapping found without its mutex shows a box, and
  // the writer that stayed unopened writes nothing.
  EXPECT_EQ(0, writer.Open("NOSUCHCHANNEL", 0));
  EXPECT_TRUE(env_.AlertLines().empty());
  platform::NamedMapping orphan;  // a mapping without its mutex
  bool existed;
  ASSERT_TRUE(orphan.Create("ORPHAN", feed::kMappingSize, &existed).ok());
  EXPECT_EQ(0, writer.Open("ORPHAN", 0));
  EXPECT_EQ("box\tError\tOpening syncobject error!", env_.AlertLines().at(0));
  EXPECT_EQ(0u, writer.Write(Tick("A")));
}

TEST_F(WriterTest, MutexHeldElsewhereBeepsAndFailsWithoutTouchingTheHeader) {
  testing::ChildProcess holder;
  // The helper process takes the channel mutex and prints "locked" once it holds it, so the Write
  // below starts only after the mutex is taken.
  ASSERT_TRUE(holder.Start({testing::BuildDir() + "/tests/platform_helper", "lock-and-hang",
                            feed::ChannelMutexName(feed::kTickChannelName)}));
  std::string line;
  ASSERT_TRUE(holder.ReadLine(&line));
  ASSERT_EQ("locked", line);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0u, writer_.Write(Tick("A")));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(5900));  // 5 s wait, then a 1 s beep
  EXPECT_LT(took, std::chrono::milliseconds(9000));
  EXPECT_EQ((feed::ChannelHeader{8, 0}), Header());
  EXPECT_EQ("beep\t1000\t1000", env_.AlertLines().at(0));
}

TEST_F(WriterTest, MutexAbandonedByADeadWriterIsTakenOver) {
  testing::ChildProcess holder;
  ASSERT_TRUE(holder.Start({testing::BuildDir() + "/tests/platform_helper", "lock-and-hang",
                            feed::ChannelMutexName(feed::kTickChannelName)}));
  std::string line;
  ASSERT_TRUE(holder.ReadLine(&line));
  // Killing the holder leaves the mutex abandoned. The writer must still take it, and the second
  // write succeeding shows the mutex was released after the first.
  holder.Kill(SIGKILL);
  holder.Wait();
  EXPECT_EQ(1u, writer_.Write(Tick("A")));
  EXPECT_EQ(2u, writer_.Write(Tick("B")));  // and released again after each write
}

}  // namespace
}  // namespace tqx::thunk
