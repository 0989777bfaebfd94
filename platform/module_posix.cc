#include <dlfcn.h>

#include "platform/module.h"

namespace tqx::platform {
namespace {

// The folder of the library (or program) this layer is linked into.
std::string OwnFolder() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string LibraryFileName(std::string_view base) { return "lib" + std::string(base) + ".so"; }

// The module beside the calling library comes first, then the loader's own
// search order. This layer is linked statically into each library of the
// system, so "the calling library" is the one that asks. (The libraries carry
// $ORIGIN as their run path as well, but a wrapped dlopen, as under the
// sanitizers, loses sight of which object called it.)
ModuleHandle LoadModule(const std::string& file_name, Status* status) {
  if (file_name.empty() || file_name.find('/') != std::string::npos) {
    if (status != nullptr) *status = Status::Error(ErrorCode::kInvalidArgument, "not a bare name");
    return nullptr;
  }
  void* handle = nullptr;
  if (std::string folder = OwnFolder(); !folder.empty()) {
    handle = ::dlopen((folder + "/" + file_name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && status != nullptr) {
    const char* why = ::dlerror();
    *status = Status::Error(ErrorCode::kNotFound, why != nullptr ? why : "cannot load " + file_name);
  }
  return handle;
}

ModuleHandle FindLoadedModule(const std::string& file_name) {
  if (file_name.empty() || file_name.find('/') != std::string::npos) return nullptr;
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);  // drop the reference the lookup added
  return handle;
}

void* FindExport(ModuleHandle module, const char* symbol) {
  if (module == nullptr || symbol == nullptr) return nullptr;
  return ::dlsym(module, symbol);
}

bool UnloadModule(ModuleHandle module) { return module != nullptr && ::dlclose(module) == 0; }

}  // namespace tqx::platform
