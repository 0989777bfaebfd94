/*
 * Keeps the stop state in globals that the SIGINT/SIGTERM handler writes and StopRequested reads,
 * and asks standard output whether it is a terminal and what size it is.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "tools/tqxwatch/watch_system.h"

namespace tqx::tqxwatch {

namespace {

volatile sig_atomic_t g_stop_signal = 0;
const char* volatile g_last_words = nullptr;

// The handler uses only write and _exit, both async-signal-safe. A second signal restores the
// terminal text and ends the process at once.
void OnStopSignal(int signal) {
  if (g_stop_signal != 0) {
    if (const char* text = g_last_words) {
      ssize_t ignored = ::write(STDOUT_FILENO, text, std::strlen(text));
      (void)ignored;
    }
    ::_exit(128 + signal);
  }
  // The first signal only stores its number, which the watch loop sees through StopRequested.
  g_stop_signal = signal;
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action;
  // sa_flags stays 0, so SA_RESTART is not set.
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return g_stop_signal != 0; }

void SetLastWords(const char* text) { g_last_words = text; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void TerminalSize(size_t* columns, size_t* lines) {
  winsize size{};
  // If the ioctl fails or reports a zero size, for example when output is not a terminal, the size
  // falls back to 80 by 24.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    *columns = size.ws_col;
    *lines = size.ws_row;
    return;
  }
  *columns = 80;
  *lines = 24;
}

}  // namespace tqx::tqxwatch
