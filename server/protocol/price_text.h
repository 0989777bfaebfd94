// Price texts: a price or volume as a data source prints it, turned into a
// 32-bit value in units of 1/base.
//
// Three notations, chosen by the letters of the text as received:
//   - a 't' or 'T' anywhere: thirty-seconds, "101t16" is 101 + 16/32 (base 32);
//   - otherwise an 'e' or 'E': a number with an exponent (base 100000);
//   - otherwise a decimal number with a point or a comma (base 1 to 100000).
// No text is rejected: characters that belong to no number are dropped or end
// the reading, and a text without digits gives 0. Any bytes of any length are
// safe, and every result that would not fit 32 bits is held at the nearest
// end of the 32-bit range.
//
// With `debug` on, the exponent and thirty-seconds notations trace their work
// into "tolmar.log"; decimal texts leave no trace. No state; the server thread
// calls it, but any thread may.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tqx::protocol {

inline constexpr std::string_view kTraceLogName = "tolmar.log";
inline constexpr int32_t kExponentBase = 100000;
inline constexpr int32_t kThirtySecondsBase = 32;

struct PriceValue {
  int32_t value;
  int32_t base;

  friend bool operator==(const PriceValue&, const PriceValue&) = default;
};

PriceValue ParsePrice(std::string_view text, bool debug);

// Reads an integer the way the C library's atol does (leading white space, an
// optional sign, then digits up to the first other character; no digits give
// 0), except that a number beyond the 32-bit range is held at its nearest end
// instead of being undefined.
int32_t ReadLeadingInteger(std::string_view text);

// The number as the exponent trace prints it: at most ten significant digits,
// trailing zeros of the fraction dropped and the decimal point kept ("100.",
// "1.5", "1.e+20").
std::string FormatTraceNumber(double number);

}  // namespace tqx::protocol
