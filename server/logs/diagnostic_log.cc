#include "server/logs/diagnostic_log.h"

#include "platform/alerts.h"
#include "server/logs/log_writer.h"

namespace tqx::logs {

platform::Status OpenDiagnosticMutex(platform::NamedMutex* mutex) {
  bool existed = false;
  platform::Status status = mutex->Create(kDiagnosticMutexName, &existed);
  if (status.ok()) return status;
  return mutex->Open(kDiagnosticMutexName);
}

void WriteDiagnosticLine(platform::NamedMutex& mutex, const std::string& file_name,
                         std::string_view text, uint32_t timeout_ms) {
  const platform::WaitResult wait = mutex.Wait(timeout_ms);
  if (wait != platform::WaitResult::kAcquired) {
    platform::ShowMessageBox(kDiagnosticMutexCaption, kDiagnosticMutexBlockedText);
  }
  WriteLogLine(file_name, text);
  // An abandoned mutex is ours now and must be handed on; after a time-out
  // or a failure there is nothing to release.
  if (wait == platform::WaitResult::kAcquired || wait == platform::WaitResult::kAbandoned) {
    (void)mutex.Release();
  }
}

}  // namespace tqx::logs
