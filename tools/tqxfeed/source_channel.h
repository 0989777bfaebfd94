// SourceChannel: the writer end of a feed channel for a feed source outside
// the server module (the text channel and the extended tick channel).
//
// Follows the same rules as the thunk's writer: records go in at the used end
// under the channel mutex (waited for at most 5 s; a mutex left behind by a
// dead holder is taken over), the capacity rule and the encoder's window
// decide whether a record fits, and the header moves on only once the whole
// record is in place. Unlike the thunk's writer it writes any record kind and
// shows no message boxes: it reports, and the tool decides.
//
// Owns its handles to the mapping and the mutex between Create or Open and
// Close (or destruction). One thread.
#pragma once

#include <cstdint>
#include <string>

#include "feed/channel_format.h"
#include "feed/feed_archive.h"
#include "platform/named_object.h"
#include "platform/status.h"

namespace tqx::tools {

class SourceChannel {
 public:
  enum class AppendResult {
    kWritten,
    kFull,        // no room now; a reader that empties the channel makes room
    kTooLarge,    // does not fit even an empty channel
    kLockFailed,  // the mutex was not had within the wait
  };

  SourceChannel() = default;
  SourceChannel(const SourceChannel&) = delete;
  SourceChannel& operator=(const SourceChannel&) = delete;

  // Creates channel `name` as its creator and writes the empty header. A
  // mapping of that name that exists already is used; a mutex that exists
  // already means another source owns the channel: kAlreadyExists.
  platform::Status Create(const std::string& name);
  // Opens the existing channel `name`: kNotFound when it or its mutex is missing.
  platform::Status Open(const std::string& name);
  void Close();

  const std::string& name() const { return name_; }

  // Appends `record`.
  template <typename Record>
  AppendResult Append(const Record& record) {
    feed::ChannelHeader header;
    if (!Lock(&header)) return AppendResult::kLockFailed;
    if (!feed::HasRoomForRecord(header.usedEnd)) return Unlock(AppendResult::kFull);
    auto archive = feed::FeedArchive::ForStoring(mapping_.view() + header.usedEnd,
                                                 feed::EncoderWindowSize(header.usedEnd));
    if (!record.Serialize(archive)) {
      return Unlock(header.usedEnd == feed::kEmptyUsedEnd ? AppendResult::kTooLarge
                                                          : AppendResult::kFull);
    }
    header.usedEnd += static_cast<uint32_t>(archive.position());
    ++header.recordCount;
    feed::WriteChannelHeader(mapping_.view(), header);
    return Unlock(AppendResult::kWritten);
  }

 private:
  platform::Status MapWhole();
  bool Lock(feed::ChannelHeader* header);
  AppendResult Unlock(AppendResult result);

  std::string name_;
  platform::NamedMapping mapping_;
  platform::NamedMutex mutex_;
};

}  // namespace tqx::tools
