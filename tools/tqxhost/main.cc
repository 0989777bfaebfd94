// tqxhost: a data-source host for people, scripts and tests (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tqxhost/host.h"
#include "tools/tqxhost/options.h"

// Takes the arguments after the program name. Help goes to standard output with status 0, a usage
// error to standard error with kExitUsage, and only a kRun outcome goes on to RunHost.
int main(int argc, char** argv) {
  using namespace tqx::tqxhost;
  std::vector<std::string> args(argv + 1, argv + argc);
  HostOptions options;
  std::string error;
  switch (ParseOptions(args, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return kExitOk;
    case ParseOutcome::kError:
      std::fprintf(stderr, "tqxhost: %s\nTry 'tqxhost --help'.\n", error.c_str());
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  return RunHost(options);
}
