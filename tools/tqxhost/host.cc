/*
 * Runs one tqxhost session in a fixed order. It opens the CSV input unless the feed is synthetic,
 * finds and loads the thunk library, and starts the server with stop signals blocked so that the
 * server thread inherits the block. It then sends ticks from the source, lingers only after a
 * clean natural end, stops the server and prints a summary. Host carries the state these steps
 * share: the first failing exit status, the sent and failed counts, the elapsed time and whether
 * the input ran out by itself.
 */
#include "tools/tqxhost/host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

#include "platform/thread.h"
#include "tools/tqxhost/csv_ticks.h"
#include "tools/tqxhost/feed_errors.h"
#include "tools/tqxhost/host_system.h"
#include "tools/tqxhost/progress.h"
#include "tools/tqxhost/thunk_library.h"

namespace tqx::tqxhost {

namespace {

using Clock = std::chrono::steady_clock;

// A line of standard output, flushed at once: scripts and tests wait for it.
void PrintResult(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
  std::fputs(("tqxhost: " + line + "\n").c_str(), stderr);
}

class Host {
 public:
  explicit Host(const HostOptions& options) : options_(options) {}

  int Run();

 private:
  // Keeps the first failure's status: later ones are consequences.
  void Fail(int status) {
    if (status_ == kExitOk) status_ = status;
  }
  void Note(const std::string& line) {
    if (!options_.quiet) PrintError(line);
  }
  std::unique_ptr<TickSource> MakeSource();
  void SendAll(TickSource& source);
  void Linger();
  void Stop();

  // A reference: the options must outlive the Host, which RunHost ensures by using a temporary
  // Host.
  const HostOptions& options_;
  ThunkLibrary thunk_;
  std::unique_ptr<std::istream> input_;
  // Disabled until Run knows the server is up and whether standard error is a terminal.
  Progress progress_{false};
  int status_ = kExitOk;
  uint64_t sent_ = 0;
  uint64_t failed_ = 0;
  double elapsed_s_ = 0;
  // True only when the source ended with no stop requested; Run lingers on nothing else.
  bool input_ended_ = false;
};

int Host::Run() {
  if (!options_.synthetic) {
    std::string error;
    // The input opens before the library loads, so an unreadable file exits with kExitInput before
    // any server is started.
    input_ = OpenInput(options_.input, &error);
    if (!input_) {
      PrintError(error);
      return kExitInput;
    }
  }

  std::string library = options_.library;
  if (library.empty()) {
    std::string folder = ProgramFolder();
    if (folder.empty()) {
      PrintError("cannot tell where this program lies; give the feed library with --library");
      return kExitLibrary;
    }
    // Installed, the libraries lie where the install put them relative to
    // this program; in the build tree they lie in ../lib.
    library = folder + "/" TQX_LIBDIR_FROM_BINDIR "/libtqxthnk.so";
    // When the install-relative library is absent, the build-tree path is used unchecked; if it is
    // missing too, Load fails and Run exits with kExitLibrary.
    if (::access(library.c_str(), F_OK) != 0) library = folder + "/../lib/libtqxthnk.so";
  }

  // The handlers are in place before anything else starts, so any later stop signal only sets the
  // flag.
  InstallStopHandlers();
  // The server thread, and any thread it starts, inherits this block, so a
  // stop signal always lands on this thread and cuts its waits short.
  BlockStopSignals();
  std::string error;
  if (!thunk_.Load(library, &error)) {
    UnblockStopSignals();
    PrintError(error);
    return kExitLibrary;
  }
  int32_t code = 0;
  void* window = options_.null_window ? nullptr : reinterpret_cast<void*>(options_.window);
  // A thread id of 0 is a failed start, with the feed error in `code`.
  uint32_t thread = thunk_.start_server(window, &code);
  // The block was needed only while the server thread was created; the main thread must take stop
  // signals from here on.
  UnblockStopSignals();
  if (thread == 0) {
    PrintError("StartServer failed with " + DescribeFeedError(code));
    // A failed start may leave the server module loaded; StopServer is how a
    // host unloads it, and its expected 512 is no news.
    int32_t ignored = 0;
    thunk_.stop_server(&ignored);
    return kExitFeedError;
  }
  PrintResult("server thread " + std::to_string(thread));

  progress_ = Progress(!options_.quiet && StandardErrorIsTerminal());
  std::unique_ptr<TickSource> source = MakeSource();
  SendAll(*source);
  // Lingering follows only a natural end of input with no failure, so a bad row, a failed tick or
  // a stop skips it.
  if (input_ended_ && status_ == kExitOk && options_.linger_s > 0) Linger();
  if (StopRequested()) Note(SignalName(StopSignal()) + " received, stopping the server");
  Stop();
  // 128 bytes hold the fixed text, two counts of up to 20 digits and the time; snprintf truncates
  // anything longer.
  char summary[128];
  std::snprintf(summary, sizeof summary, "summary: sent %llu, failed %llu, elapsed %.3f s",
                static_cast<unsigned long long>(sent_), static_cast<unsigned long long>(failed_),
                elapsed_s_);
  PrintResult(summary);
  return status_;
}

std::unique_ptr<TickSource> Host::MakeSource() {
  if (options_.synthetic) {
    return std::make_unique<SyntheticTicks>(options_.synthetic_options, StopRequested);
  }
  return std::make_unique<CsvTicks>(*input_, StopRequested);
}

void Host::SendAll(TickSource& source) {
  // The elapsed time covers the whole loop, including the time spent waiting in Next, not only the
  // SendTick calls.
  Clock::time_point start = Clock::now();
  Tick tick;
  while (!StopRequested()) {
    TickSource::Result result = source.Next(&tick);
    if (result == TickSource::Result::kEnd) {
      // An end that a stop caused (the input giving up, or the source stopping) is not a natural
      // end, so it does not lead to a linger.
      input_ended_ = !StopRequested();
      break;
    }
    if (result == TickSource::Result::kError) {
      // The progress line is cleared before each error so the message does not run into it.
      progress_.Clear();
      PrintError("bad input: " + source.error());
      Fail(kExitInput);
      break;
    }
    int32_t code = 0;
    int32_t accepted = thunk_.send_tick(
        tick.symbol.c_str(), tick.tradePrice, tick.openPrice, tick.highPrice, tick.lowPrice,
        tick.priceBase, tick.tradeVolume, tick.totalVolume, tick.fieldMask, tick.year, tick.month,
        tick.day, tick.hour, tick.minute, tick.second, &code);
    // Zero is a rejection, with the reason in `code`. With --keep-going the loop goes on, and Fail
    // keeps the first failure's status.
    if (accepted != 0) {
      ++sent_;
    } else {
      ++failed_;
      progress_.Clear();
      PrintError(source.Where() + " (symbol \"" + tick.symbol + "\"): SendTick failed with " +
                 DescribeFeedError(code));
      Fail(kExitFeedError);
      if (!options_.keep_going) break;
    }
    progress_.Update(sent_, failed_);
  }
  progress_.Clear();
  elapsed_s_ = std::chrono::duration<double>(Clock::now() - start).count();
}

void Host::Linger() {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", options_.linger_s);
  Note(std::string("input ended; the server stays up for ") + seconds +
       " s (Ctrl-C stops it sooner)");
  // linger_s is capped at 1e7 seconds by option parsing, so this conversion to clock ticks stays
  // in range.
  Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options_.linger_s));
  while (!StopRequested() && Clock::now() < end) platform::SleepMs(20);
}

void Host::Stop() {
  int32_t code = 0;
  // A zero return is a failure. A zero code with it means the channel close failed, which has no
  // table entry of its own.
  if (thunk_.stop_server(&code) == 0) {
    if (code != 0) {
      PrintError("StopServer failed with " + DescribeFeedError(code));
    } else {
      PrintError("StopServer failed: the feed channel could not be closed cleanly");
    }
    Fail(kExitFeedError);
    return;  // its code may still run: the library stays
  }
  thunk_.Unload();
}

}  // namespace

// The Host lives only for this call, so the library and the input are released before RunHost
// returns.
int RunHost(const HostOptions& options) { return Host(options).Run(); }

}  // namespace tqx::tqxhost
