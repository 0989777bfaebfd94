// WatchOptions: what tqxwatch was asked to do, read from its command line; the
// --help text that explains it; and the exit status that a finished watch
// earns. Plain values and functions; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tqx::tqxwatch {

enum ExitStatus : int {
  kExitOk = 0,  // connected and received what was asked
  kExitNoConnection = 1,
  kExitUsage = 2,
  kExitIncomplete = 3,  // connected, but the stream ended before what was asked arrived
  kExitMalformed = 4,   // received what was asked, but some frames were malformed
};

enum class OutputFormat { kTable, kLines, kJson, kHex };

inline constexpr uint16_t kDefaultPort = 2189;
inline constexpr char kDefaultHost[] = "localhost";
inline constexpr char kDefaultName[] = "TQXWATCH";
inline constexpr char kDefaultVersion[] = "0140";

struct WatchOptions {
  std::string host = kDefaultHost;
  uint16_t port = kDefaultPort;
  std::string name = kDefaultName;
  std::string version = kDefaultVersion;
  bool force_option_request = false;
  double status_every_s = 0;  // 0: no status requests
  bool external = false;
  bool reconnect = false;
  double timeout_s = 5;
  // Unset (no format option): the table on a terminal, lines elsewhere.
  bool format_given = false;
  OutputFormat format = OutputFormat::kLines;
  uint64_t count = 0;     // 0: no limit
  double duration_s = 0;  // 0: no limit
  bool quiet = false;
};

enum class ParseOutcome { kRun, kHelp, kError };

// Reads the arguments after the program name; `default_port` is the port to
// use when none is given (TQX_PORT or 2189). On kError, `error` says what is
// wrong in one sentence.
ParseOutcome ParseOptions(const std::vector<std::string>& args, uint16_t default_port,
                          WatchOptions* options, std::string* error);

std::string HelpText();

// How a watch ended, as far as the exit status cares.
struct WatchResult {
  bool connected = false;     // at least one connection was made
  uint64_t updates = 0;       // update packets received, over all connections
  uint64_t errors = 0;        // malformed or truncated frames reported
  bool got_external = false;  // --external: the reply arrived
  // The watch ended because the server closed or dropped the connection (and
  // no --reconnect), rather than by --count, --duration or a stop signal.
  bool ended_by_loss = false;
};

int ExitStatusFor(const WatchOptions& options, const WatchResult& result);

}  // namespace tqx::tqxwatch
