/*
 * Turns feed records into update packets for the clients. Text prices go through ParsePrice and
 * ScaleToBase, and binary prices are used as they arrive. Every Process method runs the same
 * sequence: SymbolFits first, then the record and send times, then the prices, then the mask test,
 * and only after that a build into packet_, Send, and an optional data-log line. packet_ is the
 * only buffer and each build overwrites it, so Send has to follow every build before the next one
 * starts.
 */
#include "server/protocol/quote_processor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "server/logs/date_value.h"
#include "server/logs/log_writer.h"
#include "server/protocol/data_log.h"

namespace tqx::protocol {
namespace {

using logs::DateValue;

// True only when every bit of `bit` is set in `mask`; for the single-bit constants used here that
// is a plain set-bit test.
bool HasBit(int32_t mask, int32_t bit) { return (mask & bit) == bit; }

// The record's time. The fields are taken as unsigned 16-bit numbers, as the
// feed sources have always been read, so a negative field is out of range.
template <typename Record>
DateValue RecordTime(const Record& r) {
  // Goes through uint16_t so only the low 16 bits count: a year of 65536 + 2001 reads as 2001, and
  // a month of -1 reads as 65535.
  auto field = [](auto value) { return static_cast<int>(static_cast<uint16_t>(value)); };
  return DateValue::FromFields(field(r.year), field(r.month), field(r.day), field(r.hour),
                               field(r.minute), field(r.second));
}

// The low 32 bits of a 64-bit result, as two's complement.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

// Example of the multiple case: {125, 10} to 100 gives factor 10 and 1250. Example of the other
// case: {1015, 10} to 32 gives numerator 32480, half 5, and (32480 + 5) / 10 = 3248.
int32_t ScaleToBase(PriceValue price, int32_t common_base) {
  // A non-positive base would divide by zero below, so the value is returned unchanged.
  if (price.base <= 0 || common_base <= 0) return price.value;  // ParsePrice never gives these
  if (common_base % price.base == 0) {
    // Unsigned, so that a product beyond 32 bits wraps without undefined behaviour.
    const uint32_t factor = static_cast<uint32_t>(common_base / price.base);
    // The product is taken modulo 2^32: 30000 × 100000 = 3,000,000,000 comes back as a negative
    // int32, and INT32_MIN × 100000 comes back as 0.
    return static_cast<int32_t>(static_cast<uint32_t>(price.value) * factor);
  }
  // A 32-bit value times a 32-bit base always fits in 64 bits, so the numerator cannot overflow.
  const int64_t numerator = static_cast<int64_t>(price.value) * common_base;
  const int64_t half = price.base / 2;
  // Integer division truncates toward zero, so the magnitude is rounded and the sign put back;
  // halves round away from zero, and -32480 over 10 gives -3248.
  const int64_t rounded =
      numerator >= 0 ? (numerator + half) / price.base : -((-numerator + half) / price.base);
  // Truncated the same way as the multiple case, so both paths wrap alike.
  return Low32(rounded);
}

CQuoteProcessor::CQuoteProcessor(Broadcast broadcast, bool zero_volumes, bool debug)
    : broadcast_(std::move(broadcast)), zero_volumes_(zero_volumes), debug_(debug) {}

bool CQuoteProcessor::SymbolFits(std::string_view symbol) const {
  // A symbol exactly kMaxUpdateSymbolLength long still fits.
  if (symbol.size() <= kMaxUpdateSymbolLength) return true;
  // One entry per skipped record. The callers return before any price is parsed, so no trace is
  // written for that record.
  logs::WriteErrorLogEntry(kSymbolTooLongEntry);
  return false;
}

void CQuoteProcessor::Send() {
  // With an empty callback the packet is still built but goes nowhere. The callback gets the
  // mutable buffer, so it can patch it.
  if (broadcast_) broadcast_(packet_.data(), packet_.length());
}

int32_t CQuoteProcessor::Volume(int32_t trade_volume) const {
  // Only an exact 0 becomes 1; negative volumes pass through unchanged.
  return (!zero_volumes_ && trade_volume == 0) ? 1 : trade_volume;
}

ScaledPrices CQuoteProcessor::ScaleTextPrices(std::string_view trade, std::string_view ask,
                                              std::string_view bid, std::string_view high,
                                              std::string_view low, std::string_view open,
                                              const std::string* extra) const {
  // With debug_ on, each parse may append its own trace, even for a record that the mask test
  // later drops.
  const PriceValue p_trade = ParsePrice(trade, debug_);
  const PriceValue p_ask = ParsePrice(ask, debug_);
  const PriceValue p_bid = ParsePrice(bid, debug_);
  const PriceValue p_high = ParsePrice(high, debug_);
  const PriceValue p_low = ParsePrice(low, debug_);
  const PriceValue p_open = ParsePrice(open, debug_);
  // With no extra text the default {0, 1} stands in, and base 1 never raises the common base.
  const PriceValue p_extra = extra ? ParsePrice(*extra, debug_) : PriceValue{0, 1};

  // Every price's base counts, even that of a price the update may not show.
  uint32_t common = 1;
  // The common base is the largest base, not a common multiple. With "101t16" (base 32) beside
  // "101.5" (base 10) it is 32, so the decimal price takes ScaleToBase's rounding branch.
  for (const PriceValue& p : {p_trade, p_ask, p_bid, p_high, p_low, p_open, p_extra}) {
    common = std::max(common, static_cast<uint32_t>(p.base));
  }
  // The largest base ParsePrice returns fits in int32.
  const int32_t base = static_cast<int32_t>(common);
  return ScaledPrices{ScaleToBase(p_trade, base), ScaleToBase(p_ask, base),
                      ScaleToBase(p_bid, base),   ScaleToBase(p_high, base),
                      ScaleToBase(p_low, base),   ScaleToBase(p_open, base),
                      ScaleToBase(p_extra, base), base};
}

void CQuoteProcessor::ProcessTextTick(const feed::CTextTick& tick) {
  if (!SymbolFits(tick.symbol)) return;
  const DateValue record_time = RecordTime(tick);
  const DateValue send_time = DateValue::Now();
  const ScaledPrices p = ScaleTextPrices(tick.tradeText, tick.askText, tick.bidText, tick.highText,
                                         tick.lowText, tick.openText, nullptr);
  // Only the parsed value is kept and its base is dropped, so "1.5" yields 15.
  const int32_t trade_volume = Volume(ParsePrice(tick.tradeVolumeText, debug_).value);
  const int32_t total_volume = ParsePrice(tick.totalVolumeText, debug_).value;

  // The test is on the scaled trade price, so "0.00" is 0 and nothing is sent. The trade log below
  // is then skipped as well.
  if (!HasBit(tick.fieldMask, kTradeBit) || p.trade == 0) return;
  packet_.BuildTradeUpdate(record_time, send_time, tick.symbol, p.trade, p.bid, p.ask, p.high,
                           p.low, p.open, trade_volume, total_volume, p.base);
  Send();
  if (debug_) {
    WriteTradeLog(std::string(kTradeLogName), tick.symbol, p.trade, trade_volume, total_volume,
                  p.ask, p.bid, p.open, p.high, p.low, p.base);
  }
}

void CQuoteProcessor::ProcessDwordTick(const feed::CDwordTick& tick) {
  if (!SymbolFits(tick.symbol)) return;
  const DateValue record_time = RecordTime(tick);
  const DateValue send_time = DateValue::Now();
  const int32_t trade_volume = Volume(tick.tradeVolume);

  // Prices and priceBase are sent exactly as the host gave them, with no scaling.
  if (HasBit(tick.fieldMask, kTradeBit) && tick.tradePrice != 0) {
    packet_.BuildTradeUpdate(record_time, send_time, tick.symbol, tick.tradePrice, tick.bidPrice,
                             tick.askPrice, tick.highPrice, tick.lowPrice, tick.openPrice,
                             trade_volume, tick.totalVolume, tick.priceBase);
    Send();
  }
  // Every tick from the host is logged, sent or not.
  if (debug_) {
    // Written even when no update went out, so a record with a zero trade price logs "trade-0".
    WriteTradeLog(std::string(kTradeLogName), tick.symbol, tick.tradePrice, trade_volume,
                  tick.totalVolume, tick.askPrice, tick.bidPrice, tick.openPrice, tick.highPrice,
                  tick.lowPrice, tick.priceBase);
  }
}

void CQuoteProcessor::ProcessTextTickExt(const feed::CTextTickExt& tick) {
  if (!SymbolFits(tick.symbol)) return;
  const DateValue record_time = RecordTime(tick);
  const DateValue send_time = DateValue::Now();
  // The extra price's base joins the maximum: "12.5" beside "12.345" makes base 1000 and trade
  // 12500.
  const ScaledPrices p = ScaleTextPrices(tick.tradeText, tick.askText, tick.bidText, tick.highText,
                                         tick.lowText, tick.openText, &tick.extraPriceText);
  const int32_t trade_volume = Volume(ParsePrice(tick.tradeVolumeText, debug_).value);
  const int32_t total_volume = ParsePrice(tick.totalVolumeText, debug_).value;
  // The extra values are parsed to their values only and are not scaled to the common base.
  const int32_t extra1 = ParsePrice(tick.extraText1, debug_).value;
  const int32_t extra2 = ParsePrice(tick.extraText2, debug_).value;
  const int32_t extra3 = ParsePrice(tick.extraText3, debug_).value;

  if (!HasBit(tick.fieldMask, kTradeBit) || p.trade == 0) return;
  // The second and third extra values go out in each other's place.
  packet_.BuildExtTradeUpdate(record_time, send_time, tick.symbol, p.trade, p.bid, p.ask, p.high,
                              p.low, p.open, trade_volume, total_volume, p.base, p.extra, extra1,
                              extra3, extra2);
  Send();
  if (debug_) {
    WriteTradeLog(std::string(kTradeLogName), tick.symbol, p.trade, trade_volume, total_volume,
                  p.ask, p.bid, p.open, p.high, p.low, p.base);
  }
}

void CQuoteProcessor::ProcessDwordTickExt(const feed::CDwordTickExt& tick) {
  if (!SymbolFits(tick.symbol)) return;
  const DateValue record_time = RecordTime(tick);
  const DateValue send_time = DateValue::Now();

  // Everything comes straight from the tick, with the mask sent as it stands. Volume() is not
  // applied here, so a trade volume of 0 stays 0.
  auto send_quote = [&](uint16_t packet_code, std::string_view log_name) {
    packet_.BuildQuoteUpdate(packet_code, record_time, send_time, tick.symbol, tick.tradePrice,
                             tick.bidPrice, tick.askPrice, tick.highPrice, tick.lowPrice,
                             tick.openPrice, tick.tradeVolume, tick.totalVolume, tick.priceBase,
                             tick.quoteValue8, tick.quoteValue12, tick.bidSize, tick.askSize,
                             tick.fieldMask);
    Send();
    if (debug_) WriteQuoteLog(std::string(log_name), tick);
  };

  // Orders are tested before trades, so a tick with both (mask 0xE000) sends an order update and
  // then a trade update.
  const bool order = (HasBit(tick.fieldMask, kAskBit) && tick.askPrice != 0) ||
                     (HasBit(tick.fieldMask, kBidBit) && tick.bidPrice != 0);
  const bool trade = HasBit(tick.fieldMask, kTradeQuoteBit) && tick.tradePrice != 0;
  if (order) send_quote(kOrderUpdateCode, kQuoteOrdersLogName);
  if (trade) send_quote(kTradeUpdateCode, kQuoteTradesLogName);
  // The fallback sends a trade-code update for a non-zero mask that fails both tests, such as
  // 0x8000 with trade price 0; a mask of 0 sends nothing.
  if (!order && !trade && tick.fieldMask != 0) send_quote(kTradeUpdateCode, kQuoteUpdatesLogName);
}

}  // namespace tqx::protocol
