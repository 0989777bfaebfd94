// A library that loads a module by bare name through the platform layer, the
// way the feed thunk loads the server module.
#include "platform/module.h"

using namespace tqx::platform;

extern "C" __attribute__((visibility("default"))) int TqxTestLoaderRun(const char* name) {
  if (FindLoadedModule(name) != nullptr) return -1;  // must not be loaded yet
  ModuleHandle module = LoadModule(name);
  if (module == nullptr) return -2;
  if (FindLoadedModule(name) != module) return -3;
  auto answer = reinterpret_cast<int (*)()>(FindExport(module, "TqxTestModuleAnswer"));
  if (answer == nullptr) return -4;
  int result = answer();
  if (FindExport(module, "NoSuchExport") != nullptr) return -5;
  UnloadModule(module);
  if (FindLoadedModule(name) != nullptr) return -6;
  return result;
}
