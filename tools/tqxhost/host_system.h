// The few operating-system services tqxhost needs beyond the feed thunk: stop
// requests from signals, where the program itself lies, whether standard
// error is a terminal, and an input stream that gives up when a stop is
// requested.
//
// Signals: SIGINT and SIGTERM only raise a flag (the first one); a second
// one ends the process at once with 128 + its number. They are held back on
// the calling thread between BlockStopSignals and UnblockStopSignals, so that
// threads started meanwhile (the server thread) inherit the block and every
// stop signal lands on the main thread. Other functions: the main thread.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace tqx::tqxhost {

// Installs the SIGINT/SIGTERM handlers and ignores SIGPIPE, so a closed output
// pipe turns into write errors instead of ending the host before its server
// is stopped.
void InstallStopHandlers();
void BlockStopSignals();
void UnblockStopSignals();

// Whether a stop was requested, and by which signal (0 when none).
bool StopRequested();
int StopSignal();
// "SIGINT", "SIGTERM" or "signal N".
std::string SignalName(int signal);

// The folder that holds the running program, or empty when it cannot be told.
std::string ProgramFolder();

bool StandardErrorIsTerminal();

// An input stream over a file (or standard input for "-"), read in blocks as
// they come. A read that waits gives up, as the end of input, once a stop is
// requested. Null, with `error` set, when the file cannot be opened.
std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string* error);

}  // namespace tqx::tqxhost
