// Decoding a full tick channel, beside the floor of copying the same bytes.
//
// The channel holds as many 92-byte tick records (7-character symbols) as fit
// its 65,527-byte record area: 712. In one run:
//   BM_CopyChannel            the floor: a plain copy of those bytes
//   BM_DecodeChannel          every record decoded into one target, as a
//                             reader's loop does
//   BM_DecodeIntoFreshBatch   plus a copy of each appended to a new array that
//                             is freed after the batch
//   BM_DecodeIntoKeptBatch    the same with an array that keeps its storage
//   BM_EncodeChannel          the writer's side: 712 records encoded
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"

namespace tqx::feed {
namespace {

constexpr int kRecordBytes = 92;
constexpr int kRecords = kRecordAreaSize / kRecordBytes;  // 712

CDwordTick TickNumber(int i) {
  CDwordTick tick;
  char symbol[16];
  std::snprintf(symbol, sizeof symbol, "T%06d", i);
  tick.symbol = symbol;
  tick.tradePrice = 100000 + i;
  tick.openPrice = 99000;
  tick.highPrice = 101000;
  tick.lowPrice = 98000;
  tick.priceBase = 100;
  tick.tradeVolume = i;
  tick.totalVolume = 10 * i;
  tick.fieldMask = 0x40;
  tick.year = 2024;
  tick.month = 6;
  tick.day = 11;
  tick.hour = 10;
  tick.minute = i % 60;
  tick.second = i % 60;
  return tick;
}

// The record area of a full channel.
std::vector<uint8_t> FullChannel() {
  std::vector<uint8_t> area(kRecordAreaSize);
  FeedArchive ar = FeedArchive::ForStoring(area.data(), area.size());
  for (int i = 0; i < kRecords; ++i) {
    CDwordTick tick = TickNumber(i);
    if (!tick.Serialize(ar)) std::abort();
  }
  if (ar.position() != static_cast<size_t>(kRecords * kRecordBytes)) std::abort();
  return area;
}

void BM_CopyChannel(benchmark::State& state) {
  std::vector<uint8_t> area = FullChannel();
  std::vector<uint8_t> copy(area.size());
  const size_t bytes = kRecords * kRecordBytes;
  for (auto _ : state) {
    std::memcpy(copy.data(), area.data(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CopyChannel);

void BM_DecodeChannel(benchmark::State& state) {
  std::vector<uint8_t> area = FullChannel();
  CDwordTick target;
  for (auto _ : state) {
    FeedArchive ar = FeedArchive::ForLoading(area.data(), area.size());
    for (int i = 0; i < kRecords; ++i) {
      if (!target.Serialize(ar)) std::abort();
    }
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_DecodeChannel);

void BM_DecodeIntoFreshBatch(benchmark::State& state) {
  std::vector<uint8_t> area = FullChannel();
  for (auto _ : state) {
    FeedArchive ar = FeedArchive::ForLoading(area.data(), area.size());
    CDwordTick target;
    std::vector<CDwordTick> batch;
    for (int i = 0; i < kRecords; ++i) {
      if (!target.Serialize(ar)) std::abort();
      batch.push_back(target);
    }
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_DecodeIntoFreshBatch);

void BM_DecodeIntoKeptBatch(benchmark::State& state) {
  std::vector<uint8_t> area = FullChannel();
  std::vector<CDwordTick> batch;
  for (auto _ : state) {
    FeedArchive ar = FeedArchive::ForLoading(area.data(), area.size());
    CDwordTick target;
    batch.clear();
    for (int i = 0; i < kRecords; ++i) {
      if (!target.Serialize(ar)) std::abort();
      batch.push_back(target);
    }
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_DecodeIntoKeptBatch);

void BM_EncodeChannel(benchmark::State& state) {
  std::vector<CDwordTick> ticks;
  for (int i = 0; i < kRecords; ++i) ticks.push_back(TickNumber(i));
  std::vector<uint8_t> area(kRecordAreaSize);
  for (auto _ : state) {
    FeedArchive ar = FeedArchive::ForStoring(area.data(), area.size());
    for (CDwordTick& tick : ticks) {
      if (!tick.Serialize(ar)) std::abort();
    }
    benchmark::DoNotOptimize(area.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecordBytes);
}
BENCHMARK(BM_EncodeChannel);

}  // namespace
}  // namespace tqx::feed

BENCHMARK_MAIN();
