#include "server/channel/feed_channel_reader.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "thunk/feed_channel_writer.h"

namespace tqx::server {
namespace {

using feed::CDwordTick;
using feed::CDwordTickExt;
using feed::ChannelHeader;
using feed::CTextTick;
using feed::CTextTickExt;
using feed::FeedDateTime;

CTextTick TextTick(std::string symbol, std::string trade) {
  CTextTick tick;
  tick.symbol = std::move(symbol);
  tick.tradeText = std::move(trade);
  tick.fieldMask = 0x40;
  return tick;
}

// A channel as an outside feed source creates it, with direct access to its
// bytes so that a test can write records, headers and damage alike.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateChannel(feed::kTextChannelName); }

  void CreateChannel(const std::string& name) {
    bool existed = false;
    ASSERT_TRUE(source_.Create(name, feed::kMappingSize, &existed).ok());
    ASSERT_TRUE(source_mutex_.Create(feed::ChannelMutexName(name), &existed).ok());
    ASSERT_FALSE(existed);
    ASSERT_TRUE(source_.MapView(feed::kMappingSize).ok());
    SetHeader({8, 0});
  }

  // Appends records at the used end, as a writer does.
  template <typename Record>
  void Put(std::vector<Record> records) {
    ChannelHeader header = Header();
    for (Record& record : records) {
      auto archive = feed::FeedArchive::ForStoring(source_.view() + header.usedEnd,
                                                   feed::kMappingSize - header.usedEnd);
      ASSERT_TRUE(record.Serialize(archive));
      header.usedEnd += static_cast<uint32_t>(archive.position());
      ++header.recordCount;
    }
    SetHeader(header);
  }

  ChannelHeader Header() const { return feed::ReadChannelHeader(source_.view()); }
  void SetHeader(ChannelHeader header) { feed::WriteChannelHeader(source_.view(), header); }
  uint8_t* Area() { return source_.view() + feed::kRecordsOffset; }

  testing::TestEnvironment env_;
  platform::NamedMapping source_;
  platform::NamedMutex source_mutex_;
};

TEST_F(ReaderTest, EmptyChannelReadsNothingAndRewritesTheHeader) {
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  SetHeader({500, 0});  // a used end the reader does not go by
  CTextTickArray array;
  bool failed = true;
  EXPECT_EQ(0u, reader.Read(array, &failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(array.empty());
  EXPECT_EQ((ChannelHeader{8, 0}), Header());
}

TEST(ReaderOfTheThunkChannelTest, TicksComeBackInOrderAndASecondReadFindsNone) {
  testing::TestEnvironment env;
  thunk::CFeedChannelWriter writer;
  ASSERT_EQ(1, writer.Open(feed::kTickChannelName, 1));
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTickChannelName));
  std::vector<CDwordTick> written;
  for (int i = 0; i < 3; ++i) {
    CDwordTick tick;
    tick.symbol = "SYM" + std::to_string(i);
    tick.tradePrice = 100 + i;
    tick.fieldMask = 0x40;
    written.push_back(tick);
    ASSERT_EQ(static_cast<uint32_t>(i + 1), writer.Write(tick));
  }

  CDwordTickArray array;
  bool failed = true;
  EXPECT_EQ(3u, reader.Read(array, &failed));
  EXPECT_FALSE(failed);
  ASSERT_EQ(3u, array.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(written[i], array.At(i)) << i;
  // The header went back to empty: the writer fills the channel from the start.
  EXPECT_EQ(1u, writer.Write(written[0]));
  EXPECT_EQ(1u, reader.Read(array));
  EXPECT_EQ(0u, reader.Read(array));  // a second notification for the same batch
  EXPECT_EQ(4u, array.size());
}

TEST_F(ReaderTest, EmptiedArrayFillsFromIndexZeroAndAnUnemptiedOneAppends) {
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  CTextTickArray array;
  std::vector<CTextTick> batch;
  for (int i = 0; i < 5; ++i) batch.push_back(TextTick("S" + std::to_string(i), "1.5"));
  Put(batch);
  ASSERT_EQ(5u, reader.Read(array));
  for (size_t i = 0; i < array.size(); ++i) EXPECT_EQ(batch[i], array.At(i));
  array.Empty();

  Put(std::vector<CTextTick>{TextTick("NEXT", "2"), TextTick("LAST", "3")});
  ASSERT_EQ(2u, reader.Read(array));
  ASSERT_EQ(2u, array.size());
  EXPECT_EQ("NEXT", array.At(0).symbol);
  Put(std::vector<CTextTick>{TextTick("MORE", "4")});
  EXPECT_EQ(1u, reader.Read(array));
  EXPECT_EQ("MORE", array.At(2).symbol);
}

TEST_F(ReaderTest, BothTextKindsReadTheOneTextChannelThroughTheirOwnHandles) {
  CFeedChannelReader text_reader, ext_reader;
  ASSERT_EQ(1, text_reader.Open(feed::kTextChannelName));
  ASSERT_EQ(1, ext_reader.Open(feed::kTextChannelName));
  CTextTickExt ext;
  ext.symbol = "EXT";
  ext.extraPriceText = "12.25";
  ext.extraText5 = "five";
  Put(std::vector<CTextTickExt>{ext});
  CTextTickExtArray ext_array;
  ASSERT_EQ(1u, ext_reader.Read(ext_array));
  EXPECT_EQ(ext, ext_array.At(0));

  Put(std::vector<CTextTick>{TextTick("TXT", "7")});
  CTextTickArray text_array;
  ASSERT_EQ(1u, text_reader.Read(text_array));
  EXPECT_EQ("TXT", text_array.At(0).symbol);
}

TEST_F(ReaderTest, FailedOpenHoldsNoHandleAndReadsNothing) {
  bool existed = false;
  {
    platform::NamedMapping orphan;  // a mapping whose mutex nobody made
    ASSERT_TRUE(orphan.Create("ORPHAN", feed::kMappingSize, &existed).ok());
    platform::NamedMapping small;  // a mapping too small for a channel view
    ASSERT_TRUE(small.Create("SMALL", 4096, &existed).ok());
    platform::NamedMutex small_mutex;
    ASSERT_TRUE(small_mutex.Create(feed::ChannelMutexName("SMALL"), &existed).ok());

    for (const char* name : {"NOSUCHCHANNEL", "ORPHAN", "SMALL", "bad/name"}) {
      SCOPED_TRACE(name);
      CFeedChannelReader reader;
      EXPECT_EQ(0, reader.Open(name));
      EXPECT_FALSE(reader.is_open());
      CTextTickArray array;
      array.Append(TextTick("KEEP", "1"));
      bool failed = true;
      EXPECT_EQ(0u, reader.Read(array, &failed));
      EXPECT_FALSE(failed);
      EXPECT_EQ(1u, array.size());
      // Left open on purpose: the objects must outlive the readers' handles.
    }
    // A reader that had one channel and then fails another holds neither.
    CFeedChannelReader reader;
    ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
    EXPECT_EQ(0, reader.Open("ORPHAN"));
    EXPECT_FALSE(reader.is_open());
  }
  // With the test's own handles gone nobody holds the objects, so they are gone.
  platform::NamedMapping mapping;
  platform::NamedMutex mutex;
  EXPECT_EQ(platform::ErrorCode::kNotFound, mapping.Open("ORPHAN").code());
  EXPECT_EQ(platform::ErrorCode::kNotFound, mapping.Open("SMALL").code());
  EXPECT_EQ(platform::ErrorCode::kNotFound, mutex.Open(feed::ChannelMutexName("SMALL")).code());
}

TEST_F(ReaderTest, ExtendedTickKeepsDateTimesByteAndStrings) {
  source_.Close();
  source_mutex_.Close();
  CreateChannel(feed::kExtTickChannelName);
  CDwordTickExt tick;
  tick.symbol = "EXTSYM";
  tick.stampA = FeedDateTime{FeedDateTime::Status::kNull, 45000.75};
  tick.stampB = FeedDateTime{FeedDateTime::Status::kInvalid, -1.5};
  tick.flagByte = 0xA5;
  tick.text1 = "one";
  tick.text2 = std::string(300, 'w');  // the 16-bit length form
  tick.text3 = "";
  tick.text4 = "four, with a comma";
  tick.year = 2024;
  tick.second = 59;
  tick.quoteValue8 = -7;
  tick.headValue1 = 11;
  tick.tailValue = -1;
  tick.fieldMask = 0x60;

  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kExtTickChannelName));
  Put(std::vector<CDwordTickExt>{tick, CDwordTickExt{}});
  CDwordTickExtArray array;
  ASSERT_EQ(2u, reader.Read(array));
  EXPECT_EQ(tick, array.At(0));
  CDwordTickExt copy(array.At(0));  // processing gets a copy
  EXPECT_EQ(tick, copy);
  EXPECT_EQ(CDwordTickExt{}, array.At(1));
}

TEST_F(ReaderTest, CorruptBatchKeepsTheRecordsBeforeItAndLeavesTheChannelEmpty) {
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  Put(std::vector<CTextTick>{TextTick("A", "1"), TextTick("B", "2"), TextTick("C", "3")});
  // A fourth record whose first string announces four billion bytes.
  ChannelHeader header = Header();
  const uint8_t kHugeString[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(kHugeString), std::end(kHugeString), source_.view() + header.usedEnd);
  SetHeader({header.usedEnd + 7, header.recordCount + 2});

  CTextTickArray array;
  bool failed = false;
  EXPECT_EQ(3u, reader.Read(array, &failed));
  EXPECT_TRUE(failed);
  ASSERT_EQ(3u, array.size());
  EXPECT_EQ("C", array.At(2).symbol);
  EXPECT_EQ((ChannelHeader{8, 0}), Header());  // the batch is not met again

  array.Empty();
  Put(std::vector<CTextTick>{TextTick("D", "4")});
  EXPECT_EQ(1u, reader.Read(array, &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ("D", array.At(0).symbol);
}

TEST_F(ReaderTest, MutexLeftByADeadWriterIsTakenOverAndReleased) {
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  Put(std::vector<CTextTick>{TextTick("A", "1")});
  const std::string helper = testing::BuildDir() + "/tests/platform_helper";
  testing::ChildProcess writer;
  ASSERT_TRUE(
      writer.Start({helper, "lock-and-hang", feed::ChannelMutexName(feed::kTextChannelName)}));
  std::string line;
  ASSERT_TRUE(writer.ReadLine(&line));
  ASSERT_EQ("locked", line);
  writer.Kill(SIGKILL);
  writer.Wait();

  CTextTickArray array;
  EXPECT_EQ(1u, reader.Read(array));
  EXPECT_EQ((ChannelHeader{8, 0}), Header());
  // Another process gets the mutex: the reader did not keep it.
  testing::ChildProcess next;
  ASSERT_TRUE(next.Start({helper, "share", feed::kTextChannelName}));
  ASSERT_TRUE(next.ReadAll().find("done") != std::string::npos);
  EXPECT_EQ(0, next.Wait());
}

// Corrupt channels for every record kind: random bytes, bytes rich in length
// prefixes, damaged real batches, headers with any count. Whatever comes,
// decoding stays inside the record area (checked on an exact-size heap copy,
// where the sanitizer build sees every stray read), the array grows by what
// the area can hold at most, and a read through the mapping empties it.
template <typename Record>
class CorruptChannelTest : public ReaderTest {};
using RecordTypes = ::testing::Types<CDwordTick, CTextTick, CTextTickExt, CDwordTickExt>;
TYPED_TEST_SUITE(CorruptChannelTest, RecordTypes);

TYPED_TEST(CorruptChannelTest, HugeCountIsBoundedByWhatTheAreaHolds) {
  // All zeros decode as records with every string empty: the most records
  // there can be. A count in the billions must not make the array try for more.
  const size_t most = feed::kRecordAreaSize / SmallestRecordSize<TypeParam>();
  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  this->SetHeader({8, 0xFFFFFFFFu});
  BatchArray<TypeParam> array;
  bool failed = false;
  EXPECT_EQ(most, reader.Read(array, &failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(most, array.size());
  EXPECT_EQ((ChannelHeader{8, 0}), this->Header());
}

TYPED_TEST(CorruptChannelTest, FuzzedBytesAndHeaders) {
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  const uint8_t kPrefixBytes[] = {0x00, 0x01, 0x03, 0xFE, 0xFF, 0xFF, 0xFF};
  std::uniform_int_distribution<size_t> prefix(0, sizeof kPrefixBytes - 1);
  const uint32_t kCounts[] = {1, 3, 50, 1000, 0x7FFFFFFF, 0xFFFFFFFF};
  std::uniform_int_distribution<size_t> count_pick(0, std::size(kCounts) - 1);

  // A valid batch to damage.
  std::vector<uint8_t> valid(feed::kRecordAreaSize);
  size_t valid_size = 0;
  {
    auto archive = feed::FeedArchive::ForStoring(valid.data(), valid.size());
    TypeParam a, b;
    a.symbol = "SYM";
    b.symbol = std::string(300, 'L');
    for (int i = 0; i < 20; ++i) ASSERT_TRUE((i % 2 ? a : b).Serialize(archive));
    valid_size = archive.position();
  }
  std::uniform_int_distribution<size_t> where(0, valid_size - 1);

  auto make = [&](int round, std::vector<uint8_t>& bytes) {
    switch (round % 3) {
      case 0:
        for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
        break;
      case 1:
        for (auto& b : bytes) b = kPrefixBytes[prefix(rng)];
        break;
      default:
        std::copy(valid.begin(), valid.end(), bytes.begin());
        for (int hit = 0; hit < 3; ++hit) bytes[where(rng)] = round % 2 ? 0xFF : byte(rng);
        break;
    }
  };

  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bytes(feed::kRecordAreaSize);
    make(round, bytes);
    uint32_t count = kCounts[count_pick(rng)];
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    BatchArray<TypeParam> array;
    bool failed = false;
    uint32_t done = DecodeBatch(exact.get(), bytes.size(), count, array, &failed);
    EXPECT_EQ(done, array.size());
    EXPECT_EQ(failed, done < count);
    EXPECT_LE(done, feed::kRecordAreaSize / SmallestRecordSize<TypeParam>());
  }

  CFeedChannelReader reader;
  ASSERT_EQ(1, reader.Open(feed::kTextChannelName));
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> bytes(feed::kRecordAreaSize);
    make(round, bytes);
    std::copy(bytes.begin(), bytes.end(), this->Area());
    this->SetHeader({static_cast<uint32_t>(byte(rng) * 1000), kCounts[count_pick(rng)]});
    BatchArray<TypeParam> array;
    uint32_t done = reader.Read(array);
    EXPECT_EQ(done, array.size());
    EXPECT_EQ((ChannelHeader{8, 0}), this->Header());
  }
}

}  // namespace
}  // namespace tqx::server
