// How tqxwatch shows what it receives: the decoded frames of the stream and
// the events of the connection, as records (record.h) and as the text of each
// output format.
//
// Prices are shown as decimals through the update's price base, with as many
// places as the base needs to be exact (1250 at base 100 is 12.50, 9 at base 8
// is 1.125); an update whose base code is not in the protocol's table shows its
// raw integers. Time stamps are seconds since 1970 on the server's local wall
// clock, so they are broken down without any time zone.
//
// Free of sockets and terminals: fed with FrameReassembler items, it returns
// text. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/protocol/frame_decoder.h"
#include "tools/tqxwatch/options.h"
#include "tools/tqxwatch/record.h"

namespace tqx::tqxwatch {

using Item = protocol::FrameReassembler::Item;

// `value` in units of 1/`base` as a decimal; the plain integer without a base.
std::string FormatPrice(int32_t value, std::optional<int32_t> base);

// "YYYY-MM-DDTHH:MM:SS" of a server time stamp.
std::string FormatStamp(uint32_t seconds);
// The same of an update's record time; nothing when the record had no date.
std::optional<std::string> FormatUpdateTime(const protocol::UpdateTime& time);

// What kind of update a packet code makes: "trade", "order" or "unknown".
const char* UpdateKind(uint16_t packet_code);

// The record of a frame, or of an error, that the reassembler yielded.
Record FrameRecord(const Item& item);

struct ConnectedEvent {
  std::string host;
  uint16_t port = 0;
  std::string name;
  std::string version;
  bool option_request = false;
};
Record ConnectedRecord(const ConnectedEvent& event);

// `offset`: the bytes the connection had delivered when it was lost.
Record LostRecord(uint64_t offset, const std::string& reason);

Record ExternalRecord(uint32_t host_window);

// A classic dump: offset, sixteen bytes in hex, the same as ASCII. Every line
// ends with a line end.
std::string HexDump(const uint8_t* data, size_t size);

// The text of one record in a stream format (not the table), ending with a
// line end. --hex adds the dump of `bytes` under the record's line.
std::string Render(OutputFormat format, const Record& record, const uint8_t* bytes = nullptr,
                   size_t size = 0);

}  // namespace tqx::tqxwatch
