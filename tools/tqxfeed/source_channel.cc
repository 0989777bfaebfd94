/*
 * Owns one feed channel's shared mapping and mutex and appends records to it. Create and Open both
 * start with Close and undo everything on any failure, so the object is either fully open under
 * name_ or fully closed. Lock and Unlock bracket each Append in the header: Lock takes the mutex
 * and reads the header, and Unlock releases it and passes the result through.
 */
#include "tools/tqxfeed/source_channel.h"

namespace tqx::tools {
namespace {

// As long as the thunk's writer waits.
constexpr uint32_t kMutexWaitMs = 5000;

}  // namespace

platform::Status SourceChannel::Create(const std::string& name) {
  // Drops any channel held before, so reusing the object never leaks the earlier handles.
  Close();
  bool existed = false;
  if (platform::Status s = mapping_.Create(name, feed::kMappingSize, &existed); !s.ok()) return s;
  platform::Status s = mutex_.Create(feed::ChannelMutexName(name), &existed);
  // A mutex that already exists means another writer created it; only the mapping may be reused.
  if (s.ok() && existed) {
    s = platform::Status::Error(platform::ErrorCode::kAlreadyExists,
                                "its mutex exists already: another feed source holds it");
  }
  if (s.ok()) s = MapWhole();
  if (!s.ok()) {
    Close();
    return s;
  }
  // Resets the header only when creation fully succeeded, so a failed Create never disturbs a
  // channel that is already in use.
  feed::WriteChannelHeader(mapping_.view(), feed::ChannelHeader{});
  name_ = name;
  return s;
}

platform::Status SourceChannel::Open(const std::string& name) {
  Close();
  platform::Status s = mapping_.Open(name);
  if (s.ok()) s = mutex_.Open(feed::ChannelMutexName(name));
  if (s.ok()) s = MapWhole();
  if (!s.ok()) {
    Close();
    return s;
  }
  name_ = name;
  return s;
}

void SourceChannel::Close() {
  mapping_.Close();
  mutex_.Close();
  name_.clear();
}

platform::Status SourceChannel::MapWhole() { return mapping_.MapView(feed::kMappingSize); }

bool SourceChannel::Lock(feed::ChannelHeader* header) {
  // A closed or never-opened channel has no view, so appending to it reports kLockFailed.
  if (mapping_.view() == nullptr) return false;
  platform::WaitResult wait = mutex_.Wait(kMutexWaitMs);
  // A holder that died left only whole records counted: writing on is safe.
  if (wait != platform::WaitResult::kAcquired && wait != platform::WaitResult::kAbandoned) {
    return false;
  }
  *header = feed::ReadChannelHeader(mapping_.view());
  return true;
}

// Returning its argument lets Append release the mutex and return in one expression on every path.
SourceChannel::AppendResult SourceChannel::Unlock(AppendResult result) {
  mutex_.Release();
  return result;
}

}  // namespace tqx::tools
