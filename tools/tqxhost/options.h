// HostOptions: what tqxhost was asked to do, read from its command line, and
// the --help text that explains it. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tqxhost/synthetic_ticks.h"

namespace tqx::tqxhost {

// Exit statuses; a second stop signal N ends the process with 128 + N.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFeedError = 1,
  kExitUsage = 2,
  kExitInput = 3,
  kExitLibrary = 4,
};

struct HostOptions {
  std::string library;  // empty: the default beside the program
  bool null_window = false;
  uint64_t window = 1;
  std::string input = "-";  // "-" is standard input
  bool synthetic = false;
  SyntheticOptions synthetic_options;
  bool keep_going = false;
  double linger_s = 0;
  bool quiet = false;
};

enum class ParseOutcome { kRun, kHelp, kError };

// Reads the arguments after the program name. On kError, `error` says what is
// wrong in one sentence.
ParseOutcome ParseOptions(const std::vector<std::string>& args, HostOptions* options,
                          std::string* error);

std::string HelpText();

}  // namespace tqx::tqxhost
