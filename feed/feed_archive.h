// FeedArchive: encodes record items into, or decodes them from, a bounded
// byte range of a feed channel.
//
// One archive works in one direction, fixed when it is made: a storing archive
// writes into a caller-owned window (pointer and length), a loading archive
// reads from a caller-owned view. Each record type has one Serialize that
// lists its items in wire order; the same list stores or loads, depending on
// the archive. The archive never touches a byte outside its range, whatever
// the data says: an item that does not fit, or a length prefix that announces
// more bytes than remain, fails the archive.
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
// Items one at a time go through Int32, Word, Byte, String and DateTime. A
// record hands all of its items at once to Serialize(items), which calls a
// generic callable with a cursor of the archive's direction: the item list is
// written once and compiled for each direction, with the cursor's state in
// registers rather than behind a branch on the direction at every item.
//
// Not thread-safe; one thread uses an archive, which borrows its range and
// must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "feed/coding.h"
#include "feed/feed_date_time.h"

namespace tqx::feed {

namespace archive_internal {

// Short texts are copied inline; a call to memcpy costs more than they do.
inline void CopyBytes(void* to, const void* from, size_t length) noexcept {
  if (length > 16) {
    std::memcpy(to, from, length);
    return;
  }
  auto* t = static_cast<uint8_t*>(to);
  const auto* f = static_cast<const uint8_t*>(from);
  for (size_t i = 0; i < length; ++i) t[i] = f[i];
}

// The uncommon string forms, out of line. Each returns the cursor past the
// string, or null when it fails: a failed store writes nothing, a failed load
// leaves `value` alone unless memory ran out while it was being filled.
uint8_t* StoreLongString(uint8_t* cur, uint8_t* end, const std::string& value) noexcept;
const uint8_t* LoadLongString(const uint8_t* cur, const uint8_t* end, std::string& value) noexcept;
// Sets `value` to `length` bytes when that needs memory; false when none is left.
bool AssignGrowing(std::string& value, const uint8_t* bytes, size_t length) noexcept;

// Both cursors fail by pulling `end_` back to `cur_`: every item takes at
// least one byte, so after a failure every item fails on its bounds check
// alone, and the failure stays.
class StoreCursor {
 public:
  StoreCursor(uint8_t* cur, uint8_t* end) noexcept : cur_(cur), end_(end) {}

  static constexpr bool kStoring = true;
  bool ok() const noexcept { return ok_; }
  uint8_t* cur() const noexcept { return cur_; }

  void Int32(const int32_t& value) noexcept {
    if (!Fits(4)) return;
    EncodeFixed32(cur_, static_cast<uint32_t>(value));
    cur_ += 4;
  }
  // A run of 32-bit integers, in order; one bounds check when the run fits.
  // Forced inline: an out-of-line run would make the cursor live in memory.
  template <typename... Ints>
  [[gnu::always_inline]] void Int32s(const Ints&... values) noexcept {
    static_assert((std::is_same_v<Ints, int32_t> && ...), "a run holds 32-bit integers only");
    if (static_cast<size_t>(end_ - cur_) < 4 * sizeof...(values)) return (Int32(values), ...);
    ((EncodeFixed32(cur_, static_cast<uint32_t>(values)), cur_ += 4), ...);
  }
  void Word(const uint16_t& value) noexcept {
    if (!Fits(2)) return;
    EncodeFixed16(cur_, value);
    cur_ += 2;
  }
  void Byte(const uint8_t& value) noexcept {
    if (!Fits(1)) return;
    *cur_++ = value;
  }
  void String(const std::string& value) noexcept {
    size_t length = value.size();
    if (length < 0xFF) {
      if (!Fits(1 + length)) return;
      *cur_ = static_cast<uint8_t>(length);
      CopyBytes(cur_ + 1, value.data(), length);
      cur_ += 1 + length;
      return;
    }
    uint8_t* next = StoreLongString(cur_, end_, value);
    if (next == nullptr) return Fail();
    cur_ = next;
  }
  void DateTime(const FeedDateTime& value) noexcept {
    if (!Fits(12)) return;
    uint64_t bits;
    std::memcpy(&bits, &value.value, sizeof bits);
    EncodeFixed32(cur_, static_cast<uint32_t>(value.status));
    EncodeFixed64(cur_ + 4, bits);
    cur_ += 12;
  }

 private:
  bool Fits(size_t bytes) noexcept {
    if (static_cast<size_t>(end_ - cur_) >= bytes) return true;
    Fail();
    return false;
  }
  void Fail() noexcept {
    ok_ = false;
    end_ = cur_;
  }

  uint8_t* cur_;
  uint8_t* end_;
  bool ok_ = true;
};

class LoadCursor {
 public:
  LoadCursor(const uint8_t* cur, const uint8_t* end) noexcept : cur_(cur), end_(end) {}

  static constexpr bool kStoring = false;
  bool ok() const noexcept { return ok_; }
  const uint8_t* cur() const noexcept { return cur_; }

  void Int32(int32_t& value) noexcept {
    if (!Fits(4)) return;
    value = static_cast<int32_t>(DecodeFixed32(cur_));
    cur_ += 4;
  }
  // A run of 32-bit integers, in order; one bounds check when the run fits.
  template <typename... Ints>
  [[gnu::always_inline]] void Int32s(Ints&... values) noexcept {
    static_assert((std::is_same_v<Ints, int32_t> && ...), "a run holds 32-bit integers only");
    if (static_cast<size_t>(end_ - cur_) < 4 * sizeof...(values)) return (Int32(values), ...);
    ((values = static_cast<int32_t>(DecodeFixed32(cur_)), cur_ += 4), ...);
  }
  void Word(uint16_t& value) noexcept {
    if (!Fits(2)) return;
    value = DecodeFixed16(cur_);
    cur_ += 2;
  }
  void Byte(uint8_t& value) noexcept {
    if (!Fits(1)) return;
    value = *cur_++;
  }
  void String(std::string& value) noexcept {
    // Short 8-bit strings are nearly every string on a channel.
    if (cur_ < end_ && *cur_ < 0xFF) {
      size_t length = *cur_;
      if (!Fits(1 + length)) return;
      if (!Assign(value, cur_ + 1, length)) return Fail();
      cur_ += 1 + length;
      return;
    }
    const uint8_t* next = LoadLongString(cur_, end_, value);
    if (next == nullptr) return Fail();
    cur_ = next;
  }
  void DateTime(FeedDateTime& value) noexcept {
    if (!Fits(12)) return;
    uint64_t bits = DecodeFixed64(cur_ + 4);
    value.status = static_cast<FeedDateTime::Status>(DecodeFixed32(cur_));
    std::memcpy(&value.value, &bits, sizeof bits);
    cur_ += 12;
  }

 private:
  // A decoding target meets the same markers record after record, and symbols
  // of one length: those are overwritten in place, which never allocates.
  // Within the capacity assign cannot allocate either, so it cannot throw.
  static bool Assign(std::string& value, const uint8_t* bytes, size_t length) noexcept {
    if (value.size() == length) {
      CopyBytes(value.data(), bytes, length);
      return true;
    }
    if (length <= value.capacity()) {
      value.assign(reinterpret_cast<const char*>(bytes), length);
      return true;
    }
    return AssignGrowing(value, bytes, length);
  }

  bool Fits(size_t bytes) noexcept {
    if (static_cast<size_t>(end_ - cur_) >= bytes) return true;
    Fail();
    return false;
  }
  void Fail() noexcept {
    ok_ = false;
    end_ = cur_;
  }

  const uint8_t* cur_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace archive_internal

class FeedArchive {
 public:
  // An archive that stores into `size` bytes at `window`.
  static FeedArchive ForStoring(void* window, size_t size) noexcept {
    return FeedArchive(true, static_cast<uint8_t*>(window), size);
  }
  // An archive that loads from `size` bytes at `view`; it never writes them.
  static FeedArchive ForLoading(const void* view, size_t size) noexcept {
    return FeedArchive(false, static_cast<uint8_t*>(const_cast<void*>(view)), size);
  }

  bool IsStoring() const noexcept { return storing_; }
  bool IsLoading() const noexcept { return !storing_; }

  // False once an item failed; stays false.
  bool ok() const noexcept { return ok_; }
  // Bytes stored or consumed by the items that succeeded.
  size_t position() const noexcept { return pos_; }
  size_t size() const noexcept { return size_; }
  size_t remaining() const noexcept { return size_ - pos_; }

  // Runs `items(cursor)` with a cursor of this archive's direction at the
  // current position, then takes over where the cursor ended and whether it
  // failed. `items` is a generic callable that calls Int32, Int32s (a run of
  // integers), Word, Byte, String and DateTime on the cursor, in wire order.
  // Returns ok().
  template <typename Items>
  bool Serialize(Items&& items) noexcept {
    if (!ok_) return false;
    if (storing_) {
      archive_internal::StoreCursor cursor(bytes_ + pos_, bytes_ + size_);
      items(cursor);
      Settle(cursor.cur(), cursor.ok());
    } else {
      archive_internal::LoadCursor cursor(bytes_ + pos_, bytes_ + size_);
      items(cursor);
      Settle(cursor.cur(), cursor.ok());
    }
    return ok_;
  }

  // As Serialize, for items that can only be read (a const record): they are
  // stored, and a loading archive fails.
  template <typename Items>
  bool Store(Items&& items) noexcept {
    if (!ok_) return false;
    if (!storing_) {
      ok_ = false;
      return false;
    }
    archive_internal::StoreCursor cursor(bytes_ + pos_, bytes_ + size_);
    items(cursor);
    Settle(cursor.cur(), cursor.ok());
    return ok_;
  }

  void Int32(int32_t& value) noexcept {
    Serialize([&](auto& io) { io.Int32(value); });
  }
  void Word(uint16_t& value) noexcept {
    Serialize([&](auto& io) { io.Word(value); });
  }
  void Byte(uint8_t& value) noexcept {
    Serialize([&](auto& io) { io.Byte(value); });
  }
  void String(std::string& value) noexcept {
    Serialize([&](auto& io) { io.String(value); });
  }
  void DateTime(FeedDateTime& value) noexcept {
    Serialize([&](auto& io) { io.DateTime(value); });
  }

 private:
  // A null range is an empty one: every item fails.
  FeedArchive(bool storing, uint8_t* bytes, size_t size) noexcept
      : storing_(storing), bytes_(bytes), size_(bytes == nullptr ? 0 : size) {}

  void Settle(const uint8_t* cur, bool ok) noexcept {
    pos_ = static_cast<size_t>(cur - bytes_);
    ok_ = ok;
  }

  bool storing_;
  uint8_t* bytes_;  // written only by a storing archive
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace tqx::feed
