// FeedArchive: encodes record items into, or decodes them from, a bounded
// byte range of a feed channel.
//
// One archive works in one direction, fixed when it is made: a storing archive
// writes into a caller-owned window (pointer and length), a loading archive
// reads from a caller-owned view. Each record type has one Serialize that calls
// the item operations below in wire order; the same calls store or load,
// depending on the archive. The archive never touches a byte outside its
// range, whatever the data says: an item that does not fit, or a length prefix
// that announces more bytes than remain, fails the archive.
//
// Failure is sticky and reported by ok(), never by an exception: after the
// first failed item every further item leaves its argument untouched, so a
// record is checked once, after its Serialize. A failed item does not advance
// position(), and a storing archive writes nothing of an item that does not fit
// (bytes of earlier items in the window stay written; the caller decides
// whether they count).
//
// Encoding, all integers little-endian:
//   Int32    4 bytes, two's complement
//   Word     2 bytes
//   Byte     1 byte
//   String   length below 255: one byte; 255 to 65,533: 0xFF and a 16-bit
//            length; 65,534 or more: 0xFF, 0xFFFF and a 32-bit length; then the
//            8-bit characters, no terminator. When loading, 0xFF 0xFFFE also
//            announces a string of 16-bit characters whose length follows by
//            the same rules (in characters); it is read as 8-bit text, each
//            character below 256 as that byte and every other as '?'.
//   DateTime the status as a 32-bit integer, then the day number as an
//            8-byte IEEE double.
//
// Not thread-safe; one thread uses an archive, which borrows its range and
// must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "feed/coding.h"
#include "feed/feed_date_time.h"

namespace tqx::feed {

class FeedArchive {
 public:
  // An archive that stores into `size` bytes at `window`.
  static FeedArchive ForStoring(void* window, size_t size) noexcept {
    return FeedArchive(true, static_cast<uint8_t*>(window), static_cast<const uint8_t*>(window),
                       size);
  }
  // An archive that loads from `size` bytes at `view`; it never writes them.
  static FeedArchive ForLoading(const void* view, size_t size) noexcept {
    return FeedArchive(false, nullptr, static_cast<const uint8_t*>(view), size);
  }

  bool IsStoring() const noexcept { return storing_; }
  bool IsLoading() const noexcept { return !storing_; }

  // False once an item failed; stays false.
  bool ok() const noexcept { return ok_; }
  // Bytes stored or consumed by the items that succeeded.
  size_t position() const noexcept { return pos_; }
  size_t size() const noexcept { return size_; }
  size_t remaining() const noexcept { return size_ - pos_; }

  // Marks the archive failed, as a caller that meets bad content may want to.
  void Fail() noexcept { ok_ = false; }

  void Int32(int32_t& value) noexcept {
    if (!Fits(4)) return;
    if (storing_) {
      EncodeFixed32(out_ + pos_, static_cast<uint32_t>(value));
    } else {
      value = static_cast<int32_t>(DecodeFixed32(in_ + pos_));
    }
    pos_ += 4;
  }

  void Word(uint16_t& value) noexcept {
    if (!Fits(2)) return;
    if (storing_) {
      EncodeFixed16(out_ + pos_, value);
    } else {
      value = DecodeFixed16(in_ + pos_);
    }
    pos_ += 2;
  }

  void Byte(uint8_t& value) noexcept {
    if (!Fits(1)) return;
    if (storing_) {
      out_[pos_] = value;
    } else {
      value = in_[pos_];
    }
    pos_ += 1;
  }

  void String(std::string& value) noexcept {
    if (storing_) {
      StoreString(value);
      return;
    }
    // Short 8-bit strings are nearly every string on a channel; the other
    // forms take the long way.
    if (ok_ && pos_ < size_ && in_[pos_] < 0xFF && size_ - pos_ - 1 >= in_[pos_]) {
      size_t length = in_[pos_];
      if (Assign(value, reinterpret_cast<const char*>(in_ + pos_ + 1), length)) {
        pos_ += 1 + length;
      }
      return;
    }
    LoadLongString(value);
  }

  void DateTime(FeedDateTime& value) noexcept {
    if (!Fits(12)) return;
    if (storing_) {
      uint64_t bits;
      std::memcpy(&bits, &value.value, sizeof bits);
      EncodeFixed32(out_ + pos_, static_cast<uint32_t>(value.status));
      EncodeFixed64(out_ + pos_ + 4, bits);
    } else {
      uint64_t bits = DecodeFixed64(in_ + pos_ + 4);
      value.status = static_cast<FeedDateTime::Status>(DecodeFixed32(in_ + pos_));
      std::memcpy(&value.value, &bits, sizeof bits);
    }
    pos_ += 12;
  }

 private:
  // A null range is an empty one: every item fails.
  FeedArchive(bool storing, uint8_t* out, const uint8_t* in, size_t size) noexcept
      : storing_(storing), out_(out), in_(in), size_(in == nullptr ? 0 : size) {}

  bool Fits(size_t bytes) noexcept {
    if (ok_ && size_ - pos_ >= bytes) return true;
    ok_ = false;
    return false;
  }

  // The only allocation of a load; its size is bounded by the bytes that are
  // really in the view, never by a prefix alone.
  bool Assign(std::string& value, const char* bytes, size_t length) noexcept {
    try {
      value.assign(bytes, length);
      return true;
    } catch (const std::bad_alloc&) {
      ok_ = false;
      return false;
    }
  }

  void StoreString(const std::string& value) noexcept;
  void LoadLongString(std::string& value) noexcept;

  bool storing_;
  uint8_t* out_;  // null when loading
  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace tqx::feed
