#include <dlfcn.h>

#include "tools/tqxhost/thunk_library.h"

namespace tqx::tqxhost {

bool ThunkLibrary::Load(const std::string& path, std::string* error) {
  Unload();
  // RTLD_LOCAL keeps the thunk's symbols to itself, as in any host that loads
  // plug-ins; RTLD_NOW reports a missing dependency here rather than mid-run.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    *error = "cannot load the feed library " + path + ": " + (why ? why : "unknown reason");
    return false;
  }
  struct Export {
    const char* name;
    void** slot;
  };
  const Export exports[] = {
      {"StartServer", reinterpret_cast<void**>(&start_server)},
      {"SendTick", reinterpret_cast<void**>(&send_tick)},
      {"StopServer", reinterpret_cast<void**>(&stop_server)},
  };
  for (const Export& e : exports) {
    *e.slot = ::dlsym(handle_, e.name);
    if (*e.slot == nullptr) {
      *error = "the library " + path + " has no function " + e.name + "; is it the feed thunk?";
      Unload();
      return false;
    }
  }
  return true;
}

void ThunkLibrary::Unload() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  start_server = nullptr;
  send_tick = nullptr;
  stop_server = nullptr;
}

}  // namespace tqx::tqxhost
