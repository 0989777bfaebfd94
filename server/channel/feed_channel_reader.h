// CFeedChannelReader: the reader end of a feed channel, in the server module.
//
// A reader is bound to one channel by Open and, between Open and Close, holds
// a handle to the channel's mapping with a view of all of it, and a handle to
// the channel mutex. It never creates a channel: the feed source does, before
// the server starts. Read takes the mutex, decodes every record the header
// counts into a batch array of the caller's kind, resets the header to empty
// (8, 0) and lets go: the reset is what gives the space back to the writer.
//
// The mapping is shared with writers in other processes, so nothing in it is
// trusted. Decoding stays inside the view whatever the header and the length
// prefixes say, and never grows the array beyond what the view can hold. A
// batch that fails to decode is still taken out of the channel (the header is
// reset), so that one corrupt batch cannot block every later one; the records
// decoded before the failure stay in the array for the caller to process, and
// the caller learns of the failure through Read's `decode_failed`. A mutex
// left behind by a writer that died is taken over: the writer moves the
// header on only after a whole record, so what the header counts is whole.
//
// Only the server thread uses a reader: Open, Read and Close on that one
// thread (checked in debug builds). Nothing here throws.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "feed/channel_format.h"
#include "feed/feed_archive.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "server/channel/batch_array.h"

namespace tqx::server {

// The fewest bytes one encoded record of this kind takes: every string empty.
// Bounds how many records any header can make a read decode.
template <typename Record>
size_t SmallestRecordSize() {
  static const size_t smallest = [] {
    static constexpr uint8_t kZeros[512] = {};  // a zero prefix is an empty string
    auto archive = feed::FeedArchive::ForLoading(kZeros, sizeof kZeros);
    Record record;
    record.Serialize(archive);
    return archive.position() > 0 ? archive.position() : size_t{1};
  }();
  return smallest;
}

// Decodes up to `count` records from the `size` bytes at `area`, appending
// each to `array` in order, and returns how many it appended. Sets *failed
// when that is fewer than `count`: a record was malformed or ran past `area`,
// `count` was more than `area` can hold, or memory ran out. Reads no byte
// outside `area`. Read's decoding step, on its own so that it can be driven
// over any buffer.
template <typename Record>
uint32_t DecodeBatch(const uint8_t* area, size_t size, uint32_t count, BatchArray<Record>& array,
                     bool* failed) noexcept {
  const size_t most = size / SmallestRecordSize<Record>();
  const uint32_t bounded = count < most ? count : static_cast<uint32_t>(most);
  uint32_t done = 0;
  try {
    array.Reserve(array.size() + bounded);
    auto archive = feed::FeedArchive::ForLoading(area, size);
    // Decoding overwrites every field, so a record decodes straight into its
    // place in the array rather than being copied there.
    while (done < bounded) {
      if (!array.AppendDefault().Serialize(archive)) {
        array.RemoveLast();
        break;
      }
      ++done;
    }
  } catch (...) {  // out of memory: keep what is whole
  }
  *failed = done < count;
  return done;
}

class CFeedChannelReader {
 public:
  CFeedChannelReader();
  // Closes the channel unless Close has run.
  virtual ~CFeedChannelReader();
  CFeedChannelReader(const CFeedChannelReader&) = delete;
  CFeedChannelReader& operator=(const CFeedChannelReader&) = delete;

  // Opens the existing channel `mapping_name` (mapping, mutex mapping_name +
  // "MUTEX", a view of the whole mapping). Returns 1 when it is ready; 0 when
  // any of them is missing or fails, and then holds no handle. Shows nothing.
  int Open(std::string mapping_name);

  // Moves every record waiting in the channel to the end of `array`, decoded
  // as `Record`, and leaves the channel empty. Returns the number of records
  // appended. Returns 0 and touches nothing when the reader is not open or
  // the mutex wait fails. When the batch did not decode whole, the records
  // before the fault are still appended and the channel is still emptied;
  // *decode_failed (when given) tells the caller, which logs it once.
  template <typename Record>
  uint32_t Read(BatchArray<Record>& array, bool* decode_failed = nullptr);

  // Gives up the view and both handles. Returns 0.
  int Close();

  bool is_open() const { return mapping_.view() != nullptr; }

 private:
  // Takes the mutex and loads the header; false when there is nothing to read
  // from (not open, or the wait failed).
  bool BeginRead();
  // Resets the header to empty and releases the mutex.
  void EndRead();

  bool closed_ = false;
  platform::NamedMutex mutex_;
  platform::NamedMapping mapping_;
  uint32_t record_count_ = 0;  // header fields as last read
  uint32_t used_end_ = 0;
  platform::ThreadId owner_ = 0;  // the thread that opened it, for the debug check
};

template <typename Record>
uint32_t CFeedChannelReader::Read(BatchArray<Record>& array, bool* decode_failed) {
  if (decode_failed != nullptr) *decode_failed = false;
  if (!BeginRead()) return 0;
  assert(owner_ == platform::CurrentThreadId() && "a reader belongs to the server thread");
  bool failed = false;
  uint32_t done = DecodeBatch(mapping_.view() + feed::kRecordsOffset, feed::kRecordAreaSize,
                              record_count_, array, &failed);
  EndRead();
  if (decode_failed != nullptr) *decode_failed = failed;
  return done;
}

}  // namespace tqx::server
