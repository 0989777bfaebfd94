// Little-endian fixed-width integers in byte buffers.
//
// The feed channels are little-endian on every platform; these helpers are the
// one place where host integers meet that byte order. Plain functions over
// caller-owned memory; any thread. The caller guarantees that the bytes exist.
#pragma once

#include <cstdint>

namespace tqx::feed {

inline void EncodeFixed16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

inline void EncodeFixed64(uint8_t* out, uint64_t value) {
  EncodeFixed32(out, static_cast<uint32_t>(value));
  EncodeFixed32(out + 4, static_cast<uint32_t>(value >> 32));
}

inline uint16_t DecodeFixed16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

inline uint64_t DecodeFixed64(const uint8_t* in) {
  return static_cast<uint64_t>(DecodeFixed32(in)) |
         (static_cast<uint64_t>(DecodeFixed32(in + 4)) << 32);
}

}  // namespace tqx::feed
