#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/alerts.h"
#include "platform/thread.h"

namespace tqx::platform {
namespace {

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// One line to standard error, one to the alert log when it is named. Each goes
// out in a single write so that lines of concurrent reporters never mix.
void Report(const std::string& human, const std::string& record) {
  WriteAll(STDERR_FILENO, human + "\n");
  const char* log = std::getenv("TQX_ALERT_LOG");
  if (log == nullptr || *log == '\0') return;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, record + "\n");
  ::close(fd);
}

}  // namespace

void ShowMessageBox(std::string_view caption, std::string_view text) {
  std::string c(caption), t(text);
  Report(c + ": " + t, "box\t" + c + "\t" + t);
}

void Beep(uint32_t hertz, uint32_t milliseconds) {
  std::string h = std::to_string(hertz), ms = std::to_string(milliseconds);
  Report("beep " + h + " Hz, " + ms + " ms", "beep\t" + h + "\t" + ms);
  SleepMs(milliseconds);
}

}  // namespace tqx::platform
