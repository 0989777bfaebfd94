// Progress: the line on a terminal that shows ticks sent, the current rate and
// failures while tqxhost sends, rewritten in place about twice a second.
//
// Writes to standard error only when enabled (a terminal, and not --quiet);
// disabled, every call does nothing. The main thread only.
#pragma once

#include <chrono>
#include <cstdint>

namespace tqx::tqxhost {

class Progress {
 public:
  explicit Progress(bool enabled);

  // Shows the counts when the last update is half a second old.
  void Update(uint64_t sent, uint64_t failed);
  // Wipes the line so that what follows starts on a clean one.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  bool enabled_;
  bool shown_ = false;
  Clock::time_point last_time_;
  uint64_t last_sent_ = 0;
};

}  // namespace tqx::tqxhost
