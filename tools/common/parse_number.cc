/*
 * Converts text to numbers strictly. The integer parsers share ParseInteger, which checks the form
 * by hand, reads the unsigned magnitude with std::from_chars, applies the sign in int64_t and
 * tests the result against the target type's limits; ParseAs then narrows it. ParseDouble screens
 * how the text starts and leaves the rest to from_chars. Each failure goes through SetError, which
 * writes the message only when the caller passed a place for it and returns false, so a target is
 * written only on success.
 */
#include "tools/common/parse_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tqx::tools {

namespace {

bool SetError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The integer in `text`, which must lie within [min, max].
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t* value,
                  std::string* error) {
  // The range text, such as "0 to 65535" for uint16_t, goes into every integer error message.
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  if (text.empty()) return SetError(error, "empty, expected a whole number from " + range);

  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A bare sign leaves digits empty and so is not a number; "+-1" and "--1" fail because only one
  // sign is stripped.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && IsDigit(c);
  if (!all_digits) {
    return SetError(error,
                    Quoted(text) + " is not a whole decimal number (expected " + range + ")");
  }

  uint64_t magnitude = 0;
  // from_chars reports result_out_of_range for magnitudes beyond 64 bits, such as a 23-digit
  // input, and that also ends in the out-of-range error.
  auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // Every type here is at most 32 bits wide, so an in-range magnitude is far
  // below what an int64_t holds.
  bool in_range = status == std::errc() && end == digits.data() + digits.size() &&
                  magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  int64_t signed_value =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  // Negative text for an unsigned type gives a value below 0: "-1" for uint16_t is -1 < 0 and out
  // of range, while "-2147483648" for int32_t equals the minimum and passes.
  if (!in_range || signed_value < min || signed_value > max) {
    return SetError(error, Quoted(text) + " is out of range (expected " + range + ")");
  }
  *value = signed_value;
  return true;
}

template <typename Int>
bool ParseAs(std::string_view text, Int* value, std::string* error) {
  int64_t wide = 0;
  if (!ParseInteger(text, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), &wide,
                    error)) {
    return false;
  }
  *value = static_cast<Int>(wide);
  return true;
}

}  // namespace

bool ParseInt32(std::string_view text, int32_t* value, std::string* error) {
  return ParseAs(text, value, error);
}

bool ParseUInt16(std::string_view text, uint16_t* value, std::string* error) {
  return ParseAs(text, value, error);
}

bool ParseUInt8(std::string_view text, uint8_t* value, std::string* error) {
  return ParseAs(text, value, error);
}

bool ParseDouble(std::string_view text, double* value, std::string* error) {
  if (text.empty()) return SetError(error, "empty, expected a number");
  std::string_view body = text;
  // from_chars accepts no leading '+', so one is dropped here.
  if (body.front() == '+') body.remove_prefix(1);
  // from_chars also takes "inf" and "nan", and a second sign after '+';
  // a number here starts with a digit, a point or one minus sign.
  std::string_view unsigned_body = body;
  // Comparing data pointers tells whether a '+' was dropped: for "+-1" body starts past the text,
  // the minus is kept, and the start test fails.
  if (!unsigned_body.empty() && unsigned_body.front() == '-' && body.data() == text.data()) {
    unsigned_body.remove_prefix(1);
  }
  bool starts_well =
      !unsigned_body.empty() && (IsDigit(unsigned_body.front()) || unsigned_body.front() == '.');
  double parsed = 0;
  auto [end, status] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  // A remainder after a parsed prefix fails too: "0x1p3" stops after the 0, and "1,5" stops after
  // the 1.
  if (!starts_well || end != body.data() + body.size() ||
      (status != std::errc() && status != std::errc::result_out_of_range)) {
    return SetError(error, Quoted(text) + " is not a number");
  }
  // Overflow such as "1e999" passes the form checks and is reported as out of range rather than
  // not a number.
  if (status == std::errc::result_out_of_range || !std::isfinite(parsed)) {
    return SetError(error, Quoted(text) + " is out of range for a number");
  }
  *value = parsed;
  return true;
}

}  // namespace tqx::tools
