/*
 * Formats one trade or extended-quote line as text and appends it to a log file, with rotation
 * handled by the log writer. Field appends a label and then the value in signed decimal. Each
 * writer reads the clock once and passes that moment both to the formatter and to
 * WriteRotatedLine.
 */
#include "server/protocol/data_log.h"

#include "server/logs/log_writer.h"

namespace tqx::protocol {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// std::to_string prints a negative value with its minus sign, so it lands right after the label's
// own dash: "trade--1".
void Field(std::string& line, std::string_view label, int32_t value) {
  line.append(label);
  line.append(std::to_string(value));
}

}  // namespace

std::string TradeLogLine(const logs::DateValue& moment, std::string_view symbol, int32_t trade,
                         int32_t ivol, int32_t cvol, int32_t ask, int32_t bid, int32_t open,
                         int32_t high, int32_t low, int32_t punkt) {
  // The trade stamp is "dd/mm/YYYY-HH:MM:SS," with the symbol following the comma directly.
  std::string line = moment.Format("%d/%m/%Y-%H:%M:%S,");
  line.append(symbol);
  // The labels differ in their blanks ("ivol-" against "cvol -"); readers of
  // these logs match them as they stand.
  Field(line, " : trade-", trade);
  Field(line, "; ivol-", ivol);
  Field(line, "; cvol -", cvol);
  Field(line, "; ask -", ask);
  Field(line, "; bid -", bid);
  Field(line, "; open -", open);
  Field(line, "; high -", high);
  Field(line, "; low -", low);
  Field(line, "; punkt -", punkt);
  line.append(kLineEnd);
  return line;
}

std::string QuoteLogLine(const logs::DateValue& moment, const feed::CDwordTickExt& record) {
  // The quote stamp ends in a blank, and the two blanks appended next put three blanks before the
  // symbol.
  std::string line = moment.Format("%d/%m/%Y - %H:%M:%S ");
  line.append("  ");
  line.append(record.symbol);
  line.append(":");
  Field(line, "Trade ", record.tradePrice);
  Field(line, " ;Trade volume ", record.tradeVolume);
  Field(line, " ;Total volume ", record.totalVolume);
  Field(line, " ;Ask ", record.askPrice);
  Field(line, " ;Ask size ", record.askSize);
  Field(line, " ;Bid ", record.bidPrice);
  Field(line, " ;Bid size ", record.bidSize);
  Field(line, " ;Open ", record.openPrice);
  Field(line, " ;High ", record.highPrice);
  Field(line, " ;Low ", record.lowPrice);
  Field(line, " ;Base ", record.priceBase);
  // The mask goes through the signed int32_t field, so 0xE000 prints as 57344 and an all-ones mask
  // prints as -1.
  Field(line, " ;Mask ", record.fieldMask);
  line.append(kLineEnd);
  return line;
}

void WriteTradeLog(const std::string& file_name, std::string_view symbol, int32_t trade,
                   int32_t ivol, int32_t cvol, int32_t ask, int32_t bid, int32_t open, int32_t high,
                   int32_t low, int32_t punkt) {
  // One moment for both uses means the stamp in the line and any rotated file name come from the
  // same clock reading.
  const logs::DateValue moment = logs::DateValue::Now();
  logs::WriteRotatedLine(
      file_name, TradeLogLine(moment, symbol, trade, ivol, cvol, ask, bid, open, high, low, punkt),
      moment);
}

void WriteQuoteLog(const std::string& file_name, const feed::CDwordTickExt& record) {
  const logs::DateValue moment = logs::DateValue::Now();
  logs::WriteRotatedLine(file_name, QuoteLogLine(moment, record), moment);
}

}  // namespace tqx::protocol
