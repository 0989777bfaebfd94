// FeedDateTime: the date-time value that extended tick records carry.
//
// A status and a day number: days since 30 December 1899, the fraction being
// the time of day. The channel carries both as they are (status as a 32-bit
// integer, the day number as an IEEE double), so a status other than the
// three named ones survives a round trip unchanged; nothing in the feed
// interprets it. Value type; any thread.
#pragma once

#include <cstdint>

namespace tqx::feed {

struct FeedDateTime {
  enum class Status : int32_t { kValid = 0, kInvalid = 1, kNull = 2 };

  Status status = Status::kValid;
  double value = 0.0;

  friend bool operator==(const FeedDateTime&, const FeedDateTime&) = default;
};

}  // namespace tqx::feed
