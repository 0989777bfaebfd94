// CFeedChannelWriter: the writer end of a feed channel, in the thunk.
//
// Owns a handle to the channel's mapping, its view and the channel mutex
// between Open and Close. Write appends one tick record under the mutex and
// moves the header on only once the whole record is in the mapping, so a
// reader never sees part of a record. Failures that a user must hear of are
// reported as message boxes with the caption "Error"; every other failure is
// just a result of 0. Nothing here throws.
//
// One thread at a time (the host's calls into the thunk are serialised).
#pragma once

#include <cstdint>
#include <string>

#include "feed/records.h"
#include "platform/named_object.h"

namespace tqx::thunk {

class CFeedChannelWriter {
 public:
  // Creates (or opens) the diagnostics mutex "ODS_MUTEX".
  CFeedChannelWriter();
  // Closes the channel unless Close has run.
  ~CFeedChannelWriter();
  CFeedChannelWriter(const CFeedChannelWriter&) = delete;
  CFeedChannelWriter& operator=(const CFeedChannelWriter&) = delete;

  // Opens the channel `mapping_name`: as its creator when `create` is 1 (the
  // mapping may exist already, its mutex must not), otherwise an existing one.
  // Returns 1 when the channel is ready, 0 otherwise.
  int Open(std::string mapping_name, int create);

  // Appends `record`; returns the new record count, or 0 when the mutex was
  // not had within 5 s (after a 1 s beep), the channel is full, or the record
  // does not fit. A failed write leaves the header as it was.
  uint32_t Write(const feed::CDwordTick& record);

  int Close();
  bool is_open() const { return open_; }

 private:
  void WriteDiagnostic(const std::string& text);

  // Diagnostics: nothing turns them on, so in normal operation none are written.
  platform::NamedMutex diagnostics_mutex_;
  std::string diagnostics_file_;
  bool diagnostics_on_ = false;

  bool open_ = false;
  bool closed_ = false;
  platform::NamedMutex mutex_;
  platform::NamedMapping mapping_;
  uint32_t record_count_ = 0;  // header fields as last read by Write
  uint32_t used_end_ = 0;
};

}  // namespace tqx::thunk
