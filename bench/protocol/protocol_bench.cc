// Building one update packet, and reading one price text, against their floor:
// a plain memcpy of a packet of the same size, measured in the same run. The
// symbol is four characters, so every packet is 173 bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "server/protocol/packets.h"
#include "server/protocol/price_text.h"

namespace {

using tqx::logs::DateValue;
using tqx::protocol::UpdatePacket;

// A four-character symbol keeps every built packet at 173 bytes, the same size that the memcpy
// floor copies.
constexpr char kSymbol[] = "MSFT";
// A fixed record time, so the work per build does not depend on the clock.
const DateValue kRecordTime = DateValue::FromFields(2001, 5, 9, 14, 3, 22);

void BM_MemcpyOfAPacket(benchmark::State& state) {
  std::array<uint8_t, 173> from{};
  std::array<uint8_t, 173> to{};
  for (auto _ : state) {
    // Marking the source as escaping stops the compiler from treating its zero contents as known
    // and removing the copy.
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}

void BM_BuildTradeUpdate(benchmark::State& state) {
  UpdatePacket packet;
  // Read once before the loop, so the clock read is not part of the timing.
  const DateValue send_time = DateValue::Now();
  int32_t last = 12345;
  // ++last changes the trade price on each pass, so no two builds are identical.
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.BuildTradeUpdate(kRecordTime, send_time, kSymbol, ++last, 12340,
                                                     12350, 12400, 11900, 12000, 10, 1000, 100));
    benchmark::ClobberMemory();
  }
  // Byte throughput uses the length of the last packet built, on the assumption that every build
  // had that same length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.length()));
}

void BM_BuildExtTradeUpdate(benchmark::State& state) {
  UpdatePacket packet;
  const DateValue send_time = DateValue::Now();
  int32_t last = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.BuildExtTradeUpdate(kRecordTime, send_time, kSymbol, ++last,
                                                        12340, 12350, 12400, 11900, 12000, 10, 1000,
                                                        100, 12010, 1, 2, 3));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.length()));
}

void BM_BuildQuoteUpdate(benchmark::State& state) {
  UpdatePacket packet;
  const DateValue send_time = DateValue::Now();
  int32_t last = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(packet.BuildQuoteUpdate(
        tqx::protocol::kOrderUpdateCode, kRecordTime, send_time, kSymbol, ++last, 12340, 12350,
        12400, 11900, 12000, 10, 1000, 100, 0, 1, 2, 3, 0xE000));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.length()));
}

// Parses one captured text per benchmark; each BENCHMARK_CAPTURE below names its text's format in
// the benchmark's name.
void ParsePriceOf(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tqx::protocol::ParsePrice(text, false));
  }
}

BENCHMARK(BM_MemcpyOfAPacket);
BENCHMARK(BM_BuildTradeUpdate);
BENCHMARK(BM_BuildExtTradeUpdate);
BENCHMARK(BM_BuildQuoteUpdate);
BENCHMARK_CAPTURE(ParsePriceOf, decimal, "1234.56");
BENCHMARK_CAPTURE(ParsePriceOf, thousands, "1,234,567.125");
BENCHMARK_CAPTURE(ParsePriceOf, whole, "125");
BENCHMARK_CAPTURE(ParsePriceOf, thirty_seconds, "101t16");
BENCHMARK_CAPTURE(ParsePriceOf, exponent, "1.5e2");

}  // namespace

BENCHMARK_MAIN();
