#include "tools/tqxhost/synthetic_ticks.h"

#include <algorithm>
#include <limits>

#include "platform/clock.h"
#include "platform/thread.h"

namespace tqx::tqxhost {

namespace {

// Short enough that a stop is seen at once, long enough not to spin.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

uint32_t FreshSeed() {
  std::random_device device;
  return device();
}

}  // namespace

SyntheticTicks::SyntheticTicks(const SyntheticOptions& options,
                               std::function<bool()> stop_requested)
    : options_(options),
      stop_requested_(std::move(stop_requested)),
      random_(options.seed ? *options.seed : FreshSeed()) {
  // Every symbol opens somewhere between 20.00 and 200.00.
  std::uniform_int_distribution<int32_t> opening(2000, 20000);
  for (const std::string& symbol : options_.symbols) {
    Walk walk;
    walk.symbol = symbol;
    walk.price = walk.open = walk.high = walk.low = opening(random_);
    walks_.push_back(walk);
  }
  start_ = Clock::now();
}

std::string SyntheticTicks::Where() const { return "tick " + std::to_string(made_); }

bool SyntheticTicks::WaitUntil(Clock::time_point due) {
  while (!stop_requested_()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    // Ticks less than a millisecond early go out now: at high rates they
    // leave in small bursts instead of in a busy loop.
    if (left.count() <= 0) return true;
    platform::SleepMs(static_cast<uint32_t>(std::min(left, kLongestSleep).count()));
  }
  return false;
}

TickSource::Result SyntheticTicks::Next(Tick* tick) {
  if (walks_.empty() || stop_requested_()) return Result::kEnd;
  if (options_.count && made_ >= *options_.count) return Result::kEnd;
  auto limit = options_.duration_s
                   ? start_ + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(*options_.duration_s))
                   : Clock::time_point::max();
  if (options_.rate > 0) {
    auto due = start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(made_ / options_.rate));
    if (due >= limit) return Result::kEnd;
    if (!WaitUntil(due)) return Result::kEnd;
  } else if (Clock::now() >= limit) {
    return Result::kEnd;
  }
  Step(walks_[made_ % walks_.size()], tick);
  ++made_;
  return Result::kTick;
}

void SyntheticTicks::Step(Walk& walk, Tick* tick) {
  // Moves of up to 0.05 either way, never below one hundredth.
  std::uniform_int_distribution<int32_t> move(-5, 5);
  std::uniform_int_distribution<int32_t> volume(1, 500);
  walk.price = std::max(1, walk.price + move(random_));
  walk.high = std::max(walk.high, walk.price);
  walk.low = std::min(walk.low, walk.price);
  int32_t traded = volume(random_);
  // The total wraps to the start rather than overflow on a feed left running
  // for weeks at a high rate.
  if (walk.total_volume > std::numeric_limits<int32_t>::max() - traded) walk.total_volume = 0;
  walk.total_volume += traded;

  tick->symbol = walk.symbol;
  tick->tradePrice = walk.price;
  tick->openPrice = walk.open;
  tick->highPrice = walk.high;
  tick->lowPrice = walk.low;
  tick->priceBase = kPriceBase;
  tick->tradeVolume = traded;
  tick->totalVolume = walk.total_volume;
  tick->fieldMask = kTradeMask;
  platform::LocalTime now;
  if (!platform::LocalNow(&now)) now = platform::LocalTime();
  tick->year = now.year;
  tick->month = now.month;
  tick->day = now.day;
  tick->hour = now.hour;
  tick->minute = now.minute;
  tick->second = now.second;
}

}  // namespace tqx::tqxhost
