// Decoding of the frames the server sends, and reassembly of them from a TCP
// byte stream.
//
// DecodeFrame reads one whole frame: the long hello reply, a hello echo, the
// status packet, the option list packet or an update packet. It checks every
// constant byte of the layout in packets.h and reports the first that is wrong,
// so that a test or a client tool sees a corrupt frame as such rather than as
// odd values.
//
// FrameReassembler takes bytes as they arrive and yields whole frames in
// order. Message frames say their length at bytes 8 to 11 and the long hello
// is always 468 bytes, but a hello echo is as long as the client's own hello
// while it says 172, so the reassembler's user tells it the length of the
// hello it sent. A frame that is corrupt, or cut short by the next one, is
// reported once with its stream offset; the reassembler then looks for the
// next frame start and goes on. A frame whose length field is damaged but
// still plausible is only found out once that many bytes have arrived.
//
// Value types and plain functions; a reassembler belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tqx::protocol {

struct LongHelloFrame {
  std::string banner;
  uint32_t time_stamp = 0;
  std::string peer_name;  // the two names at 72 and 122
  std::string host_name;
  std::string address;
  std::string identifier;
};

struct HelloEchoFrame {
  uint32_t declared_length = 0;  // 172 whatever the frame's length
  std::string banner;
  uint32_t time_stamp = 0;
  std::vector<uint8_t> client_bytes;  // the client's own bytes from offset 72 on
};

struct StatusFrame {
  uint32_t recipient_stamp = 0;
  uint32_t time_stamp = 0;
  std::string name;  // "MESSAGE_STATUS"
  std::string text;  // "Status. "
};

struct OptionListFrame {
  uint32_t recipient_stamp = 0;
  uint32_t time_stamp = 0;
  std::string command;  // "TOLCOMMAND_OP"
  std::vector<std::string> options;
};

// The record time of an update; every field reads all ones (year 0xFFFF)
// when the record's date had none.
struct UpdateTime {
  uint8_t second = 0;
  uint8_t minute = 0;
  uint8_t hour = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint16_t year = 0;

  friend bool operator==(const UpdateTime&, const UpdateTime&) = default;
};

struct UpdateFrame {
  uint32_t recipient_stamp = 0;
  uint32_t time_stamp = 0;  // of building
  std::string symbol;
  uint16_t packet_code = 0;  // kTradeUpdateCode or kOrderUpdateCode
  // The third and fourth flag bytes: 0xFFB0 from the trade builders, the low
  // 16 bits of the field mask in a quote update.
  uint16_t flag_word = 0;
  int32_t last = 0;
  int32_t bid = 0;
  int32_t ask = 0;
  int32_t high = 0;
  int32_t low = 0;
  int32_t open = 0;
  int32_t open_again = 0;
  int32_t third_price = 0;
  int32_t net_change = 0;
  int32_t trade_volume = 0;
  int32_t total_volume = 0;
  int32_t extra_value1 = 0;
  int32_t extra_value2 = 0;
  int32_t extra_value3 = 0;
  uint8_t base_code = 0;
  uint8_t base_code_again = 0;
  std::optional<int32_t> base;  // what base_code stands for, if anything
  UpdateTime time;              // both copies, which must agree
};

using Frame =
    std::variant<LongHelloFrame, HelloEchoFrame, StatusFrame, OptionListFrame, UpdateFrame>;

// Decodes the `size` bytes at `data` as one whole frame. On failure returns
// false with a message naming the first wrong byte's offset within the frame.
bool DecodeFrame(const uint8_t* data, size_t size, Frame* frame, std::string* error);

class FrameReassembler {
 public:
  struct Item {
    uint64_t offset = 0;         // stream offset of the frame or of the bad bytes
    std::vector<uint8_t> bytes;  // a frame's bytes; empty for an error
    std::optional<Frame> frame;  // set for a frame
    std::string error;           // set for an error

    bool ok() const { return frame.has_value(); }
  };

  // The length of the hello this side sent, which its echo repeats; at least
  // the echo template's 72 bytes. 172 until told otherwise.
  void set_echo_length(size_t length);

  void Append(const uint8_t* data, size_t size);

  // The next frame or error; false when more bytes are needed for either.
  bool Next(Item* item);

  // For the end of the stream: reports bytes left over (a truncated frame) as
  // an error and drops them; false when nothing is left.
  bool Finish(Item* item);

  // Bytes taken from the stream and not yet yielded or skipped.
  size_t pending() const { return buffer_.size() - start_; }

 private:
  enum class Framing { kNeedMore, kLength, kBad };
  Framing FrameLength(const uint8_t* p, size_t available, size_t* length, std::string* error) const;
  // Skips to the next byte that may begin a frame.
  void Resynchronise();
  void Consume(size_t n);

  std::vector<uint8_t> buffer_;
  size_t start_ = 0;           // first byte not yet consumed
  uint64_t start_offset_ = 0;  // its offset in the stream
  size_t echo_length_ = 172;
  bool resynchronising_ = false;
};

}  // namespace tqx::protocol
