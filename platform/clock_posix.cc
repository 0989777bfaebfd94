#include <ctime>

#include "platform/clock.h"

namespace tqx::platform {

bool LocalNow(LocalTime* out) {
  std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  // Callers ask many times a second (every log line, every update packet);
  // the breakdown only changes with the second.
  thread_local std::time_t cached_second = -1;
  thread_local LocalTime cached;
  if (now != cached_second) {
    std::tm tm;
    if (::localtime_r(&now, &tm) == nullptr) return false;
    cached.year = tm.tm_year + 1900;
    cached.month = tm.tm_mon + 1;
    cached.day = tm.tm_mday;
    cached.hour = tm.tm_hour;
    cached.minute = tm.tm_min;
    cached.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    cached_second = now;
  }
  *out = cached;
  return true;
}

}  // namespace tqx::platform
