// Test helpers: expected frames written down compactly, field after field, in
// the order of the layout tables, and compared with the first wrong offset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tqx::protocol::testing {

class Bytes {
 public:
  // Checks that the next byte goes to `offset`, so that a layout in the test
  // reads like the table it comes from.
  Bytes& At(size_t offset) {
    EXPECT_EQ(bytes_.size(), offset) << "layout out of step";
    return *this;
  }
  Bytes& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Bytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Bytes& U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
  }
  Bytes& Text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // A text and its terminator.
  Bytes& Cstr(std::string_view text) { return Text(text).U8(0); }
  // A text padded with zero bytes to `size`.
  Bytes& Padded(std::string_view text, size_t size) { return Text(text).Zero(size - text.size()); }
  Bytes& Zero(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Bytes& Fill(size_t n, uint8_t v) {
    bytes_.insert(bytes_.end(), n, v);
    return *this;
  }
  // Bytes written as hexadecimal pairs: "CD AB 00".
  Bytes& Hex(std::string_view hex) {
    for (size_t i = 0; i + 2 <= hex.size(); i += 3) {
      unsigned v = 0;
      std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &v);
      U8(static_cast<uint8_t>(v));
    }
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Equal sizes and bytes; names the first offset that differs.
inline ::testing::AssertionResult SameBytes(const std::vector<uint8_t>& expected,
                                            const uint8_t* actual, size_t actual_size) {
  if (expected.size() != actual_size) {
    return ::testing::AssertionFailure()
           << "size " << actual_size << ", expected " << expected.size();
  }
  for (size_t i = 0; i < actual_size; ++i) {
    if (expected[i] != actual[i]) {
      return ::testing::AssertionFailure() << "offset " << i << ": 0x" << std::hex << int{actual[i]}
                                           << ", expected 0x" << int{expected[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace tqx::protocol::testing
