// tqxfeed: a feed source outside the bridge, for people and for tests.
//
//   tqxfeed hold    creates the text and extended tick channels and keeps them
//   tqxfeed send    writes CSV rows into one of them and notifies the server
//
// See Usage() and the help of each command.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "platform/thread.h"
#include "tools/common/csv_reader.h"
#include "tools/common/parse_number.h"
#include "tools/tqxfeed/record_columns.h"
#include "tools/tqxfeed/source_channel.h"

namespace tqx::tools {
namespace {

// Exit codes match the help text: 0 success, 1 runtime failure, 2 bad command line.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Default bound on how long send waits for a full channel to be emptied, or for a full message
// queue.
constexpr uint32_t kDefaultWaitMs = 10000;
// Poll interval while waiting; with the 10000 ms default, that gives up to about 5000 retries
// before giving up.
constexpr uint32_t kFullPollMs = 2;

void Usage(std::FILE* out) {
  std::fputs(
      "Usage: tqxfeed hold [--no-stdin]\n"
      "       tqxfeed send --thread TID --kind text|textext|dwordext [--wait-ms MS] [FILE]\n"
      "       tqxfeed COMMAND --help\n"
      "\n"
      "A feed source outside the bridge. 'hold' creates the channels \"MAINTOCLIENT\"\n"
      "and \"MAINTOCLIENTDWORDEXT\" and keeps them; start it before the server. 'send'\n"
      "writes CSV rows into one of them and notifies the server thread.\n",
      out);
}

// Wraps a comma-separated list of names at 78 columns, indented.
std::string Wrapped(const std::string& list, const std::string& indent) {
  std::string out = indent, word;
  size_t column = indent.size();
  // Runs one step past the end, so the final word is flushed without a trailing space.
  for (size_t i = 0; i <= list.size(); ++i) {
    // Splits only on spaces, so each word keeps its trailing comma from the ", " separators.
    if (i < list.size() && list[i] != ' ') {
      word += list[i];
      continue;
    }
    if (word.empty()) continue;
    // Breaks before a word that would pass column 78. For example, at column 70 the word
    // "quoteValue12," (13 characters) gives 70+1+13 = 84, so it starts a new indented line at
    // column 2 and ends at 15. The first word on a line is never moved, even if it alone is too
    // long.
    if (column + 1 + word.size() > 78 && column > indent.size()) {
      out += "\n" + indent;
      column = indent.size();
    } else if (column > indent.size()) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    word.clear();
  }
  return out + "\n";
}

void HoldHelp() {
  std::fputs(
      "Usage: tqxfeed hold [--no-stdin]\n"
      "\n"
      "Creates the feed channels \"MAINTOCLIENT\" (text records) and\n"
      "\"MAINTOCLIENTDWORDEXT\" (extended tick records): each a 65,535-byte shared\n"
      "mapping with an empty header and its mutex. Prints one line beginning with\n"
      "\"ready\" once both exist, then keeps them until standard input closes (Ctrl-D)\n"
      "or the program gets SIGINT (Ctrl-C) or SIGTERM. The server only opens channels\n"
      "that exist, so start this first. Objects are looked up in the namespace\n"
      "TQX_NAMESPACE, as by the bridge.\n"
      "\n"
      "  --no-stdin   ignore standard input; end only on SIGINT or SIGTERM\n"
      "\n"
      "Exit status: 0 after a clean end; 1 when a channel could not be created\n"
      "(another feed source holds it); 2 on a usage error.\n",
      stdout);
}

void SendHelp() {
  // The field lists are produced from the same tables that parsing uses, so help cannot drift from
  // what a header may name. The textext list shows only the three fields it adds.
  std::string text =
      "Usage: tqxfeed send --thread TID --kind text|textext|dwordext [--wait-ms MS] [FILE]\n"
      "\n"
      "Writes the rows of a CSV file (standard input when FILE is missing or \"-\")\n"
      "into the channel of their kind, one record per row, and after each record\n"
      "posts the registered message \"MAINTOCLIENTMESSAGE\" to the server thread TID:\n"
      "  text      CTextTick records into \"MAINTOCLIENT\", code 10\n"
      "  textext   CTextTickExt records into \"MAINTOCLIENT\", code 100\n"
      "  dwordext  CDwordTickExt records into \"MAINTOCLIENTDWORDEXT\", code 12\n"
      "The channel must exist ('tqxfeed hold'). Do not send text and textext at\n"
      "the same time: between two reads the text channel holds one kind.\n"
      "\n"
      "The first row names fields of the kind, in any order. A field without a\n"
      "column, or with an empty cell, keeps its default (empty text, 0). Numbers\n"
      "must fit their field; a date-time field (stampA, stampB) holds the date\n"
      "number: days since 30 December 1899, the fraction being the time of day.\n"
      "Rows are written as they are read, so rows typed on a terminal go out at once.\n"
      "\n"
      "When the channel is full, waits for the server to empty it, at most MS\n"
      "milliseconds each time (default 10000). Prints \"N records written to CHANNEL\"\n"
      "at the end, also after a failure. The first bad row stops it with its line,\n"
      "column and the reason.\n"
      "\n"
      "Fields of text:\n" +
      Wrapped(FieldNames<feed::CTextTick>(), "  ") + "Fields of textext: those of text and\n" +
      Wrapped("extraPriceText, extraText4, extraText5", "  ") + "Fields of dwordext:\n" +
      Wrapped(FieldNames<feed::CDwordTickExt>(), "  ") +
      "\n"
      "Exit status: 0 when every row was written and notified; 1 otherwise; 2 on a\n"
      "usage error.\n";
  std::fputs(text.c_str(), stdout);
}

// Always returns kExitUsage, so callers can return its result directly.
int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tqxfeed %s: %s\nTry 'tqxfeed %s --help'.\n", command.c_str(),
               message.c_str(), command.c_str());
  return kExitUsage;
}

// Takes the value of option `name` at args[*i], as "--name VALUE" or
// "--name=VALUE". True when args[*i] is that option; *ok tells whether it had
// a value.
bool TakeOption(const std::vector<std::string>& args, size_t* i, const std::string& name,
                std::string* value, bool* ok) {
  // A bare "--name" consumes the next argument as its value; at the end of the list, *ok is false
  // and the index is not moved.
  const std::string& arg = args[*i];
  if (arg == name) {
    *ok = *i + 1 < args.size();
    if (*ok) *value = args[++*i];
    return true;
  }
  // rfind from position 0 is a prefix test. "--name=" yields an empty value with *ok true, and the
  // caller's parser then judges it.
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    *ok = true;
    return true;
  }
  return false;
}

// ---- hold -------------------------------------------------------------------

volatile sig_atomic_t g_stop = 0;
// Only sets the flag, which is all a signal handler may safely do here; WaitForEnd reacts to it.
void OnStopSignal(int) { g_stop = 1; }

// Blocks SIGINT and SIGTERM, routes them to g_stop and returns the mask to
// wait with. Done before "ready" is printed, so that a signal sent as soon as
// the line is seen is never met by the default action.
sigset_t CatchStopSignals() {
  sigset_t stops, old_mask;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // Blocked first, so a signal arriving while the handlers are installed stays pending instead of
  // hitting the default action.
  sigprocmask(SIG_BLOCK, &stops, &old_mask);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The returned mask is the caller's old mask with both stop signals open. WaitForEnd hands it to
  // ppoll, so they can only be delivered during the wait.
  sigdelset(&old_mask, SIGINT);
  sigdelset(&old_mask, SIGTERM);
  return old_mask;
}

// Returns when standard input closes (if watched) or a stop signal arrived.
// The signals stay blocked except inside ppoll, so none slips in between a
// check of the flag and the wait.
void WaitForEnd(bool watch_stdin, const sigset_t& wait_mask) {
  while (!g_stop) {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    // With watching off, ppoll gets no descriptors and waits only for a signal. The null timeout
    // means it waits with no limit.
    int ready = ppoll(watch_stdin ? &in : nullptr, watch_stdin ? 1 : 0, nullptr, &wait_mask);
    if (ready < 0) {
      // A caught stop signal interrupts ppoll with EINTR, and the loop condition then sees g_stop
      // set.
      if (errno == EINTR) continue;
      return;
    }
    if (ready > 0) {
      if (in.revents & POLLNVAL) return;
      char buffer[4096];
      ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);  // typed text is ignored
      // End of input, such as Ctrl-D or a closed pipe, ends the wait. EINTR and EAGAIN are treated
      // as transient and polled again.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
  }
}

int Hold(const std::vector<std::string>& args) {
  bool watch_stdin = true;
  // Arguments are scanned in order, so "--help" anywhere before a bad argument wins over the usage
  // error.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      HoldHelp();
      return kExitOk;
    }
    if (arg == "--no-stdin") {
      watch_stdin = false;
      continue;
    }
    return UsageError("hold", "unexpected argument '" + arg + "'");
  }

  // Done before the channels exist, so a signal sent during creation stays pending and ends the
  // first wait at once.
  const sigset_t wait_mask = CatchStopSignals();
  SourceChannel text, ext;
  for (auto [channel, name] :
       {std::pair{&text, feed::kTextChannelName}, std::pair{&ext, feed::kExtTickChannelName}}) {
    // The text channel is created first. If the extended one then fails, the text channel is still
    // released when the objects go out of scope.
    if (platform::Status s = channel->Create(name); !s.ok()) {
      std::fprintf(stderr, "tqxfeed hold: cannot create channel %s: %s\n", name,
                   s.ToString().c_str());
      return kExitFailed;
    }
  }
  // Printed only after both channels exist, then flushed, so a script reading a pipe sees the line
  // at once and may start the server.
  std::printf("ready: channels %s and %s in namespace %s\n", feed::kTextChannelName,
              feed::kExtTickChannelName, platform::CurrentNamespace().c_str());
  std::fflush(stdout);
  WaitForEnd(watch_stdin, wait_mask);
  return kExitOk;
}

// ---- send -------------------------------------------------------------------

struct SendOptions {
  // Zero means unset; Send refuses to run without a positive thread id.
  platform::ThreadId thread = 0;
  std::string kind;
  uint32_t wait_ms = kDefaultWaitMs;
  std::string file;  // empty or "-": standard input
};

// Writes parsed rows into an open channel and posts one notification per record to the server
// thread. It holds references to the options and the channel, which must outlive it, and counts
// successful appends in written_.
class Sender {
 public:
  Sender(const SendOptions& options, uint32_t code, SourceChannel& channel)
      : options_(options), code_(code), channel_(channel) {}

  // Reads every row of `in` and writes it; false, with *error, at the first
  // failure.
  template <typename Record>
  bool Run(std::istream& in, std::string* error) {
    // The message id is obtained once per run, and 0 marks a failed registration.
    message_ = platform::RegisterMessage(feed::kNotificationMessageName);
    if (message_ == 0) {
      *error =
          "cannot register the message \"" + std::string(feed::kNotificationMessageName) + "\"";
      return false;
    }
    CsvReader csv(in);
    if (!csv.ReadHeader()) {
      *error = csv.error().ToString();
      return false;
    }
    RecordColumns<Record> columns;
    // An unknown column name stops the run before any row is read.
    if (!columns.Bind(csv.columns(), error)) return false;
    CsvRecord row;
    // Reused for every row; Parse resets it to defaults first, so no value leaks from the previous
    // row.
    Record record;
    while (csv.Next(&row)) {
      // Short-circuits: a row that fails to parse is never written, and the first failure of
      // either kind ends the run.
      if (!columns.Parse(row, &record, error) || !Write(record, row.line, error)) return false;
    }
    // Next returns false both at end of input and on a read error; only failed() tells them apart.
    if (csv.failed()) {
      *error = csv.error().ToString();
      return false;
    }
    return true;
  }

  uint64_t written() const { return written_; }

 private:
  template <typename Record>
  bool Write(Record& record, int line, std::string* error) {
    // Zero means no wait has begun yet. The bound starts at the first kFull, not at the first
    // attempt.
    uint64_t deadline = 0;
    for (;;) {
      switch (channel_.Append(record)) {
        case SourceChannel::AppendResult::kWritten:
          // Counted before notifying, so a record that is in the channel is reported even if the
          // notification then fails.
          ++written_;
          return Notify(error);
        case SourceChannel::AppendResult::kTooLarge:
          *error = "line " + std::to_string(line) + ": the record is larger than a channel holds";
          return false;
        case SourceChannel::AppendResult::kLockFailed:
          *error = "the mutex of channel " + channel_.name() + " was not free within 5 s";
          return false;
        case SourceChannel::AppendResult::kFull:
          break;
      }
      // Full: make sure the server knows there is something to read, then
      // give it the bound to empty the channel.
      if (deadline == 0) {
        // Notifying before waiting makes sure the server is asked to read even if earlier
        // notifications were lost. Otherwise a full channel would never drain.
        if (!Notify(error)) return false;
        deadline = platform::MonotonicMs() + options_.wait_ms;
      } else if (platform::MonotonicMs() >= deadline) {
        *error = "channel " + channel_.name() + " stayed full for " +
                 std::to_string(options_.wait_ms) + " ms: no reader emptied it";
        return false;
      }
      platform::SleepMs(kFullPollMs);
    }
  }

  // Posts the kind's code; a full queue is waited out within the bound.
  bool Notify(std::string* error) {
    // A separate bound for each call, independent of any channel-full wait already under way.
    const uint64_t deadline = platform::MonotonicMs() + options_.wait_ms;
    for (;;) {
      platform::Status s = platform::PostThreadMessage(options_.thread, message_, code_, 0);
      if (s.ok()) return true;
      // Only a full queue is retried. Any other error, or a full queue past the deadline, fails at
      // once.
      if (s.code() == platform::ErrorCode::kWouldBlock && platform::MonotonicMs() < deadline) {
        platform::SleepMs(kFullPollMs);
        continue;
      }
      *error = "cannot notify thread " + std::to_string(options_.thread) + ": " + s.ToString();
      // kNoQueue gets a hint, since a thread with no queue usually means a wrong id or a server
      // that is not running.
      if (s.code() == platform::ErrorCode::kNoQueue) {
        *error += " (is the server running, and is that its thread id?)";
      }
      return false;
    }
  }

  const SendOptions& options_;
  const uint32_t code_;
  SourceChannel& channel_;
  platform::MessageId message_ = 0;
  uint64_t written_ = 0;
};

int Send(const std::vector<std::string>& args) {
  SendOptions options;
  bool have_thread = false, have_file = false;
  // TakeOption may advance i past an option's value, so the loop never sees that value as a file
  // name.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    bool ok = false;
    if (args[i] == "--help" || args[i] == "-h") {
      SendHelp();
      return kExitOk;
    }
    if (TakeOption(args, &i, "--thread", &value, &ok)) {
      int32_t tid = 0;
      std::string why;
      if (!ok) return UsageError("send", "--thread needs a thread id");
      // When the number parses but is zero or negative, why stays empty, which selects the "not a
      // thread id" message.
      if (!ParseInt32(value, &tid, &why) || tid <= 0) {
        return UsageError(
            "send", "--thread: " + (why.empty() ? "\"" + value + "\" is not a thread id" : why));
      }
      options.thread = static_cast<platform::ThreadId>(tid);
      have_thread = true;
    } else if (TakeOption(args, &i, "--kind", &value, &ok)) {
      if (!ok) return UsageError("send", "--kind needs text, textext or dwordext");
      options.kind = value;
    } else if (TakeOption(args, &i, "--wait-ms", &value, &ok)) {
      int32_t ms = 0;
      std::string why;
      if (!ok) return UsageError("send", "--wait-ms needs a number of milliseconds");
      if (!ParseInt32(value, &ms, &why) || ms < 0) {
        return UsageError("send",
                          "--wait-ms: " + (why.empty() ? "\"" + value + "\" is negative" : why));
      }
      options.wait_ms = static_cast<uint32_t>(ms);
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return UsageError("send", "unknown option '" + args[i] + "'");
    } else if (have_file) {
      return UsageError("send", "more than one input file");
    } else {
      options.file = args[i];
      have_file = true;
    }
  }
  if (!have_thread) return UsageError("send", "--thread TID is required");

  // The kind is checked only after all options are read, so the order of options does not matter.
  const char* channel_name = nullptr;
  uint32_t code = 0;
  if (options.kind == "text") {
    channel_name = feed::kTextChannelName;
    code = feed::kCodeTextTicks;
  } else if (options.kind == "textext") {
    channel_name = feed::kTextChannelName;
    code = feed::kCodeTextExtTicks;
  } else if (options.kind == "dwordext") {
    channel_name = feed::kExtTickChannelName;
    code = feed::kCodeExtTicks;
  } else {
    return UsageError("send", options.kind.empty() ? "--kind text|textext|dwordext is required"
                                                   : "unknown kind '" + options.kind +
                                                         "' (text, textext or dwordext)");
  }

  std::ifstream file;
  std::istream* in = &std::cin;
  std::string source = "standard input";
  if (!options.file.empty() && options.file != "-") {
    // Opened in binary mode so the CSV reader sees the bytes as they are, with no line-end
    // translation.
    file.open(options.file, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "tqxfeed send: cannot open %s\n", options.file.c_str());
      return kExitFailed;
    }
    in = &file;
    source = options.file;
  }

  SourceChannel channel;
  // Open, not Create: send never makes a channel, so it fails when hold is not running.
  if (platform::Status s = channel.Open(channel_name); !s.ok()) {
    std::fprintf(stderr, "tqxfeed send: cannot open channel %s: %s (is 'tqxfeed hold' running?)\n",
                 channel_name, s.ToString().c_str());
    return kExitFailed;
  }

  Sender sender(options, code, channel);
  std::string error;
  bool ok = false;
  if (options.kind == "text") {
    ok = sender.Run<feed::CTextTick>(*in, &error);
  } else if (options.kind == "textext") {
    ok = sender.Run<feed::CTextTickExt>(*in, &error);
  } else {
    ok = sender.Run<feed::CDwordTickExt>(*in, &error);
  }
  if (!ok) std::fprintf(stderr, "tqxfeed send: %s: %s\n", source.c_str(), error.c_str());
  // Printed on success and on failure alike, so the caller always learns how many records reached
  // the channel.
  std::printf("%llu record%s written to %s\n", static_cast<unsigned long long>(sender.written()),
              sender.written() == 1 ? "" : "s", channel_name);
  return ok ? kExitOk : kExitFailed;
}

}  // namespace
}  // namespace tqx::tools

int main(int argc, char** argv) {
  using namespace tqx::tools;
  if (argc < 2) {
    Usage(stderr);
    return kExitUsage;
  }
  std::string command = argv[1];
  // Everything after the command goes to it, so each subcommand handles its own --help.
  std::vector<std::string> args(argv + 2, argv + argc);
  // "help", "-h" and "--help" print usage to standard output with exit 0, while a missing or
  // unknown command prints it to standard error with exit 2.
  if (command == "--help" || command == "-h" || command == "help") {
    Usage(stdout);
    return kExitOk;
  }
  if (command == "hold") return Hold(args);
  if (command == "send") return Send(args);
  std::fprintf(stderr, "tqxfeed: unknown command '%s'\n", command.c_str());
  Usage(stderr);
  return kExitUsage;
}
