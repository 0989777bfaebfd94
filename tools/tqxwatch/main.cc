// tqxwatch: a client for people that watches a quote server's stream (see --help).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "tools/tqxwatch/options.h"
#include "tools/tqxwatch/outputs.h"
#include "tools/tqxwatch/watch.h"
#include "tools/tqxwatch/watch_system.h"

int main(int argc, char** argv) {
  using namespace tqx::tqxwatch;
  // Skips the program name, because ParseOptions reads only the arguments that follow it.
  std::vector<std::string> args(argv + 1, argv + argc);
  WatchOptions options;
  std::string error;
  // The same default port as the server: TQX_PORT when it is a valid port.
  const uint16_t default_port = tqx::platform::ListeningPort(kDefaultPort);
  switch (ParseOptions(args, default_port, &options, &error)) {
    case ParseOutcome::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return kExitOk;
    case ParseOutcome::kError:
      std::fprintf(stderr, "tqxwatch: %s\nTry 'tqxwatch --help'.\n", error.c_str());
      return kExitUsage;
    case ParseOutcome::kRun:
      break;
  }
  // Installed only once the arguments ask for a run; StopRequested is passed to RunWatch below as
  // its stop test.
  InstallStopHandlers();

  const std::string target = options.host + ":" + std::to_string(options.port);
  std::unique_ptr<WatchOutput> output;
  // The table is used only when no format option and no --external were given and standard output
  // is a terminal, so piped output or "--json" gets a StreamOutput that defaults to lines.
  if (!options.format_given && !options.external && StandardOutputIsTerminal()) {
    output = std::make_unique<TableOutput>(stdout, stderr, options.quiet, target,
                                           options.name + " " + options.version);
  } else {
    output =
        std::make_unique<StreamOutput>(options.format_given ? options.format : OutputFormat::kLines,
                                       stdout, stderr, options.quiet, target);
  }
  const WatchResult result = RunWatch(options, *output, StopRequested);
  // Destroyed before the exit status is computed, so a TableOutput's destructor has left the
  // alternate screen before the process ends.
  output.reset();
  return ExitStatusFor(options, result);
}
