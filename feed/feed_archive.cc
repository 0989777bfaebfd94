#include "feed/feed_archive.h"

#include <limits>

namespace tqx::feed {

namespace {

constexpr uint8_t kLongPrefix = 0xFF;
constexpr uint16_t kWideMarker = 0xFFFE;
constexpr uint16_t kHugePrefix = 0xFFFF;

// 16-bit characters become 8-bit text: the first 256 code points keep their
// value, anything else (a surrogate pair counting as one) becomes '?'.
void NarrowInto(std::string& out, const uint8_t* units, size_t count) {
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = DecodeFixed16(units + 2 * i);
    if (unit < 0x100) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    out.push_back('?');
    bool high_surrogate = unit >= 0xD800 && unit <= 0xDBFF;
    if (high_surrogate && i + 1 < count) {
      uint16_t next = DecodeFixed16(units + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) ++i;
    }
  }
}

}  // namespace

void FeedArchive::StoreString(const std::string& value) noexcept {
  size_t length = value.size();
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
    if (length > std::numeric_limits<uint32_t>::max()) {
      ok_ = false;
      return;
    }
  }
  size_t prefix = length < kLongPrefix ? 1 : length < kWideMarker ? 3 : 7;
  if (!Fits(prefix + length)) return;

  uint8_t* p = out_ + pos_;
  if (prefix == 1) {
    *p++ = static_cast<uint8_t>(length);
  } else if (prefix == 3) {
    *p++ = kLongPrefix;
    EncodeFixed16(p, static_cast<uint16_t>(length));
    p += 2;
  } else {
    *p++ = kLongPrefix;
    EncodeFixed16(p, kHugePrefix);
    EncodeFixed32(p + 2, static_cast<uint32_t>(length));
    p += 6;
  }
  if (length > 0) std::memcpy(p, value.data(), length);
  pos_ += prefix + length;
}

void FeedArchive::LoadLongString(std::string& value) noexcept {
  if (!ok_) return;
  size_t p = pos_;
  bool wide = false;
  uint64_t length = 0;
  // The prefix is parsed on a local cursor so that a failure leaves the
  // archive where the string began.
  for (;;) {
    if (size_ - p < 1) return Fail();
    uint8_t first = in_[p++];
    if (first < kLongPrefix) {
      length = first;
      break;
    }
    if (size_ - p < 2) return Fail();
    uint16_t second = DecodeFixed16(in_ + p);
    p += 2;
    if (second == kWideMarker) {
      // One marker per string; a second one is no length form at all.
      if (wide) return Fail();
      wide = true;
      continue;
    }
    if (second != kHugePrefix) {
      length = second;
      break;
    }
    if (size_ - p < 4) return Fail();
    length = DecodeFixed32(in_ + p);
    p += 4;
    break;
  }

  uint64_t bytes = wide ? 2 * length : length;
  if (size_ - p < bytes) return Fail();
  const uint8_t* text = in_ + p;
  if (!wide) {
    if (!Assign(value, reinterpret_cast<const char*>(text), static_cast<size_t>(bytes))) return;
  } else {
    try {
      NarrowInto(value, text, static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return Fail();
    }
  }
  pos_ = p + static_cast<size_t>(bytes);
}

}  // namespace tqx::feed
