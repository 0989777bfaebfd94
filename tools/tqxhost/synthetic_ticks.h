// SyntheticTicks: a made-up feed for demos and load, one random walk of trade
// prices per symbol, paced at a steady rate.
//
// Each tick is a trade (fieldMask 0x40) of the next symbol in turn: prices in
// hundredths (priceBase 100), the day's open, high and low kept per symbol, a
// random trade volume added to a growing total volume, and the local date and
// time of the moment it is made. Next waits until the tick is due, and ends
// at the count or the duration (whichever comes first; with neither, only a
// stop ends it) or as soon as a stop is requested.
//
// One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/tqxhost/tick_source.h"

namespace tqx::tqxhost {

struct SyntheticOptions {
  std::vector<std::string> symbols = {"ALPHA", "BRAVO", "CHARLIE"};
  double rate = 10;  // ticks per second over all symbols; 0 sends as fast as possible
  std::optional<double> duration_s;
  std::optional<uint64_t> count;
  std::optional<uint32_t> seed;  // unset: a fresh seed every run
};

class SyntheticTicks : public TickSource {
 public:
  static constexpr int32_t kPriceBase = 100;
  static constexpr int32_t kTradeMask = 0x40;

  SyntheticTicks(const SyntheticOptions& options, std::function<bool()> stop_requested);

  Result Next(Tick* tick) override;
  std::string Where() const override;

 private:
  struct Walk {
    std::string symbol;
    int32_t price = 0;
    int32_t open = 0;
    int32_t high = 0;
    int32_t low = 0;
    int32_t total_volume = 0;
  };
  using Clock = std::chrono::steady_clock;

  // Sleeps until `due` in short steps; false when a stop came first.
  bool WaitUntil(Clock::time_point due);
  void Step(Walk& walk, Tick* tick);

  SyntheticOptions options_;
  std::function<bool()> stop_requested_;
  std::mt19937 random_;
  std::vector<Walk> walks_;
  Clock::time_point start_;
  uint64_t made_ = 0;
};

}  // namespace tqx::tqxhost
