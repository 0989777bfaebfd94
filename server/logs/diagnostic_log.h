// The feed thunk's diagnostic lines, shared between processes.
//
// Several hosts may load the thunk at once and write the same diagnostic log,
// so each line is written under the machine-wide mutex "ODS_MUTEX". The line,
// its stamp and the rotation are those of WriteLogLine. A writer that cannot
// have the mutex in time says so in a message box and writes its line anyway:
// a stuck peer must not silence the feed's diagnostics for good.
//
// The caller owns the mutex handle (the thunk opens it once when it is loaded
// and keeps it until the process ends); any thread may call, one handle per
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_object.h"
#include "platform/status.h"

namespace tqx::logs {

inline constexpr std::string_view kDiagnosticMutexName = "ODS_MUTEX";
inline constexpr uint32_t kDiagnosticMutexWaitMs = 50'000;
inline constexpr std::string_view kDiagnosticMutexCaption = "Error";
inline constexpr std::string_view kDiagnosticMutexBlockedText = "Feed control mutex bloked!";

// Creates "ODS_MUTEX" not owned or, when that fails, opens the existing one.
platform::Status OpenDiagnosticMutex(platform::NamedMutex* mutex);

// Waits for `mutex` up to `timeout_ms`; when the wait ends any other way than
// plainly acquired (timed out, abandoned by a peer that died, failed), shows
// the message box and goes on. Then writes the line as WriteLogLine does and
// releases the mutex if this thread owns it.
void WriteDiagnosticLine(platform::NamedMutex& mutex, const std::string& file_name,
                         std::string_view text, uint32_t timeout_ms = kDiagnosticMutexWaitMs);

}  // namespace tqx::logs
