// One read of a full tick channel, beside the floor of copying its bytes.
//
// The channel holds as many 92-byte tick records (7-character symbols) as the
// writer's capacity rule lets in: 689, up to used end 63,396. In one run:
//   BM_CopyChannelBytes    the floor: a plain copy of the records' bytes out
//                          of the mapping
//   BM_ReadFullChannel     CFeedChannelReader::Read: mutex wait, header,
//                          decode of every record into the batch array,
//                          header reset, release (the array is emptied
//                          outside the timing)
//   BM_ReadAndEmpty        the same with the emptying of the array, as the
//                          server thread does after every batch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "platform/named_object.h"
#include "server/channel/feed_channel_reader.h"

namespace tqx::server {
namespace {

// A tick channel filled as the thunk fills it, until the capacity rule stops it.
class FullChannel {
 public:
  FullChannel() {
    bool existed = false;
    if (!mapping_.Create(feed::kTickChannelName, feed::kMappingSize, &existed).ok() ||
        !mutex_.Create(feed::ChannelMutexName(feed::kTickChannelName), &existed).ok() ||
        !mapping_.MapView(feed::kMappingSize).ok()) {
      std::abort();
    }
    feed::ChannelHeader header;
    for (int i = 0; feed::HasRoomForRecord(header.usedEnd); ++i) {
      feed::CDwordTick tick;
      char symbol[16];
      std::snprintf(symbol, sizeof symbol, "T%06d", i);
      tick.symbol = symbol;
      tick.tradePrice = 100000 + i;
      tick.openPrice = 99000;
      tick.priceBase = 100;
      tick.tradeVolume = i;
      tick.fieldMask = 0x40;
      tick.year = 2024;
      auto archive = feed::FeedArchive::ForStoring(mapping_.view() + header.usedEnd,
                                                   feed::EncoderWindowSize(header.usedEnd));
      if (!tick.Serialize(archive)) std::abort();
      header.usedEnd += static_cast<uint32_t>(archive.position());
      ++header.recordCount;
    }
    full_ = header;
    Refill();
  }

  // The reader only resets the header; the record bytes stay, so setting the
  // header back refills the channel.
  void Refill() { feed::WriteChannelHeader(mapping_.view(), full_); }
  uint32_t records() const { return full_.recordCount; }
  uint32_t record_bytes() const { return full_.usedEnd - feed::kRecordsOffset; }
  const uint8_t* view() const { return mapping_.view(); }

 private:
  platform::NamedMapping mapping_;
  platform::NamedMutex mutex_;
  feed::ChannelHeader full_;
};

void Report(benchmark::State& state, const FullChannel& channel) {
  state.SetItemsProcessed(state.iterations() * channel.records());
  state.SetBytesProcessed(state.iterations() * channel.record_bytes());
  state.counters["records"] = channel.records();
}

void BM_CopyChannelBytes(benchmark::State& state) {
  FullChannel channel;
  std::vector<uint8_t> copy(feed::kMappingSize);
  for (auto _ : state) {
    std::memcpy(copy.data(), channel.view() + feed::kRecordsOffset, channel.record_bytes());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  Report(state, channel);
}
BENCHMARK(BM_CopyChannelBytes);

void BM_ReadFullChannel(benchmark::State& state) {
  FullChannel channel;
  CFeedChannelReader reader;
  if (reader.Open(feed::kTickChannelName) != 1) std::abort();
  CDwordTickArray array;
  for (auto _ : state) {
    if (reader.Read(array) != channel.records()) std::abort();
    state.PauseTiming();
    array.Empty();
    channel.Refill();
    state.ResumeTiming();
  }
  Report(state, channel);
}
BENCHMARK(BM_ReadFullChannel);

void BM_ReadAndEmpty(benchmark::State& state) {
  FullChannel channel;
  CFeedChannelReader reader;
  if (reader.Open(feed::kTickChannelName) != 1) std::abort();
  CDwordTickArray array;
  for (auto _ : state) {
    channel.Refill();
    if (reader.Read(array) != channel.records()) std::abort();
    array.Empty();
  }
  Report(state, channel);
}
BENCHMARK(BM_ReadAndEmpty);

}  // namespace
}  // namespace tqx::server

int main(int argc, char** argv) {
  // A namespace of its own, so that a running bridge or another run never
  // meets these channels.
  std::string name_space = "tqx-channel-bench-" + std::to_string(::getpid());
  ::setenv("TQX_NAMESPACE", name_space.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
