#include "tools/tqxhost/progress.h"

#include <cstdio>

namespace tqx::tqxhost {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(500);
}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), last_time_(Clock::now()) {}

void Progress::Update(uint64_t sent, uint64_t failed) {
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now - last_time_ < kInterval) return;
  double seconds = std::chrono::duration<double>(now - last_time_).count();
  double rate = static_cast<double>(sent - last_sent_) / seconds;
  // "\r" returns to the start of the line and "\033[K" wipes what a longer
  // earlier text left behind.
  std::fprintf(stderr, "\r%llu ticks sent, %.0f/s, %llu failed\033[K",
               static_cast<unsigned long long>(sent), rate,
               static_cast<unsigned long long>(failed));
  std::fflush(stderr);
  shown_ = true;
  last_time_ = now;
  last_sent_ = sent;
}

void Progress::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace tqx::tqxhost
