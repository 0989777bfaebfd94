// Loading shared modules by bare name and finding their exports.
//
// Module names are bare file names without a folder ("libtqxclnt.so" here;
// LibraryFileName builds it from the base name), found through the dynamic
// loader's search order: the calling library's run path first, which is its
// own folder for the libraries of this system. Any thread may call these.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace tqx::platform {

using ModuleHandle = void*;

// The file name of the shared library with base name `base` ("tqxclnt").
std::string LibraryFileName(std::string_view base);

// Loads (or adds a reference to) the module; null on failure, with *status
// (when given) saying why.
ModuleHandle LoadModule(const std::string& file_name, Status* status = nullptr);

// The handle of the module when it is loaded in this process, without loading
// it or adding a reference; null when it is not loaded.
ModuleHandle FindLoadedModule(const std::string& file_name);

// The address of the export with exactly this symbol name, or null.
void* FindExport(ModuleHandle module, const char* symbol);

// Drops one reference; the module is unmapped when the last one goes.
bool UnloadModule(ModuleHandle module);

}  // namespace tqx::platform
