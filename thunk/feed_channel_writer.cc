/*
 * Writes records into a named shared-memory channel that other processes can open, guarded by a
 * named mutex whose name is derived from the mapping's. Open either creates the mapping and a new
 * mutex, failing when that mutex already exists, or opens both; it then maps feed::kMappingSize
 * bytes and, when creating, writes a new header. Write, under the mutex, reads the header's used
 * end and record count, serializes one record after that end and writes the header back. Close
 * drops both objects and the destructor calls it; diagnostics share a separate process-wide mutex
 * opened in the constructor.
 */
#include "thunk/feed_channel_writer.h"

#include "feed/channel_format.h"
#include "platform/alerts.h"
#include "server/logs/diagnostic_log.h"

namespace tqx::thunk {
namespace {

constexpr char kDiagnosticsMutexName[] = "ODS_MUTEX";
constexpr char kBoxCaption[] = "Error";
constexpr uint32_t kMutexWaitMs = 5000;
constexpr uint32_t kBeepHertz = 1000;
constexpr uint32_t kBeepMs = 1000;

}  // namespace

CFeedChannelWriter::CFeedChannelWriter() {
  bool existed = false;
  // If creating fails, the existing mutex of that name is opened instead.
  if (!diagnostics_mutex_.Create(kDiagnosticsMutexName, &existed).ok()) {
    diagnostics_mutex_.Open(kDiagnosticsMutexName);
  }
}

CFeedChannelWriter::~CFeedChannelWriter() {
  if (!closed_) Close();
}

int CFeedChannelWriter::Open(std::string mapping_name, int create) {
  // Reopening first drops the channel already open.
  if (open_) Close();
  std::string mutex_name = feed::ChannelMutexName(mapping_name);
  // Only 1 creates; any other value opens an existing channel.
  if (create == 1) {
    bool existed = false;
    platform::Status s = mapping_.Create(mapping_name, feed::kMappingSize, &existed);
    if (!s.ok()) {
      if (s.code() == platform::ErrorCode::kNoMemory) {
        platform::ShowMessageBox(kBoxCaption, "Not enough memory is aviable!");
      }
      return 0;
    }
    // A mapping that exists already is used; a mutex that exists already
    // means another writer owns this channel.
    if (!mutex_.Create(mutex_name, &existed).ok() || existed) {
      platform::ShowMessageBox(kBoxCaption, "Creating syncobject error!");
      mutex_.Close();
      mapping_.Close();
      return 0;
    }
  } else {
    if (!mapping_.Open(mapping_name).ok()) return 0;
    if (!mutex_.Open(mutex_name).ok()) {
      platform::ShowMessageBox(kBoxCaption, "Opening syncobject error!");
      mapping_.Close();
      return 0;
    }
  }
  if (!mapping_.MapView(feed::kMappingSize).ok()) {
    mapping_.Close();
    mutex_.Close();
    platform::ShowMessageBox(kBoxCaption, "Memory operation error!");
    return 0;
  }
  // Creating replaces whatever header an existing mapping already had.
  if (create == 1) feed::WriteChannelHeader(mapping_.view(), feed::ChannelHeader{});
  open_ = true;
  closed_ = false;
  return 1;
}

uint32_t CFeedChannelWriter::Write(const feed::CDwordTick& record) {
  if (!open_) return 0;
  // Waits up to 5000 ms; a timeout or failure beeps and returns 0 without writing.
  platform::WaitResult wait = mutex_.Wait(kMutexWaitMs);
  // An owner that died left the mutex to us; the header only ever counts
  // whole records, so writing on is safe.
  if (wait != platform::WaitResult::kAcquired && wait != platform::WaitResult::kAbandoned) {
    platform::Beep(kBeepHertz, kBeepMs);
    return 0;
  }
  uint8_t* view = mapping_.view();
  feed::ChannelHeader header = feed::ReadChannelHeader(view);
  // The header is read again under the mutex, since another process with the channel open may have
  // written since.
  used_end_ = header.usedEnd;
  record_count_ = header.recordCount;
  // A full channel releases the mutex and returns 0, writing nothing.
  if (!feed::HasRoomForRecord(used_end_)) {
    mutex_.Release();
    return 0;
  }
  auto archive = feed::FeedArchive::ForStoring(view + used_end_, feed::EncoderWindowSize(used_end_));
  if (!record.Serialize(archive)) {
    mutex_.Release();
    if (diagnostics_on_) WriteDiagnostic("Write: the record does not fit the channel window");
    return 0;
  }
  ++record_count_;
  // Advances by the bytes serialized; the result is the new count, so a header count of 4 returns
  // 5, and 0 always means nothing was written.
  used_end_ += static_cast<uint32_t>(archive.position());
  feed::WriteChannelHeader(view, feed::ChannelHeader{used_end_, record_count_});
  mutex_.Release();
  return record_count_;
}

int CFeedChannelWriter::Close() {
  if (!open_) return 0;
  mapping_.Close();
  mutex_.Close();
  open_ = false;
  closed_ = true;
  // Returns 0 whether or not anything was open.
  return 0;
}

void CFeedChannelWriter::WriteDiagnostic(const std::string& text) {
  if (!diagnostics_on_ || diagnostics_file_.empty()) return;
  logs::WriteDiagnosticLine(diagnostics_mutex_, diagnostics_file_, text);
}

}  // namespace tqx::thunk
