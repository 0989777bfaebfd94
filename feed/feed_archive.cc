/*
 * Out-of-line string forms for the FeedArchive cursors. StoreLongString picks a one-, three- or
 * seven-byte length prefix and writes the prefix and the characters together, or nothing.
 * LoadLongString walks the prefix forms, allowing at most one 16-bit-character marker, and checks
 * the announced bytes against what remains before it touches the target. Both report failure with
 * a null cursor, which the cursors turn into a sticky failure.
 */
#include "feed/feed_archive.h"

#include <limits>

namespace tqx::feed::archive_internal {

namespace {

// Because 0xFFFE and 0xFFFF as 16-bit lengths are taken by the marker and the huge form, 16-bit
// lengths stop at 65,533.
constexpr uint8_t kLongPrefix = 0xFF;
constexpr uint16_t kWideMarker = 0xFFFE;
constexpr uint16_t kHugePrefix = 0xFFFF;

// 16-bit characters become 8-bit text: the first 256 code points keep their
// value, anything else (a surrogate pair counting as one) becomes '?'.
void NarrowInto(std::string& out, const uint8_t* units, size_t count) {
  // Clearing first means a wide string replaces the target even when no unit narrows cleanly;
  // reserve can throw, which LoadLongString catches.
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = DecodeFixed16(units + 2 * i);
    if (unit < 0x100) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    out.push_back('?');
    // Only a high surrogate directly followed by a low one swallows its partner; a lone low
    // surrogate is an ordinary unit above 0xFF and gives its own '?'.
    bool high_surrogate = unit >= 0xD800 && unit <= 0xDBFF;
    if (high_surrogate && i + 1 < count) {
      uint16_t next = DecodeFixed16(units + 2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) ++i;
    }
  }
}

}  // namespace

bool AssignGrowing(std::string& value, const uint8_t* bytes, size_t length) noexcept {
  try {
    value.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  } catch (...) {  // out of memory
    return false;
  }
}

uint8_t* StoreLongString(uint8_t* cur, uint8_t* end, const std::string& value) noexcept {
  size_t length = value.size();
  // Only where size_t is wider than 32 bits can a string exceed the 32-bit length field; there it
  // fails instead of storing a cut length.
  if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
    if (length > std::numeric_limits<uint32_t>::max()) return nullptr;
  }
  // Example: 300 gives 3 bytes (0xFF, then 0x012C as 2C 01); 65,534 gives 7, because as a 16-bit
  // length it would read back as the wide marker.
  size_t prefix = length < kLongPrefix ? 1 : length < kWideMarker ? 3 : 7;
  // Subtracting only after the prefix is known to fit keeps the unsigned subtraction from
  // wrapping.
  if (static_cast<size_t>(end - cur) < prefix || static_cast<size_t>(end - cur) - prefix < length) {
    return nullptr;
  }
  if (prefix == 1) {
    *cur++ = static_cast<uint8_t>(length);
  } else if (prefix == 3) {
    *cur++ = kLongPrefix;
    EncodeFixed16(cur, static_cast<uint16_t>(length));
    cur += 2;
  } else {
    *cur++ = kLongPrefix;
    EncodeFixed16(cur, kHugePrefix);
    EncodeFixed32(cur + 2, static_cast<uint32_t>(length));
    cur += 6;
  }
  if (length > 0) std::memcpy(cur, value.data(), length);
  return cur + length;
}

const uint8_t* LoadLongString(const uint8_t* cur, const uint8_t* end, std::string& value) noexcept {
  bool wide = false;
  uint64_t length = 0;
  // Each pass reads one prefix form; only the wide marker loops, so there are at most two passes.
  for (;;) {
    if (end - cur < 1) return nullptr;
    uint8_t first = *cur++;
    if (first < kLongPrefix) {
      length = first;
      break;
    }
    if (end - cur < 2) return nullptr;
    uint16_t second = DecodeFixed16(cur);
    cur += 2;
    if (second == kWideMarker) {
      // One marker per string; a second one is no length form at all.
      if (wide) return nullptr;
      wide = true;
      continue;
    }
    if (second != kHugePrefix) {
      length = second;
      break;
    }
    if (end - cur < 4) return nullptr;
    length = DecodeFixed32(cur);
    cur += 4;
    break;
  }

  // Sixty-four bits hold twice the largest 32-bit length, 8,589,934,590, without wrapping before
  // the bounds check.
  uint64_t bytes = wide ? 2 * length : length;
  // Passing this check before any assignment is what leaves `value` alone on a length past the
  // end; it also bounds `bytes` by the buffer, so the size_t casts below cannot cut it.
  if (static_cast<uint64_t>(end - cur) < bytes) return nullptr;
  if (!wide) {
    if (!AssignGrowing(value, cur, static_cast<size_t>(bytes))) return nullptr;
  } else {
    try {
      // Here `length` counts 16-bit characters, so NarrowInto reads 2 * length bytes.
      NarrowInto(value, cur, static_cast<size_t>(length));
    } catch (...) {
      return nullptr;
    }
  }
  return cur + bytes;
}

}  // namespace tqx::feed::archive_internal
