// Tick and TickSource: one set of SendTick arguments, and where tqxhost takes
// them from (a CSV file or standard input, or the synthetic feed).
//
// A source owns its reading state; the host's main thread alone asks it for
// ticks, one at a time.
#pragma once

#include <cstdint>
#include <string>

namespace tqx::tqxhost {

// The arguments of SendTick, named as in the thunk's header.
struct Tick {
  std::string symbol;
  int32_t tradePrice = 0;
  int32_t openPrice = 0;
  int32_t highPrice = 0;
  int32_t lowPrice = 0;
  int32_t priceBase = 0;
  int32_t tradeVolume = 0;
  int32_t totalVolume = 0;
  int32_t fieldMask = 0;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

class TickSource {
 public:
  enum class Result { kTick, kEnd, kError };

  virtual ~TickSource() = default;

  // The next tick. kEnd at the end of the input, and as soon as a stop is
  // requested; kError when the input is bad (error() says where and why; the
  // source gives nothing more after it).
  virtual Result Next(Tick* tick) = 0;

  // Where the last tick came from, for messages ("line 7", "tick 42").
  virtual std::string Where() const = 0;

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

}  // namespace tqx::tqxhost
