// ThunkLibrary: the feed thunk loaded at run time, as a data-source host loads
// it, with its three functions resolved by name.
//
// Owns the library handle until Unload. There is no unloading destructor on
// purpose: code of a server that did not stop cleanly may still run, so a
// library that was not unloaded explicitly stays until the process ends. One
// thread.
#pragma once

#include <string>

#include "tqxthnk.h"

namespace tqx::tqxhost {

class ThunkLibrary {
 public:
  ThunkLibrary() = default;
  ThunkLibrary(const ThunkLibrary&) = delete;
  ThunkLibrary& operator=(const ThunkLibrary&) = delete;

  // Loads the library at `path` and resolves StartServer, SendTick and
  // StopServer. False, with `error` saying which step failed and why, when
  // the library cannot be loaded or lacks one of them (it is unloaded again).
  bool Load(const std::string& path, std::string* error);

  // Drops the library. Call only when no server it started still runs.
  void Unload();

  decltype(&::StartServer) start_server = nullptr;
  decltype(&::SendTick) send_tick = nullptr;
  decltype(&::StopServer) stop_server = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace tqx::tqxhost
