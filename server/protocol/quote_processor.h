// CQuoteProcessor: turns feed records into update packets for the clients.
//
// Each record becomes zero, one or two update packets, built one at a time in
// the processor's own update packet buffer and handed to the broadcast
// callback before the next is built; with Debug on, the record then goes to
// its data log. Text records are converted by ParsePrice and brought to the
// largest of their price bases; binary records carry their prices as they are.
//
// The broadcast callback receives the buffer itself and may patch it in place
// (each recipient's send counter goes into bytes 12 to 15); it must not keep
// the pointer past the call. The processor owns its buffer and nothing else.
// It belongs to the server thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "feed/records.h"
#include "server/protocol/packets.h"
#include "server/protocol/price_text.h"

namespace tqx::protocol {

// Bits of a record's field mask.
inline constexpr int32_t kTradeBit = 0x40;         // CTextTick, CDwordTick, CTextTickExt
inline constexpr int32_t kAskBit = 0x2000;         // CDwordTickExt: an order on the ask side
inline constexpr int32_t kBidBit = 0x4000;         // CDwordTickExt: an order on the bid side
inline constexpr int32_t kTradeQuoteBit = 0x8000;  // CDwordTickExt: a trade

// The error-log entry of a record whose symbol does not fit an update packet.
inline constexpr std::string_view kSymbolTooLongEntry =
    " - Record skipped: its symbol is longer than 1001 characters";

// A text record's prices, each scaled to the record's common base.
struct ScaledPrices {
  int32_t trade = 0;
  int32_t ask = 0;
  int32_t bid = 0;
  int32_t high = 0;
  int32_t low = 0;
  int32_t open = 0;
  int32_t extra = 0;
  int32_t base = 1;
};

// `value` in units of 1/`common_base` for a price given in units of 1/`base`.
// When `common_base` is a multiple of `base` this is value × (common / base)
// in 32 bits, wrapping as the clients have always seen it; otherwise (32nds
// beside decimals) value × common / base rounded to the nearest unit, so that
// the price keeps its worth instead of being multiplied by a truncated ratio.
int32_t ScaleToBase(PriceValue price, int32_t common_base);

class CQuoteProcessor {
 public:
  using Broadcast = std::function<void(uint8_t* packet, uint32_t length)>;

  // `zero_volumes` is the ZeroVolumes switch: when false, a trade volume of 0
  // goes out (and into the trade log) as 1. `debug` turns on the data logs and
  // the price-text traces.
  CQuoteProcessor(Broadcast broadcast, bool zero_volumes, bool debug);
  CQuoteProcessor(const CQuoteProcessor&) = delete;
  CQuoteProcessor& operator=(const CQuoteProcessor&) = delete;

  // A trade update when the trade bit is set and the scaled trade price is
  // not 0; the trade log only when an update went out.
  void ProcessTextTick(const feed::CTextTick& tick);
  // A trade update when the trade bit is set and the trade price is not 0;
  // the trade log whether or not an update went out.
  void ProcessDwordTick(const feed::CDwordTick& tick);
  // As ProcessTextTick, with the extra price and extra values in the update.
  void ProcessTextTickExt(const feed::CTextTickExt& tick);
  // An order update when an ask or bid bit comes with its price, then a trade
  // update when the trade-quote bit comes with a trade price; when neither,
  // an update for any other non-zero mask. Each goes to its own quote log.
  //
  // Every method skips a record whose symbol is longer than
  // kMaxUpdateSymbolLength, with one error-log entry, and sends nothing for it.
  void ProcessDwordTickExt(const feed::CDwordTickExt& tick);

  // The buffer of the last update built.
  const UpdatePacket& packet() const { return packet_; }

 private:
  bool SymbolFits(std::string_view symbol) const;
  void Send();
  int32_t Volume(int32_t trade_volume) const;
  ScaledPrices ScaleTextPrices(std::string_view trade, std::string_view ask, std::string_view bid,
                               std::string_view high, std::string_view low, std::string_view open,
                               const std::string* extra) const;

  // Constant after construction.
  const Broadcast broadcast_;
  const bool zero_volumes_;
  const bool debug_;

  UpdatePacket packet_;
};

}  // namespace tqx::protocol
