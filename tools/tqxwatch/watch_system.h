// The few operating-system services tqxwatch needs beyond its connection:
// stop requests from signals, and what standard output is.
//
// SIGINT and SIGTERM only raise a flag the first time; a second one writes the
// text given to SetLastWords (to put the terminal back) and ends the process at
// once with 128 + its number. The main thread only.
#pragma once

#include <cstddef>

namespace tqx::tqxwatch {

void InstallStopHandlers();
bool StopRequested();
// `text` must stay valid until the process ends.
void SetLastWords(const char* text);

bool StandardOutputIsTerminal();
// The size of the terminal on standard output; 80 by 24 when it cannot be told.
void TerminalSize(size_t* columns, size_t* lines);

}  // namespace tqx::tqxwatch
