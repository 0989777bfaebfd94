// The feed channel format: names, sizes, header layout and notification codes.
//
// A feed channel is a named shared mapping of kMappingSize bytes guarded by a
// named mutex. Its first eight bytes are the header (used end, record count,
// both 32-bit little-endian); the records follow back to back from offset 8,
// each encoded by FeedArchive (feed_archive.h). The writer appends under the
// mutex and then posts kNotificationMessageName with the channel's code; the
// reader decodes everything, resets the header to (8, 0) and lets go.
// FORMAT.md beside this file describes the format in prose.
//
// Both ends take every constant from here. Constants and pure functions over
// caller-owned memory; any thread (the caller holds the channel mutex while it
// touches a mapped header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "feed/coding.h"

namespace tqx::feed {

// Mapping names. An outside feed source writes the text and extended channels;
// the thunk writes the tick channel.
inline constexpr char kTextChannelName[] = "MAINTOCLIENT";             // CTextTick, CTextTickExt
inline constexpr char kTickChannelName[] = "MAINTOCLIENTDWORD";        // CDwordTick
inline constexpr char kExtTickChannelName[] = "MAINTOCLIENTDWORDEXT";  // CDwordTickExt

// A channel's mutex is named by its mapping name followed by this, nothing between.
inline constexpr char kMutexSuffix[] = "MUTEX";

// The registered thread message that carries the notification codes below.
inline constexpr char kNotificationMessageName[] = "MAINTOCLIENTMESSAGE";

// 0xFFFF, not 0x10000: both ends map exactly this many bytes.
inline constexpr uint32_t kMappingSize = 65535;

// Header: used end (offset of the first byte after the last record), then the
// record count. Only read or written under the channel mutex.
inline constexpr uint32_t kUsedEndOffset = 0;
inline constexpr uint32_t kRecordCountOffset = 4;
inline constexpr uint32_t kHeaderSize = 8;
inline constexpr uint32_t kRecordsOffset = kHeaderSize;
inline constexpr uint32_t kRecordAreaSize = kMappingSize - kRecordsOffset;  // 65,527

// The header of an empty channel, as created and as left by every read.
inline constexpr uint32_t kEmptyUsedEnd = 8;
inline constexpr uint32_t kEmptyRecordCount = 0;

// Capacity rule of the writer. A record is appended only while
// used end + kRecordSizeEstimate <= kMappingSize - kTailReserve. The estimate
// is fixed (the in-memory size of a tick record), not the size of the record
// at hand; the tail reserve takes the largest tick record there is.
inline constexpr uint32_t kRecordSizeEstimate = 92;
inline constexpr uint32_t kTailReserve = 2048;
inline constexpr uint32_t kLastUsedEndWithRoom =
    kMappingSize - kTailReserve - kRecordSizeEstimate;  // 63,395

// The encoder's window starts at used end and stops this many bytes short of
// the end of the mapping; a record that would overrun it is not written.
inline constexpr uint32_t kWindowReserve = 460;
inline constexpr uint32_t kSmallestWindow =
    kMappingSize - kLastUsedEndWithRoom - kWindowReserve;  // 1,680

// A tick record's bytes besides its symbol: the two 3-character markers with
// their prefixes and nineteen integers.
inline constexpr uint32_t kTickFixedBytes = 2 * (1 + 3) + 19 * 4;  // 84

// The longest symbol the thunk accepts, and what a tick record with it takes
// (the symbol in the 3-byte prefix form).
inline constexpr uint32_t kMaxTickSymbolLength = 1001;
inline constexpr uint32_t kLargestTickRecord = kTickFixedBytes + 3 + kMaxTickSymbolLength;  // 1,088
static_assert(kLargestTickRecord <= kSmallestWindow, "largest tick must fit every window");
static_assert(kLargestTickRecord <= kTailReserve, "largest tick must fit the tail reserve");

// Notification codes: the wParam of kNotificationMessageName, posted to the
// server thread by thread id.
inline constexpr uint32_t kCodeFeedStarted = 0;     // lParam: the host's window
inline constexpr uint32_t kCodeMinuteTick = 1;      // the server thread's own timer
inline constexpr uint32_t kCodeTextTicks = 10;      // CTextTick records in kTextChannelName
inline constexpr uint32_t kCodeDwordTicks = 11;     // CDwordTick records in kTickChannelName
inline constexpr uint32_t kCodeExtTicks = 12;       // CDwordTickExt records in kExtTickChannelName
inline constexpr uint32_t kCodeEndAtOnce = 99;      // end the server thread, clients untouched
inline constexpr uint32_t kCodeTextExtTicks = 100;  // CTextTickExt records in kTextChannelName
inline constexpr uint32_t kCodeStop = 500;          // orderly stop

// The channel mutex's name for a mapping name.
inline std::string ChannelMutexName(std::string_view mapping_name) {
  std::string name(mapping_name);
  name += kMutexSuffix;
  return name;
}

struct ChannelHeader {
  uint32_t usedEnd = kEmptyUsedEnd;
  uint32_t recordCount = kEmptyRecordCount;

  friend bool operator==(const ChannelHeader&, const ChannelHeader&) = default;
};

// `view` is the start of a mapped channel of kMappingSize bytes.
inline ChannelHeader ReadChannelHeader(const void* view) {
  const auto* bytes = static_cast<const uint8_t*>(view);
  return ChannelHeader{DecodeFixed32(bytes + kUsedEndOffset),
                       DecodeFixed32(bytes + kRecordCountOffset)};
}

inline void WriteChannelHeader(void* view, const ChannelHeader& header) {
  auto* bytes = static_cast<uint8_t*>(view);
  EncodeFixed32(bytes + kUsedEndOffset, header.usedEnd);
  EncodeFixed32(bytes + kRecordCountOffset, header.recordCount);
}

// The writer's capacity rule. A used end that points into the header is
// corrupt, not empty, and has no room either: writing there would overwrite
// the header itself.
constexpr bool HasRoomForRecord(uint32_t used_end) {
  return used_end >= kRecordsOffset && used_end <= kLastUsedEndWithRoom;
}

// The size of the encoder's window at `used_end`; 0 when the capacity rule
// refuses the record, so that no caller can compute a window past the mapping.
constexpr uint32_t EncoderWindowSize(uint32_t used_end) {
  return HasRoomForRecord(used_end) ? kMappingSize - used_end - kWindowReserve : 0;
}

}  // namespace tqx::feed
