/*
 * Reads tick rows from a CSV stream for a TickSource. The header is read lazily on the first Next
 * and must contain "symbol"; every other column must name an entry of a fixed table of int32 Tick
 * fields. column_of_ records, for each table entry, the CSV column that feeds it or -1. Convert
 * fills each Tick by parsing bound cells and applying the entry's fallback to unbound ones. Next
 * acts as a one-way state machine: once done_ is set, every later call returns kEnd.
 */
#include "tools/tqxhost/csv_ticks.h"

#include <charconv>
#include <cstddef>

#include "platform/clock.h"
#include "tools/common/parse_number.h"

namespace tqx::tqxhost {

namespace {

// How an unbound field is filled: zero, the default price base, the trade mask bit, or the current
// local time.
enum class Default { kZero, kPriceBase, kTradeMask, kClock };

struct Column {
  const char* name;
  // Pointer-to-member, so one loop can address any int32 field of a Tick.
  int32_t Tick::*field;
  Default fallback;
};

// In SendTick's order; `symbol` is handled on its own.
constexpr Column kColumns[] = {
    {"tradePrice", &Tick::tradePrice, Default::kZero},
    {"openPrice", &Tick::openPrice, Default::kZero},
    {"highPrice", &Tick::highPrice, Default::kZero},
    {"lowPrice", &Tick::lowPrice, Default::kZero},
    {"priceBase", &Tick::priceBase, Default::kPriceBase},
    {"tradeVolume", &Tick::tradeVolume, Default::kZero},
    {"totalVolume", &Tick::totalVolume, Default::kZero},
    {"fieldMask", &Tick::fieldMask, Default::kTradeMask},
    {"year", &Tick::year, Default::kClock},
    {"month", &Tick::month, Default::kClock},
    {"day", &Tick::day, Default::kClock},
    {"hour", &Tick::hour, Default::kClock},
    {"minute", &Tick::minute, Default::kClock},
    {"second", &Tick::second, Default::kClock},
};
constexpr size_t kColumnCount = std::size(kColumns);
constexpr int32_t kDefaultPriceBase = 100;
// Default fieldMask when the header has no fieldMask column.
constexpr int32_t kTradeMask = 0x40;

std::string ColumnList() {
  std::string list = "symbol";
  for (const Column& c : kColumns) list += std::string(", ") + c.name;
  return list;
}

// A mask reads naturally in hexadecimal; any 32-bit pattern is allowed.
bool ParseMask(std::string_view text, int32_t* value, std::string* error) {
  // The "0x" prefix is recognized only with at least one digit after it. A bare "0x" goes to
  // ParseInt32 and fails there.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint32_t bits = 0;
    const char* end = text.data() + text.size();
    auto [stop, status] = std::from_chars(text.data() + 2, end, bits, 16);
    if (status != std::errc() || stop != end) {
      *error =
          "\"" + std::string(text) + "\" is not a hexadecimal mask (expected 0x0 to 0xFFFFFFFF)";
      return false;
    }
    *value = static_cast<int32_t>(bits);
    return true;
  }
  return tools::ParseInt32(text, value, error);
}

// Called only for the six kClock fields. Any field that is not year through minute falls to
// seconds.
int32_t ClockField(const platform::LocalTime& now, int32_t Tick::*field) {
  if (field == &Tick::year) return now.year;
  if (field == &Tick::month) return now.month;
  if (field == &Tick::day) return now.day;
  if (field == &Tick::hour) return now.hour;
  if (field == &Tick::minute) return now.minute;
  return now.second;
}

}  // namespace

CsvTicks::CsvTicks(std::istream& in, std::function<bool()> stop_requested)
    : in_(in), stop_requested_(std::move(stop_requested)), reader_(in) {}

std::string CsvTicks::Where() const { return "line " + std::to_string(line_); }

bool CsvTicks::ReadHeader() {
  if (!reader_.ReadHeader()) {
    error_ = reader_.error().ToString();
    return false;
  }
  const std::vector<std::string>& names = reader_.columns();
  // Checked before the loop so that a file without a symbol column gets this clearer message
  // rather than nothing.
  if (reader_.ColumnIndex("symbol") < 0) {
    error_ = "line 1: the header has no \"symbol\" column (columns: " + ColumnList() + ")";
    return false;
  }
  column_of_.assign(kColumnCount, -1);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "symbol") continue;
    size_t known = 0;
    while (known < kColumnCount && names[i] != kColumns[known].name) ++known;
    if (known == kColumnCount) {
      error_ = "line 1, column " + std::to_string(i + 1) + ": unknown column \"" + names[i] +
               "\" (columns: " + ColumnList() + ")";
      return false;
    }
    // A name given twice binds to its later column, because the assignment overwrites the earlier
    // one.
    column_of_[known] = static_cast<int>(i);
  }
  return true;
}

TickSource::Result CsvTicks::Next(Tick* tick) {
  if (done_) return Result::kEnd;
  if (!started_) {
    started_ = true;
    // No bytes at all: nothing to send, which is not a malformed file.
    if (in_.peek() == std::istream::traits_type::eof()) {
      done_ = true;
      return Result::kEnd;
    }
    if (!ReadHeader()) {
      done_ = true;
      // A stop requested while the header was being read is reported as an end, not as a malformed
      // file.
      return stop_requested_() ? Result::kEnd : Result::kError;
    }
  }
  tools::CsvRecord record;
  if (!reader_.Next(&record)) {
    done_ = true;
    // A stop cuts the input short wherever it is; that is not a bad row.
    if (!reader_.failed() || stop_requested_()) return Result::kEnd;
    error_ = reader_.error().ToString();
    return Result::kError;
  }
  // Saved for Where(), so later messages can name the row that was last read.
  line_ = record.line;
  // A bad cell also sets done_, so no further rows are read after the first error.
  if (!Convert(record, tick)) {
    done_ = true;
    return Result::kError;
  }
  return Result::kTick;
}

bool CsvTicks::Convert(const tools::CsvRecord& record, Tick* tick) {
  // The symbol cell is copied as it stands, with no parsing or check.
  tick->symbol = record.fields[reader_.ColumnIndex("symbol")];
  platform::LocalTime now;
  bool have_now = false;
  for (size_t c = 0; c < kColumnCount; ++c) {
    const Column& column = kColumns[c];
    int32_t& target = tick->*column.field;
    int index = column_of_[c];
    if (index >= 0) {
      std::string why;
      const std::string& text = record.fields[index];
      // Only fieldMask accepts the hexadecimal form; every other column is a decimal int32.
      bool ok = column.field == &Tick::fieldMask ? ParseMask(text, &target, &why)
                                                 : tools::ParseInt32(text, &target, &why);
      if (!ok) {
        error_ = "line " + std::to_string(record.line) + ", column " + std::to_string(index + 1) +
                 " (" + column.name + "): " + why;
        return false;
      }
      continue;
    }
    switch (column.fallback) {
      case Default::kZero:
        target = 0;
        break;
      case Default::kPriceBase:
        target = kDefaultPriceBase;
        break;
      case Default::kTradeMask:
        target = kTradeMask;
        break;
      case Default::kClock:
        // The first successful clock reading of a row serves the rest of its clock fields. A field
        // for which no reading has yet succeeded gets 0.
        if (!have_now) {
          // One reading for all six fields, so they never straddle a second.
          have_now = platform::LocalNow(&now);
        }
        target = have_now ? ClockField(now, column.field) : 0;
        break;
    }
  }
  return true;
}

}  // namespace tqx::tqxhost
