// The quote-server wire format: the frames the server sends, byte for byte.
//
// Two frame families share the connection. Hello frames begin with "DBCQSHdr"
// and a four-character version; message frames begin with the 16-bit 0xABCD
// (bytes CD AB) and carry their total length at bytes 8 to 11. Every integer is
// little-endian, except the two-byte packet code inside an update packet,
// which is big-endian. The layout is written down once here, as named
// constants, and shared by the builders below and by the frame decoder.
//
// Templates holds the fixed frames that the server thread fills once at
// start-up and sends as they stand, after stamping. UpdatePacket is the one
// buffer in which every update is built before its broadcast. Both belong to
// the server thread; nothing here takes a lock or keeps global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "server/logs/date_value.h"

namespace tqx::protocol {

// ---- Hello frames --------------------------------------------------------

inline constexpr std::string_view kHelloMagic = "DBCQSHdr";
inline constexpr std::string_view kLongHelloHeader = "DBCQSHdr0300";
inline constexpr std::string_view kHelloEchoHeader = "DBCQSHdr0140";
inline constexpr size_t kHelloHeaderSize = 12;  // magic and version
inline constexpr size_t kHelloVersionDigitOffset = 9;
inline constexpr char kLongHelloVersionDigit = '3';
inline constexpr size_t kHelloLengthOffset = 16;  // 16 bits in a client's hello
inline constexpr size_t kHelloNameOffset = 20;
inline constexpr size_t kHelloNameSize = 8;

// The server banner: 31 characters and a blank, no terminator.
inline constexpr std::string_view kServerBanner = "Tolmar: 4.1 (Build 79) 09/16/98 ";
inline constexpr size_t kBannerOffset = 20;
inline constexpr size_t kBannerSize = 32;
static_assert(kServerBanner.size() == kBannerSize);

inline constexpr size_t kLongHelloSize = 468;
inline constexpr size_t kLongHelloTimeOffset = 52;
inline constexpr uint32_t kLongHelloTimeStamp = 0x373AB53C;  // fixed, never refreshed
inline constexpr size_t kLongHelloPeerNameOffset = 72;       // "Local", twice
inline constexpr size_t kLongHelloHostNameOffset = 122;
inline constexpr size_t kLongHelloNameSize = 50;
inline constexpr std::string_view kLongHelloPeerName = "Local";
inline constexpr size_t kLongHelloAddressOffset = 172;
inline constexpr size_t kLongHelloAddressSize = 32;
inline constexpr std::string_view kLongHelloAddress = "127.0.0.1";
inline constexpr size_t kLongHelloIdentifierOffset = 212;
inline constexpr size_t kLongHelloIdentifierSize = 50;
inline constexpr std::string_view kLongHelloIdentifier = "7E40C93A";
inline constexpr uint16_t kLongHelloTrailerValue = 828;  // at 262

// The echo reply is the client's own hello with its first kHelloEchoSize bytes
// replaced by the echo template; the declared length stays 172 whatever the
// frame's real length.
inline constexpr size_t kHelloEchoSize = 72;
inline constexpr uint32_t kHelloEchoDeclaredLength = 172;
inline constexpr size_t kHelloEchoTimeOffset = 52;
// StampTime writes 16 bytes after the place it is given; for an echo that place
// is the frame start plus this.
inline constexpr size_t kHelloEchoStampPlace = kHelloEchoTimeOffset - 16;

// Both server hellos carry these four values after their time stamp.
inline constexpr size_t kHelloTrailerOffset = 56;  // 0, 4, 2, 0 as 32-bit values

// ---- Message frames ------------------------------------------------------

inline constexpr uint16_t kMessageMagic = 0xABCD;  // bytes CD AB
inline constexpr size_t kMessageMagicSize = 8;     // CD AB and six zero bytes
inline constexpr size_t kFrameLengthOffset = 8;
inline constexpr size_t kRecipientStampOffset = 12;
inline constexpr size_t kTimeStampOffset = 16;
inline constexpr size_t kMarkerOffset = 20;  // bytes 55 55 00 00
inline constexpr uint16_t kMarkerValue = 0x5555;
inline constexpr size_t kBodyLengthOffset = 24;  // total length minus 20
inline constexpr size_t kBodyLengthBase = 20;
inline constexpr size_t kOneOffset = 28;  // 32-bit 1
inline constexpr size_t kFrameTypeOffset = 32;
inline constexpr size_t kFrameSubLengthOffset = 34;  // length minus 32; 146 in updates
inline constexpr size_t kSubLengthBase = 32;
inline constexpr size_t kMessageHeaderSize = 36;
// What a client's message frame is named by: bytes 20 to 24.
inline constexpr size_t kRequestNameOffset = 20;
inline constexpr size_t kRequestNameSize = 5;

inline constexpr uint16_t kFrameTypeUpdate = 1;
inline constexpr uint16_t kFrameTypeStatus = 7;
inline constexpr uint16_t kFrameTypeOptionList = 101;

// Status packet.
inline constexpr size_t kStatusPacketSize = 94;
inline constexpr std::string_view kStatusName = "MESSAGE_STATUS";  // sent terminated
inline constexpr std::string_view kStatusText = "Status. ";        // sent terminated

// Option list packet.
inline constexpr size_t kOptionListSize = 592;
inline constexpr uint32_t kOptionListRecipientStamp = 1;
inline constexpr std::string_view kOptionCommand = "TOLCOMMAND_OP";  // sent terminated
inline constexpr size_t kOptionListLengthOffset = 79;
inline constexpr size_t kOptionCountOffset = 81;
inline constexpr size_t kOptionEntriesOffset = 83;
inline constexpr size_t kOptionEntryHeaderSize = 4;  // 16-bit length, 16-bit 1
inline constexpr size_t kOptionCount = 21;
inline constexpr std::array<std::string_view, kOptionCount> kOptionTexts = {
    "NEWS,Dow Jones News Alerts",
    "EQ,Metastock Authorization",
    "MKPR,Market Profile",
    "FI,File",
    "INTL,International / Full Capture",
    "DLYD,Delayed - US",
    "IPOT,Reserved for IOPT",
    "ATIC,Amex Ticker",
    "ENSN,Ensign Software",
    ",Reserved for Europe Exchange",
    ",Reserved for Europe Exchange",
    ",Reserved for MEX Stock",
    ",Reserved for MEX Stock - Delayed",
    ",Old LAN",
    ",Old LAN",
    ",Old LAN",
    ",Old LAN",
    ",Old LAN",
    "PCFC,PC Full Capture",
    ",Reserved for TICK",
    ",Reserved for HIST",
};
// Each entry is its header, its text and the text's terminator.
constexpr size_t OptionEntrySize(std::string_view text) {
  return kOptionEntryHeaderSize + text.size() + 1;
}
constexpr size_t OptionEntriesSize() {
  size_t total = 0;
  for (std::string_view text : kOptionTexts) total += OptionEntrySize(text);
  return total;
}
inline constexpr size_t kOptionListTerminatorSize = 4;
inline constexpr uint32_t kOptionListTrailerValue = 8;
static_assert(OptionEntriesSize() == 501);
static_assert(kOptionEntriesOffset + OptionEntriesSize() + kOptionListTerminatorSize + 4 ==
              kOptionListSize);

// ---- Update packets ------------------------------------------------------
//
// An update for a symbol of S characters is S + kUpdateFixedSize bytes long.
// The symbol starts at kUpdateSymbolOffset and is terminated; every field after
// it sits at S plus one of the kUpd... offsets below.

inline constexpr size_t kUpdateFixedSize = 169;
inline constexpr size_t kUpdateBodyLengthBase = 149;     // at 24: S + 149
inline constexpr uint16_t kUpdateSubLength = 146;        // at 34, constant
inline constexpr size_t kUpdateSymbolLengthOffset = 36;  // 16 bits: S + 1
inline constexpr size_t kUpdateSymbolCountOffset = 38;   // 16 bits: 1
inline constexpr size_t kUpdateSymbolOffset = 40;

inline constexpr size_t kUpdFlags = 41;      // 8 bytes, kUpdateFlagBytes
inline constexpr size_t kUpdFieldMask = 43;  // quote updates: low 16 bits of the mask
inline constexpr size_t kUpdLast = 49;
inline constexpr size_t kUpdBid = 53;
inline constexpr size_t kUpdAsk = 57;
inline constexpr size_t kUpdHigh = 61;
inline constexpr size_t kUpdLow = 65;
inline constexpr size_t kUpdOpen = 69;
inline constexpr size_t kUpdOpenAgain = 73;
inline constexpr size_t kUpdThirdPrice = 77;
inline constexpr size_t kUpdNetChange = 81;
inline constexpr size_t kUpdReserved = 85;  // 32-bit 0
inline constexpr size_t kUpdTradeVolume = 89;
inline constexpr size_t kUpdTotalVolume = 93;
inline constexpr size_t kUpdExtra1 = 97;
inline constexpr size_t kUpdExtra2 = 101;
inline constexpr size_t kUpdExtra3 = 105;
inline constexpr size_t kUpdZeroBlock = 109;  // 16 zero bytes
inline constexpr size_t kUpdZeroBlockSize = 16;
inline constexpr size_t kUpdBaseCode = 125;  // and again at 126
inline constexpr size_t kUpdBaseMarker = 127;
inline constexpr uint8_t kUpdBaseMarkerValue = 'B';
inline constexpr size_t kUpdTime = 128;        // second, minute, hour, day, month, 16-bit year
inline constexpr size_t kUpdTrailer = 135;     // 27 bytes, kUpdateTrailer with the code
inline constexpr size_t kUpdPacketCode = 141;  // big-endian
inline constexpr size_t kUpdTimeAgain = 162;
inline constexpr size_t kUpdTimeSize = 7;

inline constexpr std::array<uint8_t, 8> kUpdateFlagBytes = {0xFE, 0x1F, 0xB0, 0xFF,
                                                            0x00, 0x00, 0x10, 0x3F};
// 00 00 20 20 20 20, the packet code, 00 70 40 01, fifteen zero bytes.
inline constexpr size_t kUpdateTrailerSize = 27;
inline constexpr std::array<uint8_t, 6> kUpdateTrailerHead = {0x00, 0x00, 0x20, 0x20, 0x20, 0x20};
inline constexpr std::array<uint8_t, 4> kUpdateTrailerMiddle = {0x00, 0x70, 0x40, 0x01};
inline constexpr size_t kUpdateTrailerZeros = 15;
static_assert(kUpdTimeAgain + kUpdTimeSize == kUpdateFixedSize);
static_assert(kUpdTrailer + kUpdateTrailerSize == kUpdTimeAgain);

inline constexpr uint16_t kTradeUpdateCode = 0x4660;
inline constexpr uint16_t kOrderUpdateCode = 0x4778;

// The longest symbol the thunk accepts; the buffer has room for it, and a
// builder given a longer one builds nothing.
inline constexpr size_t kMaxUpdateSymbolLength = 1001;
inline constexpr size_t kUpdateBufferSize = kMaxUpdateSymbolLength + kUpdateFixedSize;

// The largest frame the server sends.
inline constexpr size_t kMaxServerFrameSize = kUpdateBufferSize;

// The one-byte code that stands for a price base on the wire, or nothing for a
// base outside the table.
std::optional<uint8_t> BaseCode(int32_t base);
// The price base a code stands for, or nothing for an unknown code.
std::optional<int32_t> BaseForCode(uint8_t code);

// ---- Templates -----------------------------------------------------------

struct Templates {
  uint8_t long_hello[kLongHelloSize];
  uint8_t hello_echo[kHelloEchoSize];
  uint8_t status[kStatusPacketSize];
  uint8_t option_list[kOptionListSize];
};

// Fills every template; their time stamps (but the long hello's fixed one) and
// the status packet's recipient stamp are 0 until stamped or broadcast.
void BuildTemplates(Templates& t);

// Writes the time stamp of now into the four bytes 16 to 19 after `place`:
// called with the start of a message frame, and with the start of a hello echo
// plus kHelloEchoStampPlace.
void StampTime(uint8_t* place);

// Turns the client hello at `frame` (at least kHelloEchoSize bytes) into the
// echo reply in place: the echo template over its first bytes, stamped now.
// The rest of the frame stays the client's own.
void MakeHelloEcho(const Templates& t, uint8_t* frame);

// ---- The update packet buffer --------------------------------------------

class UpdatePacket {
 public:
  // A buffer with the constant header blocks in place and every other byte 0,
  // so that an update whose base has no code carries code bytes 0 until some
  // earlier update wrote there.
  UpdatePacket();
  UpdatePacket(const UpdatePacket&) = delete;
  UpdatePacket& operator=(const UpdatePacket&) = delete;

  // Each builder writes one update for `symbol` and records its length; false,
  // with the buffer untouched, when the symbol is longer than
  // kMaxUpdateSymbolLength. `record_time` gives the time fields (all -1 when it
  // has none), `send_time` the time stamp at 16. A base outside the base-code
  // table leaves the two code bytes as the buffer held them.

  // Packet code kTradeUpdateCode; the third price is the open price and the
  // extra values are 0.
  bool BuildTradeUpdate(const logs::DateValue& record_time, const logs::DateValue& send_time,
                        std::string_view symbol, int32_t last, int32_t bid, int32_t ask,
                        int32_t high, int32_t low, int32_t open, int32_t trade_volume,
                        int32_t total_volume, int32_t price_base);

  // Packet code kTradeUpdateCode; the third price is `extra_price` unless it is
  // 0, then the open price.
  bool BuildExtTradeUpdate(const logs::DateValue& record_time, const logs::DateValue& send_time,
                           std::string_view symbol, int32_t last, int32_t bid, int32_t ask,
                           int32_t high, int32_t low, int32_t open, int32_t trade_volume,
                           int32_t total_volume, int32_t price_base, int32_t extra_price,
                           int32_t extra_value1, int32_t extra_value2, int32_t extra_value3);

  // As BuildExtTradeUpdate with the caller's packet code (kTradeUpdateCode or
  // kOrderUpdateCode), and the low 16 bits of `field_mask` in place of the
  // third and fourth flag bytes.
  bool BuildQuoteUpdate(uint16_t packet_code, const logs::DateValue& record_time,
                        const logs::DateValue& send_time, std::string_view symbol, int32_t last,
                        int32_t bid, int32_t ask, int32_t high, int32_t low, int32_t open,
                        int32_t trade_volume, int32_t total_volume, int32_t price_base,
                        int32_t extra_price, int32_t extra_value1, int32_t extra_value2,
                        int32_t extra_value3, int32_t field_mask);

  // The last update built occupies the first length() bytes; 0 before the
  // first. The broadcast patches bytes 12 to 15 in place, hence not const.
  uint8_t* data() { return buffer_.data(); }
  const uint8_t* data() const { return buffer_.data(); }
  uint32_t length() const { return length_; }

 private:
  struct Fields;
  bool Build(const Fields& f);

  std::array<uint8_t, kUpdateBufferSize> buffer_{};
  uint32_t length_ = 0;
};

}  // namespace tqx::protocol
