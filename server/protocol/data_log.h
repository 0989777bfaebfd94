// Data logs: one line per trade or extended quote handled, while Debug is on.
//
// The trade log ("tolmar_trades.log") gets a line for each trade that quote
// processing logs; the three quote logs get the extended records by what they
// carried (orders, trades, other updates). Each writer takes the moment once,
// stamps the line with it and uses it again for the rotated name should the
// log have grown past the rotation limit. The callers decide whether Debug is
// on; the writers always write. A line that cannot be written is lost without
// a report.
//
// No state; the server thread calls them, but any thread may as long as each
// file has one writing thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "feed/records.h"
#include "server/logs/date_value.h"

namespace tqx::protocol {

inline constexpr std::string_view kTradeLogName = "tolmar_trades.log";
inline constexpr std::string_view kQuoteOrdersLogName = "tqx_quote_orders.log";
inline constexpr std::string_view kQuoteTradesLogName = "tqx_quote_trades.log";
inline constexpr std::string_view kQuoteUpdatesLogName = "tqx_quote_updates.log";

// "dd/mm/YYYY-HH:MM:SS,<symbol> : trade-<trade>; ivol-<ivol>; cvol -<cvol>;
// ask -<ask>; bid -<bid>; open -<open>; high -<high>; low -<low>; punkt -<punkt>"
// and CR LF, stamped with `moment`.
std::string TradeLogLine(const logs::DateValue& moment, std::string_view symbol, int32_t trade,
                         int32_t ivol, int32_t cvol, int32_t ask, int32_t bid, int32_t open,
                         int32_t high, int32_t low, int32_t punkt);

// "dd/mm/YYYY - HH:MM:SS   <symbol>:Trade <trade> ;Trade volume ... ;Mask <mask>"
// and CR LF, stamped with `moment`.
std::string QuoteLogLine(const logs::DateValue& moment, const feed::CDwordTickExt& record);

// The line of TradeLogLine for now, appended to `file_name` after rotation if due.
void WriteTradeLog(const std::string& file_name, std::string_view symbol, int32_t trade,
                   int32_t ivol, int32_t cvol, int32_t ask, int32_t bid, int32_t open, int32_t high,
                   int32_t low, int32_t punkt);

// The line of QuoteLogLine for now, appended to `file_name` after rotation if due.
void WriteQuoteLog(const std::string& file_name, const feed::CDwordTickExt& record);

}  // namespace tqx::protocol
