// RunHost: one run of tqxhost, from loading the feed library to the summary.
//
// Loads the thunk, starts the server, sends every tick of the chosen source,
// lingers when asked, stops the server and reports. Owns everything it
// loads and opens for the length of the run. The main thread only, once.
#pragma once

#include "tools/tqxhost/options.h"

namespace tqx::tqxhost {

// Returns the process's exit status (see ExitStatus).
int RunHost(const HostOptions& options);

}  // namespace tqx::tqxhost
