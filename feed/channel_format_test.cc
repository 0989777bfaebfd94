#include "feed/channel_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "feed/feed_test_util.h"
#include "feed/records.h"

namespace tqx::feed {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ToHex;

TEST(ChannelFormatTest, CapacityRuleAndWindow) {
  struct Case {
    uint32_t used_end;
    bool room;
    uint32_t window;
  };
  const Case kCases[] = {
      {0, false, 0},  // a used end inside the header is corrupt, never room
      {7, false, 0},
      {8, true, 65067},
      {100, true, 64975},
      {63395, true, 1680},
      {63396, false, 0},
      {65535, false, 0},
      {std::numeric_limits<uint32_t>::max() - 50, false, 0},  // no wrap-around into "room"
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(HasRoomForRecord(c.used_end), c.room) << c.used_end;
    EXPECT_EQ(EncoderWindowSize(c.used_end), c.window) << c.used_end;
  }
}

TEST(ChannelFormatTest, HeaderBytesAndNames) {
  Bytes view(kMappingSize, 0xCC);
  WriteChannelHeader(view.data(), ChannelHeader{});
  EXPECT_EQ(ToHex(Bytes(view.begin(), view.begin() + 9)), Hex("08000000 00000000 cc"));
  WriteChannelHeader(view.data(), ChannelHeader{100, 1});
  EXPECT_EQ(ToHex(Bytes(view.begin(), view.begin() + 8)), Hex("64000000 01000000"));
  EXPECT_EQ(ReadChannelHeader(view.data()), (ChannelHeader{100, 1}));

  EXPECT_EQ(ChannelMutexName(kTickChannelName), "MAINTOCLIENTDWORDMUTEX");
  EXPECT_EQ(ChannelMutexName(kTextChannelName), "MAINTOCLIENTMUTEX");
}

// Both ends together, as the writer and reader use the format: appends by the
// capacity rule into the window, then one read from offset 8 by the count.
TEST(ChannelFormatTest, ChannelFilledByTheRuleReadsBackInOrder) {
  Bytes view(kMappingSize);
  WriteChannelHeader(view.data(), ChannelHeader{});

  int written = 0;
  for (;;) {
    ChannelHeader header = ReadChannelHeader(view.data());
    if (!HasRoomForRecord(header.usedEnd)) break;
    CDwordTick tick;
    tick.symbol = written % 2 ? "ABC" : "XYZ";
    tick.tradePrice = written;
    FeedArchive ar =
        FeedArchive::ForStoring(view.data() + header.usedEnd, EncoderWindowSize(header.usedEnd));
    ASSERT_TRUE(tick.Serialize(ar));
    header.usedEnd += static_cast<uint32_t>(ar.position());
    ++header.recordCount;
    WriteChannelHeader(view.data(), header);
    ++written;
  }
  ChannelHeader full = ReadChannelHeader(view.data());
  // 88 bytes a record, while used end <= 63,395: (63,395 - 8) / 88 + 1.
  EXPECT_EQ(written, 721);
  EXPECT_EQ(full.usedEnd, 8u + 721 * 88);
  EXPECT_EQ(full.recordCount, 721u);

  // The largest tick still fits the window left at the last used end with room.
  CDwordTick largest;
  largest.symbol.assign(kMaxTickSymbolLength, 'S');
  Bytes at_limit(EncoderWindowSize(kLastUsedEndWithRoom));
  FeedArchive limit_ar = FeedArchive::ForStoring(at_limit.data(), at_limit.size());
  ASSERT_TRUE(largest.Serialize(limit_ar));
  EXPECT_EQ(limit_ar.position(), kLargestTickRecord);

  FeedArchive in = FeedArchive::ForLoading(view.data() + kRecordsOffset, kRecordAreaSize);
  CDwordTick tick;
  for (uint32_t i = 0; i < full.recordCount; ++i) {
    ASSERT_TRUE(tick.Serialize(in)) << i;
    ASSERT_EQ(tick.tradePrice, static_cast<int32_t>(i));
  }
  EXPECT_EQ(kRecordsOffset + in.position(), full.usedEnd);
}

}  // namespace
}  // namespace tqx::feed
