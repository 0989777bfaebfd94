// The local wall clock, to the whole second. Any thread.
#pragma once

#include <cstdint>

namespace tqx::platform {

struct LocalTime {
  int year = 0;    // with century
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59 (a leap second reads as 59)
};

// Now, broken down in the local time zone; false when the clock cannot be read
// or broken down.
bool LocalNow(LocalTime* out);

}  // namespace tqx::platform
