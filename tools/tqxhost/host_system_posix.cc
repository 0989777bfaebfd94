/*
 * Provides the POSIX side of host_system.h. One sig_atomic_t flag records the first SIGINT or
 * SIGTERM, and StopRequested and StopSignal only read it. Input is read through a streambuf over a
 * file descriptor that polls in 100 ms slices and checks the flag between them, so reads end soon
 * after a stop even when the signal interrupted another thread. The signal masks are per thread,
 * set with pthread_sigmask.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

#include "tools/tqxhost/host_system.h"

namespace tqx::tqxhost {

namespace {

// 0 while no stop has been asked for, else the first stop signal's number. Only the handler writes
// it.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int signal) {
  // A second signal uses only write and _exit, which may be called in a handler, and exits with
  // 128 plus its number, e.g. 130 for a second SIGINT.
  if (g_stop_signal != 0) {
    static const char kMessage[] = "tqxhost: second stop signal, exiting at once\n";
    ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    ::_exit(128 + signal);
  }
  g_stop_signal = signal;
}

void SetStopSignalMask(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(how, &set, nullptr);
}

// Reads a descriptor in blocks. It waits in short polls rather than one
// blocking read, so a stop request is seen even when the signal was taken by
// another thread and interrupted nothing here.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~DescriptorBuffer() override {
    if (owned_) ::close(fd_);
  }

 protected:
  int_type underflow() override {
    // Bytes still in the buffer are returned without a new read.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!StopRequested()) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, kPollMs);
      // A poll error other than an interruption ends the input. A timeout or EINTR goes back to
      // check the stop flag.
      if (ready < 0 && errno != EINTR) return traits_type::eof();
      if (ready <= 0) continue;
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // 0 is end of file, and any other read error also reads as end of input, so the stream
      // cannot tell them apart.
      if (n <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(*gptr());
    }
    // A stop reads as end of input; CsvTicks then asks its stop callback to tell this from a
    // truncated file.
    return traits_type::eof();
  }

 private:
  static constexpr int kPollMs = 100;
  int fd_;
  bool owned_;
  // The 64 KiB block lives inside the buffer object, which OpenInput puts on the heap.
  char buffer_[64 * 1024];
};

class DescriptorStream : public std::istream {
 public:
  // The istream base is built before the buffer_ member exists, so it starts with no buffer, and
  // rdbuf then installs it and clears the bad state that a null buffer set.
  DescriptorStream(int fd, bool owned) : std::istream(nullptr), buffer_(fd, owned) {
    rdbuf(&buffer_);
  }

 private:
  DescriptorBuffer buffer_;
};

}  // namespace

void InstallStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read or sleep of the main thread returns early instead.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void BlockStopSignals() { SetStopSignalMask(SIG_BLOCK); }
void UnblockStopSignals() { SetStopSignalMask(SIG_UNBLOCK); }

bool StopRequested() { return g_stop_signal != 0; }
int StopSignal() { return g_stop_signal; }

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

std::string ProgramFolder() {
  char path[4096];
  // Linux's /proc link to the running program. Failure gives an empty folder, which Run reports
  // with a request for --library.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string self(path, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string* error) {
  // Standard input is not owned, so the stream never closes descriptor 0.
  if (path == "-") return std::make_unique<DescriptorStream>(STDIN_FILENO, false);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info;
  // Opening a folder read-only succeeds, so it is refused here with its own message instead of
  // failing at the first read.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    *error = "cannot read " + path + ": it is a folder";
    return nullptr;
  }
  return std::make_unique<DescriptorStream>(fd, true);
}

}  // namespace tqx::tqxhost
