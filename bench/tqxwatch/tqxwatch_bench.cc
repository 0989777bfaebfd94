// tqxwatch's work per update packet against its floor, a plain copy of the
// 172-byte packet, measured in the same run: decoding the frame, turning it
// into a line or a JSON object, reassembling a stream and printing it as
// lines, and taking it into the live table.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "server/protocol/frame_decoder.h"
#include "server/protocol/packets.h"
#include "tools/tqxwatch/frame_format.h"
#include "tools/tqxwatch/live_table.h"

namespace {

using tqx::logs::DateValue;
using tqx::protocol::UpdatePacket;
using tqx::tqxwatch::Item;

// Builds one trade-update packet that differs from others only by its last price, and returns a
// copy of its bytes.
std::vector<uint8_t> Update(int32_t last) {
  UpdatePacket p;
  p.BuildTradeUpdate(DateValue::FromFields(2001, 5, 9, 14, 3, 22), DateValue::Now(), "ABC", last, 0,
                     0, 1300, 1100, 1200, 10, 1000, 100);
  return std::vector<uint8_t>(p.data(), p.data() + p.length());
}

// Gives the formatting and table benchmarks a ready Item holding both the packet's bytes and its
// decoded frame; the decoder's result is not checked.
Item Decoded() {
  const std::vector<uint8_t> bytes = Update(1250);
  Item item;
  item.bytes = bytes;
  tqx::protocol::Frame frame;
  tqx::protocol::DecodeFrame(bytes.data(), bytes.size(), &frame, nullptr);
  item.frame = frame;
  return item;
}

void BM_CopyOfAnUpdate(benchmark::State& state) {
  const std::vector<uint8_t> from = Update(1250);
  // The copy reads 172 bytes from the packet, so it relies on Update producing at least that many.
  std::array<uint8_t, 172> to{};
  for (auto _ : state) {
    // DoNotOptimize and ClobberMemory on both sides keep the compiler from dropping the memcpy as
    // a dead store.
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DecodeUpdate(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Update(1250);
  tqx::protocol::Frame frame;
  for (auto _ : state) {
    // The same frame object is reused on every pass, so only the decoding is timed, not the
    // frame's construction.
    benchmark::DoNotOptimize(
        tqx::protocol::DecodeFrame(bytes.data(), bytes.size(), &frame, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FormatLine(benchmark::State& state) {
  const Item item = Decoded();
  for (auto _ : state) {
    // Each iteration times both steps: building the record from the item and rendering it as a
    // line.
    benchmark::DoNotOptimize(tqx::tqxwatch::RenderLine(tqx::tqxwatch::FrameRecord(item)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_FormatJson(benchmark::State& state) {
  const Item item = Decoded();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tqx::tqxwatch::RenderJson(tqx::tqxwatch::FrameRecord(item)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// What --lines does with each block it receives: 64 updates, reassembled,
// decoded and formatted.
void BM_StreamOfUpdatesAsLines(benchmark::State& state) {
  // Sixty-four packets are placed end to end, with last prices from 1250 to 1313, to form one
  // received block.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 64; ++i) {
    const std::vector<uint8_t> u = Update(1250 + i);
    stream.insert(stream.end(), u.begin(), u.end());
  }
  size_t bytes = 0;
  for (auto _ : state) {
    // A fresh reassembler on each pass makes every iteration consume the whole block, and Next
    // yields items until the block is used up.
    tqx::protocol::FrameReassembler r;
    r.Append(stream.data(), stream.size());
    Item item;
    while (r.Next(&item)) {
      std::string line = tqx::tqxwatch::RenderLine(tqx::tqxwatch::FrameRecord(item));
      // The lengths of the rendered lines are summed and kept alive so that the formatting cannot
      // be optimized away.
      bytes += line.size();
      benchmark::DoNotOptimize(line);
    }
  }
  // The items count is 64 per iteration, so rates are given per update rather than per block.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 64));
  benchmark::DoNotOptimize(bytes);
}

void BM_LiveTableApply(benchmark::State& state) {
  tqx::tqxwatch::LiveTable table("bench");
  const Item item = Decoded();
  // The same decoded item is applied to one table on every pass.
  for (auto _ : state) table.Apply(item);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_CopyOfAnUpdate);
BENCHMARK(BM_DecodeUpdate);
BENCHMARK(BM_FormatLine);
BENCHMARK(BM_FormatJson);
BENCHMARK(BM_StreamOfUpdatesAsLines);
BENCHMARK(BM_LiveTableApply);

}  // namespace

BENCHMARK_MAIN();
