#include "server/protocol/packets.h"

#include <cstring>

#include "feed/coding.h"

namespace tqx::protocol {
namespace {

using feed::EncodeFixed16;
using feed::EncodeFixed32;

struct BaseCodeEntry {
  int32_t base;
  uint8_t code;
};

constexpr BaseCodeEntry kBaseCodes[] = {
    {1, 101},  {2, 102},   {4, 103},    {8, 104},     {10, 105},     {16, 106},  {32, 107},
    {64, 108}, {100, 109}, {1000, 110}, {10000, 111}, {100000, 112}, {128, 113}, {256, 114},
};

void PutText(uint8_t* out, std::string_view text) { std::memcpy(out, text.data(), text.size()); }

// The message frame header shared by the status and option list packets.
void PutMessageHeader(uint8_t* frame, uint32_t length, uint32_t recipient_stamp, uint16_t type) {
  EncodeFixed16(frame, kMessageMagic);
  EncodeFixed32(frame + kFrameLengthOffset, length);
  EncodeFixed32(frame + kRecipientStampOffset, recipient_stamp);
  EncodeFixed16(frame + kMarkerOffset, kMarkerValue);
  EncodeFixed32(frame + kBodyLengthOffset, length - kBodyLengthBase);
  EncodeFixed32(frame + kOneOffset, 1);
  EncodeFixed16(frame + kFrameTypeOffset, type);
  EncodeFixed16(frame + kFrameSubLengthOffset, static_cast<uint16_t>(length - kSubLengthBase));
}

// Banner and the four values after the time stamp, common to both hellos.
void PutHelloCommon(uint8_t* frame, std::string_view header, uint32_t declared_length) {
  PutText(frame, header);
  EncodeFixed32(frame + kHelloLengthOffset, declared_length);
  PutText(frame + kBannerOffset, kServerBanner);
  EncodeFixed32(frame + kHelloTrailerOffset + 4, 4);
  EncodeFixed32(frame + kHelloTrailerOffset + 8, 2);
}

void BuildLongHello(uint8_t* f) {
  std::memset(f, 0, kLongHelloSize);
  PutHelloCommon(f, kLongHelloHeader, kLongHelloSize);
  EncodeFixed32(f + kLongHelloTimeOffset, kLongHelloTimeStamp);
  PutText(f + kLongHelloPeerNameOffset, kLongHelloPeerName);
  PutText(f + kLongHelloHostNameOffset, kLongHelloPeerName);
  PutText(f + kLongHelloAddressOffset, kLongHelloAddress);
  EncodeFixed32(f + 204, 37);
  PutText(f + kLongHelloIdentifierOffset, kLongHelloIdentifier);
  EncodeFixed16(f + 262, kLongHelloTrailerValue);
}

void BuildHelloEcho(uint8_t* f) {
  std::memset(f, 0, kHelloEchoSize);
  PutHelloCommon(f, kHelloEchoHeader, kHelloEchoDeclaredLength);
}

void BuildStatus(uint8_t* f) {
  std::memset(f, 0, kStatusPacketSize);
  PutMessageHeader(f, kStatusPacketSize, 0, kFrameTypeStatus);
  EncodeFixed16(f + 36, 15);
  EncodeFixed16(f + 38, 1);
  PutText(f + 40, kStatusName);  // its terminator is already 0
  EncodeFixed16(f + 55, 15);
  EncodeFixed16(f + 57, 1);
  EncodeFixed16(f + 59, 9);
  PutText(f + 61, kStatusText);
  f[73] = 0xF8;
  EncodeFixed16(f + 76, 2);
  PutText(f + 78, "CA");
}

void BuildOptionList(uint8_t* f) {
  std::memset(f, 0, kOptionListSize);
  PutMessageHeader(f, kOptionListSize, kOptionListRecipientStamp, kFrameTypeOptionList);
  EncodeFixed16(f + 38, 1);
  EncodeFixed16(f + 40, 1);
  EncodeFixed16(f + 42, 1);
  EncodeFixed16(f + 44, 9);
  f[48] = 0x5A;
  EncodeFixed16(f + 49, static_cast<uint16_t>(kOptionCommand.size()));
  EncodeFixed16(f + 51, 2);
  EncodeFixed32(f + 53, 22);
  PutText(f + 57, kOptionCommand);
  static constexpr uint8_t kAfterCommand[] = {0x5A, 0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x00};
  std::memcpy(f + 71, kAfterCommand, sizeof kAfterCommand);
  EncodeFixed16(f + kOptionListLengthOffset,
                static_cast<uint16_t>(OptionEntriesSize() + kOptionListTerminatorSize));
  EncodeFixed16(f + kOptionCountOffset, static_cast<uint16_t>(kOptionCount));
  uint8_t* entry = f + kOptionEntriesOffset;
  for (std::string_view text : kOptionTexts) {
    EncodeFixed16(entry, static_cast<uint16_t>(OptionEntrySize(text)));
    EncodeFixed16(entry + 2, 1);
    PutText(entry + kOptionEntryHeaderSize, text);
    entry += OptionEntrySize(text);
  }
  entry += kOptionListTerminatorSize;
  EncodeFixed32(entry, kOptionListTrailerValue);
}

// Second, minute, hour, day, month as bytes and the year as 16 bits; all -1
// when the record's date has no fields.
void PutTimeFields(uint8_t* out, const std::optional<logs::DateFields>& fields) {
  if (!fields) {
    std::memset(out, 0xFF, kUpdTimeSize);
    return;
  }
  out[0] = static_cast<uint8_t>(fields->second);
  out[1] = static_cast<uint8_t>(fields->minute);
  out[2] = static_cast<uint8_t>(fields->hour);
  out[3] = static_cast<uint8_t>(fields->day);
  out[4] = static_cast<uint8_t>(fields->month);
  EncodeFixed16(out + 5, static_cast<uint16_t>(fields->year));
}

}  // namespace

std::optional<uint8_t> BaseCode(int32_t base) {
  for (const BaseCodeEntry& entry : kBaseCodes) {
    if (entry.base == base) return entry.code;
  }
  return std::nullopt;
}

std::optional<int32_t> BaseForCode(uint8_t code) {
  for (const BaseCodeEntry& entry : kBaseCodes) {
    if (entry.code == code) return entry.base;
  }
  return std::nullopt;
}

void BuildTemplates(Templates& t) {
  BuildLongHello(t.long_hello);
  BuildHelloEcho(t.hello_echo);
  BuildStatus(t.status);
  BuildOptionList(t.option_list);
}

void StampTime(uint8_t* place) {
  EncodeFixed32(place + kTimeStampOffset,
                static_cast<uint32_t>(logs::DateValue::Now().ToEpochSeconds()));
}

void MakeHelloEcho(const Templates& t, uint8_t* frame) {
  std::memcpy(frame, t.hello_echo, kHelloEchoSize);
  StampTime(frame + kHelloEchoStampPlace);
}

// ---- UpdatePacket --------------------------------------------------------

struct UpdatePacket::Fields {
  uint16_t packet_code;
  const logs::DateValue& record_time;
  const logs::DateValue& send_time;
  std::string_view symbol;
  int32_t last, bid, ask, high, low, open, trade_volume, total_volume, price_base;
  int32_t third_price, extra_value1, extra_value2, extra_value3;
  std::optional<uint16_t> field_mask;
};

UpdatePacket::UpdatePacket() {
  uint8_t* p = buffer_.data();
  EncodeFixed16(p, kMessageMagic);
  EncodeFixed16(p + kMarkerOffset, kMarkerValue);
  EncodeFixed32(p + kOneOffset, 1);
  EncodeFixed16(p + kFrameTypeOffset, kFrameTypeUpdate);
  EncodeFixed16(p + kFrameSubLengthOffset, kUpdateSubLength);
  EncodeFixed16(p + kUpdateSymbolCountOffset, 1);
}

bool UpdatePacket::Build(const Fields& f) {
  if (f.symbol.size() > kMaxUpdateSymbolLength) return false;
  const size_t s = f.symbol.size();
  uint8_t* p = buffer_.data();
  uint8_t* tail = p + s;  // every field after the symbol sits at tail + kUpd...

  const uint32_t length = static_cast<uint32_t>(s + kUpdateFixedSize);
  EncodeFixed32(p + kFrameLengthOffset, length);
  EncodeFixed32(p + kTimeStampOffset, static_cast<uint32_t>(f.send_time.ToEpochSeconds()));
  EncodeFixed32(p + kBodyLengthOffset, static_cast<uint32_t>(s + kUpdateBodyLengthBase));
  EncodeFixed16(p + kUpdateSymbolLengthOffset, static_cast<uint16_t>(s + 1));
  EncodeFixed16(p + kUpdateSymbolCountOffset, 1);

  if (s > 0) std::memcpy(p + kUpdateSymbolOffset, f.symbol.data(), s);
  p[kUpdateSymbolOffset + s] = 0;

  std::memcpy(tail + kUpdFlags, kUpdateFlagBytes.data(), kUpdateFlagBytes.size());
  if (f.field_mask) EncodeFixed16(tail + kUpdFieldMask, *f.field_mask);

  auto put = [tail](size_t offset, int32_t value) {
    EncodeFixed32(tail + offset, static_cast<uint32_t>(value));
  };
  put(kUpdLast, f.last);
  put(kUpdBid, f.bid);
  put(kUpdAsk, f.ask);
  put(kUpdHigh, f.high);
  put(kUpdLow, f.low);
  put(kUpdOpen, f.open);
  put(kUpdOpenAgain, f.open);
  put(kUpdThirdPrice, f.third_price);
  // Net change wraps in 32 bits, as clients expect.
  EncodeFixed32(tail + kUpdNetChange,
                static_cast<uint32_t>(f.last) - static_cast<uint32_t>(f.open));
  put(kUpdReserved, 0);
  put(kUpdTradeVolume, f.trade_volume);
  put(kUpdTotalVolume, f.total_volume);
  put(kUpdExtra1, f.extra_value1);
  put(kUpdExtra2, f.extra_value2);
  put(kUpdExtra3, f.extra_value3);
  std::memset(tail + kUpdZeroBlock, 0, kUpdZeroBlockSize);

  if (const std::optional<uint8_t> code = BaseCode(f.price_base)) {
    tail[kUpdBaseCode] = *code;
    tail[kUpdBaseCode + 1] = *code;
  }
  tail[kUpdBaseMarker] = kUpdBaseMarkerValue;

  const std::optional<logs::DateFields> fields = f.record_time.ToFields();
  PutTimeFields(tail + kUpdTime, fields);

  uint8_t* trailer = tail + kUpdTrailer;
  std::memcpy(trailer, kUpdateTrailerHead.data(), kUpdateTrailerHead.size());
  trailer += kUpdateTrailerHead.size();
  trailer[0] = static_cast<uint8_t>(f.packet_code >> 8);  // big-endian, unlike the rest
  trailer[1] = static_cast<uint8_t>(f.packet_code);
  trailer += 2;
  std::memcpy(trailer, kUpdateTrailerMiddle.data(), kUpdateTrailerMiddle.size());
  trailer += kUpdateTrailerMiddle.size();
  std::memset(trailer, 0, kUpdateTrailerZeros);

  PutTimeFields(tail + kUpdTimeAgain, fields);
  length_ = length;
  return true;
}

bool UpdatePacket::BuildTradeUpdate(const logs::DateValue& record_time,
                                    const logs::DateValue& send_time, std::string_view symbol,
                                    int32_t last, int32_t bid, int32_t ask, int32_t high,
                                    int32_t low, int32_t open, int32_t trade_volume,
                                    int32_t total_volume, int32_t price_base) {
  return Build(Fields{kTradeUpdateCode, record_time, send_time, symbol, last, bid, ask, high, low,
                      open, trade_volume, total_volume, price_base, open, 0, 0, 0, std::nullopt});
}

bool UpdatePacket::BuildExtTradeUpdate(const logs::DateValue& record_time,
                                       const logs::DateValue& send_time, std::string_view symbol,
                                       int32_t last, int32_t bid, int32_t ask, int32_t high,
                                       int32_t low, int32_t open, int32_t trade_volume,
                                       int32_t total_volume, int32_t price_base,
                                       int32_t extra_price, int32_t extra_value1,
                                       int32_t extra_value2, int32_t extra_value3) {
  return Build(Fields{kTradeUpdateCode, record_time, send_time, symbol, last, bid, ask, high, low,
                      open, trade_volume, total_volume, price_base,
                      extra_price != 0 ? extra_price : open, extra_value1, extra_value2,
                      extra_value3, std::nullopt});
}

bool UpdatePacket::BuildQuoteUpdate(uint16_t packet_code, const logs::DateValue& record_time,
                                    const logs::DateValue& send_time, std::string_view symbol,
                                    int32_t last, int32_t bid, int32_t ask, int32_t high,
                                    int32_t low, int32_t open, int32_t trade_volume,
                                    int32_t total_volume, int32_t price_base, int32_t extra_price,
                                    int32_t extra_value1, int32_t extra_value2,
                                    int32_t extra_value3, int32_t field_mask) {
  return Build(Fields{packet_code, record_time, send_time, symbol, last, bid, ask, high, low, open,
                      trade_volume, total_volume, price_base, extra_price != 0 ? extra_price : open,
                      extra_value1, extra_value2, extra_value3, static_cast<uint16_t>(field_mask)});
}

}  // namespace tqx::protocol
