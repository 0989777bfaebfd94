/*
 * Builds the byte frames a watching client sends and decides from a built hello whether the option
 * request must follow it. Each frame starts as a zero-filled buffer of fixed size, and the magic,
 * length and name are written at protocol offsets.
 */
#include "tools/tqxwatch/requests.h"

#include <algorithm>
#include <cstring>

#include "feed/coding.h"
#include "server/protocol/packets.h"
#include "server/protocol/session_rules.h"

namespace tqx::tqxwatch {

std::vector<uint8_t> HelloFrame(std::string_view name, std::string_view version) {
  using namespace protocol;
  std::vector<uint8_t> frame(kClientHelloSize, 0);
  std::memcpy(frame.data(), kHelloMagic.data(), kHelloMagic.size());
  // The version goes right after the magic and is cut so it never runs past the hello header.
  std::memcpy(frame.data() + kHelloMagic.size(), version.data(),
              std::min(version.size(), kHelloHeaderSize - kHelloMagic.size()));
  feed::EncodeFixed16(frame.data() + kHelloLengthOffset, kClientHelloSize);
  // A longer name is cut to kHelloNameSize, and a shorter one leaves zero padding.
  std::memcpy(frame.data() + kHelloNameOffset, name.data(), std::min(name.size(), kHelloNameSize));
  return frame;
}

std::vector<uint8_t> RequestFrame(std::string_view name) {
  using namespace protocol;
  std::vector<uint8_t> frame(kRequestFrameSize, 0);
  feed::EncodeFixed16(frame.data(), kMessageMagic);
  feed::EncodeFixed32(frame.data() + kFrameLengthOffset, kRequestFrameSize);
  // The limit keeps the frame's last byte 0, so the name always ends with a zero inside the frame.
  std::memcpy(frame.data() + kRequestNameOffset, name.data(),
              std::min(name.size(), kRequestFrameSize - kRequestNameOffset - 1));
  return frame;
}

bool NeedsOptionRequest(const std::vector<uint8_t>& hello) {
  using namespace protocol;
  // A hello too short to hold the version digit never needs the request.
  if (hello.size() <= kHelloVersionDigitOffset) return false;
  const Recognition r = Recognize(ClientName(hello.data(), hello.size()),
                                  static_cast<char>(hello[kHelloVersionDigitOffset]));
  // The request is needed only when the name is recognised as a set kind that the hello alone
  // leaves inactive.
  return r.set_kind && !r.set_active;
}

}  // namespace tqx::tqxwatch
