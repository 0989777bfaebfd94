#include "server/protocol/price_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "server/logs/log_writer.h"

namespace tqx::protocol {
namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr size_t kMaxFractionDigits = 5;

int32_t Clamp32(int64_t value) {
  if (value < kInt32Min) return static_cast<int32_t>(kInt32Min);
  if (value > kInt32Max) return static_cast<int32_t>(kInt32Max);
  return static_cast<int32_t>(value);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C library's isspace sees it in the "C" locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool Contains(std::string_view text, char a, char b) {
  return text.find(a) != std::string_view::npos || text.find(b) != std::string_view::npos;
}

void TraceLine(std::string_view text) { logs::WriteLogLine(std::string(kTraceLogName), text); }

PriceValue ParseThirtySeconds(std::string_view text, bool debug) {
  if (debug) {
    logs::AppendToFile(std::string(kTraceLogName), "Parsing t record in TQX module \r\nIN: ");
    std::string echo(text);
    echo.append(" OUT: ");
    logs::AppendToFile(std::string(kTraceLogName), echo);
  }
  size_t split = text.find('t');
  if (split == std::string_view::npos) split = text.find('T');
  const int64_t whole = ReadLeadingInteger(text.substr(0, split));
  const int64_t thirty_seconds = ReadLeadingInteger(text.substr(split + 1));
  if (debug) {
    std::string without_letters;
    for (char c : text) {
      if (c != 't' && c != 'T') without_letters.push_back(c);
    }
    without_letters.append("\r\n");
    logs::AppendToFile(std::string(kTraceLogName), without_letters);
  }
  // Both parts are within 32 bits, so the sum is exact in 64 and only its
  // placement in 32 bits needs care.
  return PriceValue{Clamp32(whole * kThirtySecondsBase + thirty_seconds), kThirtySecondsBase};
}

// The longest prefix of `text` that the C library's atof would read as a
// decimal number (no hexadecimal, infinity or NaN forms: a price never uses
// them), converted independently of the locale. Nothing readable gives 0.
double ReadLeadingFloat(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  const size_t mantissa_start = i;
  size_t integer_digits = 0;     // without leading zeros
  size_t zeros_after_point = 0;  // leading zeros of the fraction while no digit counted
  bool any_digit = false;
  while (i < text.size() && IsDigit(text[i])) {
    if (integer_digits > 0 || text[i] != '0') ++integer_digits;
    any_digit = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    bool leading = integer_digits == 0;
    while (i < text.size() && IsDigit(text[i])) {
      if (leading && text[i] == '0') ++zeros_after_point;
      if (text[i] != '0') leading = false;
      any_digit = true;
      ++i;
    }
  }
  if (!any_digit) return 0.0;
  size_t end = i;

  // An exponent counts only when it has a digit.
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool exponent_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent_negative = text[j++] == '-';
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) {
        // Far beyond any double's range; held there so that it cannot overflow.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (exponent_negative) exponent = -exponent;
      end = j;
    }
  }

  double magnitude = 0.0;
  const char* first = text.data() + mantissa_start;
  const char* last = text.data() + end;
  const auto [ptr, ec] = std::from_chars(first, last, magnitude, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one follows from the position
    // of the first significant digit.
    const int64_t decimal_position = integer_digits > 0
                                         ? static_cast<int64_t>(integer_digits) + exponent
                                         : exponent - static_cast<int64_t>(zeros_after_point);
    magnitude = decimal_position > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    magnitude = 0.0;  // not reached for the prefixes built above
  }
  return negative ? -magnitude : magnitude;
}

PriceValue ParseExponent(std::string_view text, bool debug) {
  std::string dotted(text);
  for (char& c : dotted) {
    if (c == ',') c = '.';
  }
  const double number = ReadLeadingFloat(dotted);
  if (debug) {
    TraceLine("<Parsing dde data by tqx module>");
    TraceLine("Input float value: " + FormatTraceNumber(number));
  }
  // A number whose scaled value does not fit 32 bits is held at the nearest
  // end of the range rather than converted with undefined behaviour; a tie is
  // rounded away from zero.
  const double scaled = number * kExponentBase;
  int32_t value;
  if (scaled >= static_cast<double>(kInt32Max) + 0.5) {
    value = static_cast<int32_t>(kInt32Max);
  } else if (scaled <= static_cast<double>(kInt32Min) - 0.5) {
    value = static_cast<int32_t>(kInt32Min);
  } else {
    value = static_cast<int32_t>(std::llround(scaled));
  }
  if (debug) {
    TraceLine("Output DWORD value: " + std::to_string(value) +
              "; Output base: " + std::to_string(kExponentBase));
  }
  return PriceValue{value, kExponentBase};
}

PriceValue ParseDecimal(std::string_view text) {
  // Digits, the seven characters after them (":;<=>?@"), point, comma, minus.
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if ((c >= 0x30 && c <= 0x40) || c == '.' || c == ',' || c == '-') kept.push_back(c);
  }

  size_t separator = kept.find('.');
  if (separator == std::string::npos) separator = kept.find(',');
  if (separator == std::string::npos) return PriceValue{ReadLeadingInteger(kept), 1};

  std::string_view fraction = std::string_view(kept).substr(separator + 1, kMaxFractionDigits);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);

  int32_t base = 1;
  for (size_t n = 0; n < fraction.size(); ++n) base *= 10;

  std::string digits;
  digits.reserve(separator + fraction.size());
  for (char c : std::string_view(kept).substr(0, separator)) {
    if (c != ',' && c != '.') digits.push_back(c);
  }
  for (char c : fraction) {
    if (c != ',' && c != '.') digits.push_back(c);
  }
  return PriceValue{ReadLeadingInteger(digits), base};
}

}  // namespace

int32_t ReadLeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Held just past the 32-bit range once it gets there; more digits change
  // nothing but are still consumed.
  constexpr int64_t kCeiling = kInt32Max + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCeiling) magnitude = kCeiling;
  }
  return Clamp32(negative ? -magnitude : magnitude);
}

std::string FormatTraceNumber(double number) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 10);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (!std::isfinite(number) || text.find('.') != std::string::npos) return text;
  const size_t exponent = text.find('e');
  text.insert(exponent == std::string::npos ? text.size() : exponent, ".");
  return text;
}

PriceValue ParsePrice(std::string_view text, bool debug) {
  if (Contains(text, 't', 'T')) return ParseThirtySeconds(text, debug);
  if (Contains(text, 'e', 'E')) return ParseExponent(text, debug);
  return ParseDecimal(text);
}

}  // namespace tqx::protocol
