// CsvTicks: ticks from CSV text whose header row names SendTick's arguments.
//
// Columns: symbol, tradePrice, openPrice, highPrice, lowPrice, priceBase,
// tradeVolume, totalVolume, fieldMask, year, month, day, hour, minute, second,
// in any order. `symbol` is required. A column left out takes its default in
// every row: 0 for prices and volumes, 100 for priceBase, 64 (0x40, a trade)
// for fieldMask, and the local clock at the moment of sending for the date
// and time columns. A column of another name is an error, so that a misspelt
// name is never silently replaced by its default. Values are whole decimal
// 32-bit numbers with nothing around them; fieldMask may also be written in
// hexadecimal (0x40). An input with no bytes at all holds no ticks.
//
// Borrows the stream, which must outlive it. One thread.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/csv_reader.h"
#include "tools/tqxhost/tick_source.h"

namespace tqx::tqxhost {

class CsvTicks : public TickSource {
 public:
  // `stop_requested` is asked when the stream ends early, to tell a stop from
  // a truncated input.
  CsvTicks(std::istream& in, std::function<bool()> stop_requested);

  Result Next(Tick* tick) override;
  std::string Where() const override;

 private:
  bool ReadHeader();
  bool Convert(const tools::CsvRecord& record, Tick* tick);

  std::istream& in_;
  std::function<bool()> stop_requested_;
  tools::CsvReader reader_;
  bool started_ = false;
  bool done_ = false;
  int line_ = 0;
  // For each known column, its index in the header, or -1 when left out.
  std::vector<int> column_of_;
};

}  // namespace tqx::tqxhost
