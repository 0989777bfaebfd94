/*
 * Decodes frames of the server's protocol from raw bytes and cuts a byte stream into frames.
 * DecodeFrame picks the kind by its start bytes: the long hello header, the hello echo header, or
 * the message magic, after which the type field selects update, status or option list. Each
 * decoder checks the size, compares the constant bytes with the reference templates from
 * BuildTemplates, and only then reads fields. FrameReassembler buffers appended bytes, measures
 * the next frame with FrameLength, decodes it, and on failure reports one item and skips byte by
 * byte until a frame start may begin. A caller appends data and calls Next until it returns false,
 * then calls Finish at the end of the stream.
 */
#include "server/protocol/frame_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "feed/coding.h"
#include "server/protocol/packets.h"

namespace tqx::protocol {
namespace {

using feed::DecodeFixed16;
using feed::DecodeFixed32;

// The templates as the server builds them: every byte of theirs that is not a
// stamp is constant, so a received copy is checked against them.
const Templates& Reference() {
  // Built on first use. Static initialisation makes that thread-safe. The object is never freed,
  // so the reference stays valid for the life of the process.
  static const Templates* const t = [] {
    auto* built = new Templates;
    BuildTemplates(*built);
    return built;
  }();
  return *t;
}

// Sixteen bytes hold "0x", eight hex digits and the terminator.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Reads fields of one frame and remembers the first byte that is not what the
// layout says.
class FrameReader {
 public:
  // Reads do not check offsets against the size. Each decoder checks the frame size before reading
  // the fields it needs.
  FrameReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  uint16_t U16(size_t at) const { return DecodeFixed16(data_ + at); }
  uint32_t U32(size_t at) const { return DecodeFixed32(data_ + at); }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint8_t Byte(size_t at) const { return data_[at]; }

  // The text in a field of `size` bytes, up to its first zero byte.
  std::string PaddedText(size_t at, size_t size) const {
    const auto* begin = reinterpret_cast<const char*>(data_ + at);
    return std::string(begin, std::find(begin, begin + size, '\0'));
  }

  // Checks do nothing once a failure is recorded, so the error always names the first mismatch.
  void Expect16(size_t at, uint16_t expected, const char* what) {
    if (ok() && U16(at) != expected) Fail(at, what, expected, U16(at));
  }
  void Expect32(size_t at, uint32_t expected, const char* what) {
    if (ok() && U32(at) != expected) Fail(at, what, expected, U32(at));
  }
  void ExpectBytes(size_t at, const uint8_t* expected, size_t size, const char* what) {
    for (size_t i = 0; ok() && i < size; ++i) {
      if (data_[at + i] != expected[i]) Fail(at + i, what, expected[i], data_[at + i]);
    }
  }
  void ExpectZeros(size_t at, size_t size, const char* what) {
    for (size_t i = 0; ok() && i < size; ++i) {
      if (data_[at + i] != 0) Fail(at + i, what, 0, data_[at + i]);
    }
  }
  // Every byte as in `reference` but those in [skip_from, skip_to).
  void ExpectSameExcept(const uint8_t* reference, size_t size, size_t skip_from, size_t skip_to,
                        const char* what) {
    ExpectBytes(0, reference, skip_from, what);
    ExpectBytes(skip_to, reference + skip_to, size - skip_to, what);
  }
  // Only the first message is kept, in the form "offset N: ...".
  void FailAt(size_t at, const std::string& message) {
    if (ok()) error_ = "offset " + std::to_string(at) + ": " + message;
  }

 private:
  void Fail(size_t at, const char* what, uint32_t expected, uint32_t found) {
    FailAt(at, std::string(what) + " should be " + Hex(expected) + ", is " + Hex(found));
  }

  const uint8_t* data_;
  size_t size_;
  std::string error_;
};

// The size test comes first, so memcmp never reads past the data.
bool StartsWith(const uint8_t* data, size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

bool DecodeLongHello(FrameReader& r, size_t size, Frame* frame) {
  if (size != kLongHelloSize) {
    r.FailAt(0, "a long hello is " + std::to_string(kLongHelloSize) + " bytes, not " +
                    std::to_string(size));
    return false;
  }
  // All kLongHelloSize bytes are compared with the reference long hello, with no stamp skipped.
  r.ExpectBytes(0, Reference().long_hello, kLongHelloSize, "long hello");
  if (!r.ok()) return false;
  LongHelloFrame f;
  f.banner = r.PaddedText(kBannerOffset, kBannerSize);
  f.time_stamp = r.U32(kLongHelloTimeOffset);
  f.peer_name = r.PaddedText(kLongHelloPeerNameOffset, kLongHelloNameSize);
  f.host_name = r.PaddedText(kLongHelloHostNameOffset, kLongHelloNameSize);
  f.address = r.PaddedText(kLongHelloAddressOffset, kLongHelloAddressSize);
  f.identifier = r.PaddedText(kLongHelloIdentifierOffset, kLongHelloIdentifierSize);
  *frame = std::move(f);
  return true;
}

bool DecodeHelloEcho(FrameReader& r, const uint8_t* data, size_t size, Frame* frame) {
  if (size < kHelloEchoSize) {
    r.FailAt(0, "a hello echo has at least " + std::to_string(kHelloEchoSize) + " bytes, not " +
                    std::to_string(size));
    return false;
  }
  // Only the first kHelloEchoSize bytes are compared, minus the four time-stamp bytes. Whatever
  // follows is copied unchecked into client_bytes.
  r.ExpectSameExcept(Reference().hello_echo, kHelloEchoSize, kHelloEchoTimeOffset,
                     kHelloEchoTimeOffset + 4, "hello echo");
  if (!r.ok()) return false;
  HelloEchoFrame f;
  f.declared_length = r.U32(kHelloLengthOffset);
  f.banner = r.PaddedText(kBannerOffset, kBannerSize);
  f.time_stamp = r.U32(kHelloEchoTimeOffset);
  f.client_bytes.assign(data + kHelloEchoSize, data + size);
  *frame = std::move(f);
  return true;
}

bool DecodeStatus(FrameReader& r, size_t size, Frame* frame) {
  if (size != kStatusPacketSize) {
    // Reported at the length field, because DecodeMessage has already made the declared length
    // equal the frame size.
    r.FailAt(kFrameLengthOffset, "a status packet is " + std::to_string(kStatusPacketSize) +
                                     " bytes, not " + std::to_string(size));
    return false;
  }
  // Both stamps vary; the rest is the template's.
  r.ExpectSameExcept(Reference().status, kStatusPacketSize, kRecipientStampOffset,
                     kTimeStampOffset + 4, "status packet");
  if (!r.ok()) return false;
  StatusFrame f;
  f.recipient_stamp = r.U32(kRecipientStampOffset);
  f.time_stamp = r.U32(kTimeStampOffset);
  // Name and text sit at fixed offsets. Each field is as long as its constant string plus the
  // terminator.
  f.name = r.PaddedText(40, kStatusName.size() + 1);
  f.text = r.PaddedText(61, kStatusText.size() + 1);
  *frame = std::move(f);
  return true;
}

bool DecodeOptionList(FrameReader& r, size_t size, Frame* frame) {
  if (size != kOptionListSize) {
    r.FailAt(kFrameLengthOffset, "an option list packet is " + std::to_string(kOptionListSize) +
                                     " bytes, not " + std::to_string(size));
    return false;
  }
  r.ExpectSameExcept(Reference().option_list, kOptionListSize, kRecipientStampOffset,
                     kTimeStampOffset + 4, "option list packet");
  if (!r.ok()) return false;
  OptionListFrame f;
  f.recipient_stamp = r.U32(kRecipientStampOffset);
  f.time_stamp = r.U32(kTimeStampOffset);
  f.command = r.PaddedText(57, kOptionCommand.size() + 1);
  // Walk the entries by their own lengths, as a client does.
  const size_t list_end =
      kOptionEntriesOffset + r.U16(kOptionListLengthOffset) - kOptionListTerminatorSize;
  size_t at = kOptionEntriesOffset;
  for (uint16_t n = r.U16(kOptionCountOffset); n > 0; --n) {
    const size_t entry_size = r.U16(at);
    // An entry's length counts its own header, so it must be larger than the header and end inside
    // the list. For example, a length of header + 5 leaves a 5-byte text field.
    if (entry_size <= kOptionEntryHeaderSize || at + entry_size > list_end) {
      r.FailAt(at, "option entry length " + std::to_string(entry_size) + " runs off the list");
      return false;
    }
    f.options.push_back(
        r.PaddedText(at + kOptionEntryHeaderSize, entry_size - kOptionEntryHeaderSize));
    at += entry_size;
  }
  *frame = std::move(f);
  return true;
}

// Five single bytes and then a 16-bit value, seven bytes in all.
UpdateTime ReadUpdateTime(const FrameReader& r, size_t at) {
  return UpdateTime{r.Byte(at),     r.Byte(at + 1), r.Byte(at + 2),
                    r.Byte(at + 3), r.Byte(at + 4), r.U16(at + 5)};
}

bool DecodeUpdate(FrameReader& r, const uint8_t* data, size_t size, Frame* frame) {
  if (size < kUpdateFixedSize || size > kUpdateBufferSize) {
    r.FailAt(kFrameLengthOffset, "an update packet of " + std::to_string(size) + " bytes");
    return false;
  }
  // s is the symbol's length without its terminator. For symbol "ABCD", s = 4, the symbol-length
  // field must hold 5, the terminator sits at kUpdateSymbolOffset + 4, and every field after the
  // symbol moves 4 bytes on.
  const size_t s = size - kUpdateFixedSize;
  r.Expect32(kBodyLengthOffset, static_cast<uint32_t>(s + kUpdateBodyLengthBase), "body length");
  r.Expect16(kFrameSubLengthOffset, kUpdateSubLength, "update sub-length");
  r.Expect16(kUpdateSymbolLengthOffset, static_cast<uint16_t>(s + 1), "symbol length");
  r.Expect16(kUpdateSymbolCountOffset, 1, "symbol count");
  r.ExpectZeros(kUpdateSymbolOffset + s, 1, "symbol terminator");
  const size_t tail = s;
  // Bytes 2 and 3 of the flag area are left out of this check.
  r.ExpectBytes(tail + kUpdFlags, kUpdateFlagBytes.data(), 2, "flag bytes");
  r.ExpectBytes(tail + kUpdFlags + 4, kUpdateFlagBytes.data() + 4, 4, "flag bytes");
  r.ExpectZeros(tail + kUpdReserved, 4, "reserved value");
  r.ExpectZeros(tail + kUpdZeroBlock, kUpdZeroBlockSize, "zero block");
  r.ExpectBytes(tail + kUpdBaseMarker, &kUpdBaseMarkerValue, 1, "base marker");
  r.ExpectBytes(tail + kUpdTrailer, kUpdateTrailerHead.data(), kUpdateTrailerHead.size(),
                "trailer");
  // The two packet-code bytes between the trailer head and the trailer middle vary and are
  // skipped.
  r.ExpectBytes(tail + kUpdPacketCode + 2, kUpdateTrailerMiddle.data(), kUpdateTrailerMiddle.size(),
                "trailer");
  r.ExpectZeros(tail + kUpdPacketCode + 2 + kUpdateTrailerMiddle.size(), kUpdateTrailerZeros,
                "trailer");
  if (!r.ok()) return false;
  const UpdateTime time = ReadUpdateTime(r, tail + kUpdTime);
  // The record time appears twice, and both copies must agree.
  if (!(ReadUpdateTime(r, tail + kUpdTimeAgain) == time)) {
    r.FailAt(tail + kUpdTimeAgain, "the second copy of the record time differs from the first");
    return false;
  }

  UpdateFrame f;
  f.recipient_stamp = r.U32(kRecipientStampOffset);
  f.time_stamp = r.U32(kTimeStampOffset);
  f.symbol.assign(reinterpret_cast<const char*>(data + kUpdateSymbolOffset), s);
  // Read with its first byte as the high byte, not through U16.
  f.packet_code = static_cast<uint16_t>((r.Byte(tail + kUpdPacketCode) << 8) |
                                        r.Byte(tail + kUpdPacketCode + 1));
  f.flag_word = r.U16(tail + kUpdFieldMask);
  f.last = r.I32(tail + kUpdLast);
  f.bid = r.I32(tail + kUpdBid);
  f.ask = r.I32(tail + kUpdAsk);
  f.high = r.I32(tail + kUpdHigh);
  f.low = r.I32(tail + kUpdLow);
  f.open = r.I32(tail + kUpdOpen);
  f.open_again = r.I32(tail + kUpdOpenAgain);
  f.third_price = r.I32(tail + kUpdThirdPrice);
  f.net_change = r.I32(tail + kUpdNetChange);
  f.trade_volume = r.I32(tail + kUpdTradeVolume);
  f.total_volume = r.I32(tail + kUpdTotalVolume);
  f.extra_value1 = r.I32(tail + kUpdExtra1);
  f.extra_value2 = r.I32(tail + kUpdExtra2);
  f.extra_value3 = r.I32(tail + kUpdExtra3);
  f.base_code = r.Byte(tail + kUpdBaseCode);
  f.base_code_again = r.Byte(tail + kUpdBaseCode + 1);
  // The base follows from the first base byte only. The second copy is stored but not compared.
  f.base = BaseForCode(f.base_code);
  f.time = time;
  *frame = std::move(f);
  return true;
}

bool DecodeMessage(FrameReader& r, const uint8_t* data, size_t size, Frame* frame) {
  if (size < kMessageHeaderSize) {
    r.FailAt(0, "a message frame of " + std::to_string(size) + " bytes has no room for its header");
    return false;
  }
  // The magic's two bytes and then zeros fill the start mark. The length field must equal the
  // actual frame size.
  r.Expect16(0, kMessageMagic, "frame start");
  r.ExpectZeros(2, kMessageMagicSize - 2, "frame start");
  r.Expect32(kFrameLengthOffset, static_cast<uint32_t>(size), "frame length");
  r.Expect32(kMarkerOffset, kMarkerValue, "marker");
  r.Expect32(kOneOffset, 1, "header constant");
  if (!r.ok()) return false;
  // Size checks for each type happen in the decoders, after these header checks.
  switch (r.U16(kFrameTypeOffset)) {
    case kFrameTypeUpdate:
      return DecodeUpdate(r, data, size, frame);
    case kFrameTypeStatus:
      return DecodeStatus(r, size, frame);
    case kFrameTypeOptionList:
      return DecodeOptionList(r, size, frame);
    default:
      r.FailAt(kFrameTypeOffset, "unknown frame type " + std::to_string(r.U16(kFrameTypeOffset)));
      return false;
  }
}

// The marks a frame may begin with: a hello's magic, or a message frame's CD AB
// and six zero bytes.
constexpr uint8_t kMessageStart[kMessageMagicSize] = {0xCD, 0xAB, 0, 0, 0, 0, 0, 0};

// Whether the `size` bytes at `p` can be the beginning of a frame start mark.
bool MayBeginFrame(const uint8_t* p, size_t size) {
  // Only the bytes present are compared, so a partial mark counts as a possible start. For
  // example, three bytes CD AB 00 may still begin a message frame.
  const size_t hello = std::min(size, kHelloMagic.size());
  const size_t message = std::min(size, kMessageMagicSize);
  return std::memcmp(p, kHelloMagic.data(), hello) == 0 ||
         std::memcmp(p, kMessageStart, message) == 0;
}

}  // namespace

// Each decoder assigns *frame only on success. The error is written only on failure, and only when
// a pointer is given.
bool DecodeFrame(const uint8_t* data, size_t size, Frame* frame, std::string* error) {
  FrameReader r(data, size);
  bool decoded = false;
  if (StartsWith(data, size, kLongHelloHeader)) {
    decoded = DecodeLongHello(r, size, frame);
  } else if (StartsWith(data, size, kHelloEchoHeader)) {
    decoded = DecodeHelloEcho(r, data, size, frame);
  } else if (size >= 2 && DecodeFixed16(data) == kMessageMagic) {
    decoded = DecodeMessage(r, data, size, frame);
  } else {
    r.FailAt(0, "no frame starts here");
  }
  if (!decoded && error) *error = r.error();
  return decoded;
}

// ---- FrameReassembler ----------------------------------------------------

void FrameReassembler::set_echo_length(size_t length) {
  // Never shorter than the fixed echo: a length of 10 becomes kHelloEchoSize.
  echo_length_ = std::max(length, kHelloEchoSize);
}

// For example, with 100 bytes buffered and start_ at 60, the first 60 are erased before the new
// data goes in. This invalidates pointers into the buffer, so none may be held across Append.
void FrameReassembler::Append(const uint8_t* data, size_t size) {
  // Drop what has been consumed once it is the larger part, so that a long
  // stream keeps a small buffer without moving bytes on every frame.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

// start_offset_ counts every byte consumed since the start, across compactions, which is what
// gives each item its stream offset.
void FrameReassembler::Consume(size_t n) {
  start_ += n;
  start_offset_ += n;
}

// Drops one byte at a time until the remaining bytes could start a mark, or nothing remains.
void FrameReassembler::Resynchronise() {
  while (pending() > 0 && !MayBeginFrame(buffer_.data() + start_, pending())) Consume(1);
  // Stays set while only part of a mark has arrived; ends once a frame can be judged.
  if (pending() >= kMessageMagicSize) resynchronising_ = false;
}

FrameReassembler::Framing FrameReassembler::FrameLength(const uint8_t* p, size_t available,
                                                        size_t* length, std::string* error) const {
  if (!MayBeginFrame(p, available)) {
    *error = "no frame starts here";
    return Framing::kBad;
  }
  // Fewer than kHelloHeaderSize bytes cannot yet be measured.
  if (available < kHelloHeaderSize) return Framing::kNeedMore;
  if (std::memcmp(p, kHelloMagic.data(), kHelloMagic.size()) == 0) {
    if (std::memcmp(p, kLongHelloHeader.data(), kHelloHeaderSize) == 0) {
      *length = kLongHelloSize;
    } else if (std::memcmp(p, kHelloEchoHeader.data(), kHelloHeaderSize) == 0) {
      *length = echo_length_;
    } else {
      *error = "a hello of a version the server does not send";
      return Framing::kBad;
    }
    return Framing::kLength;
  }
  const uint32_t declared = DecodeFixed32(p + kFrameLengthOffset);
  // Bounding the declared length keeps a corrupt length from making Next wait for an unbounded
  // amount of data.
  if (declared < kMessageHeaderSize || declared > kMaxServerFrameSize) {
    *error = "implausible frame length " + std::to_string(declared);
    return Framing::kBad;
  }
  *length = declared;
  return Framing::kLength;
}

// Returns false when more bytes are needed. Otherwise it returns true with an item that holds
// either a decoded frame and its bytes, or an error.
bool FrameReassembler::Next(Item* item) {
  if (resynchronising_) {
    Resynchronise();
    if (resynchronising_) return false;
  }
  if (pending() == 0) return false;
  const uint8_t* p = buffer_.data() + start_;
  size_t length = 0;
  std::string error;
  const Framing framing = FrameLength(p, pending(), &length, &error);
  if (framing == Framing::kNeedMore) return false;
  // A frame is decoded only once all of its declared bytes are buffered.
  if (framing == Framing::kLength && pending() < length) return false;

  *item = Item{};
  item->offset = start_offset_;
  if (framing == Framing::kLength) {
    Frame frame;
    // A frame that was measured but fails to decode is reported and skipped in the same way as one
    // that could not be measured.
    if (DecodeFrame(p, length, &frame, &error)) {
      item->bytes.assign(p, p + length);
      item->frame = std::move(frame);
      Consume(length);
      return true;
    }
  }
  // Report this frame once, then look for the next one from the byte after its start.
  item->error = std::move(error);
  Consume(1);
  resynchronising_ = true;
  return true;
}

// Bytes left at the end of the stream are reported as one truncated-frame item, and the buffer is
// reset for reuse. Returns false if nothing is left.
bool FrameReassembler::Finish(Item* item) {
  // Bytes that cannot begin a frame are dropped first, so the leftover count covers only a
  // possible frame.
  if (resynchronising_) Resynchronise();
  if (pending() == 0) return false;
  *item = Item{};
  item->offset = start_offset_;
  item->error = "the stream ended " + std::to_string(pending()) + " bytes into a frame";
  Consume(pending());
  buffer_.clear();
  start_ = 0;
  resynchronising_ = false;
  return true;
}

}  // namespace tqx::protocol
