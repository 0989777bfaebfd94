/*
 * Binds the reader to one existing channel's mapping and mutex, and brackets each Read: BeginRead
 * takes the mutex and loads the header counts, then EndRead resets the header to empty and
 * releases the mutex.
 */
#include "server/channel/feed_channel_reader.h"

namespace tqx::server {

CFeedChannelReader::CFeedChannelReader() = default;

CFeedChannelReader::~CFeedChannelReader() {
  if (!closed_) Close();
}

int CFeedChannelReader::Open(std::string mapping_name) {
  // Dropping any earlier channel first means a failed reopen leaves the reader holding neither
  // channel.
  Close();
  closed_ = false;
  bool ready = false;
  try {
    ready = mapping_.Open(mapping_name).ok() &&
            mutex_.Open(feed::ChannelMutexName(mapping_name)).ok() &&
            mapping_.MapView(feed::kMappingSize).ok();
  } catch (...) {  // out of memory for a name
  }
  if (!ready) {
    // Whatever did open is given up: a reader without a channel holds nothing.
    mapping_.Close();
    mutex_.Close();
    return 0;
  }
  owner_ = platform::CurrentThreadId();
  return 1;
}

int CFeedChannelReader::Close() {
  mapping_.Close();
  mutex_.Close();
  closed_ = true;
  return 0;
}

bool CFeedChannelReader::BeginRead() {
  if (!is_open()) return false;
  platform::WaitResult wait = mutex_.Wait(platform::kInfinite);
  // An abandoned mutex is taken over, since a writer moves the header on only after a whole
  // record.
  if (wait != platform::WaitResult::kAcquired && wait != platform::WaitResult::kAbandoned) {
    return false;
  }
  feed::ChannelHeader header = feed::ReadChannelHeader(mapping_.view());
  used_end_ = header.usedEnd;
  record_count_ = header.recordCount;
  return true;
}

void CFeedChannelReader::EndRead() {
  used_end_ = feed::kEmptyUsedEnd;
  record_count_ = feed::kEmptyRecordCount;
  // Written even after a failed decode, so a corrupt batch is not met again and the writer gets
  // its space back.
  feed::WriteChannelHeader(mapping_.view(), feed::ChannelHeader{used_end_, record_count_});
  mutex_.Release();
}

}  // namespace tqx::server
