// The one export of the server module, as both sides of the library boundary
// see it: the thunk looks it up by its exact symbol name and calls it.
//
// SetErrorHandler starts a server thread and returns its id, or 0 when no
// thread could be started. The window handle is passed on unchanged and not
// used. It may be called from any thread and returns as soon as the new
// thread exists, before its start-up has finished, so the first posts to the
// returned id may still fail.
#pragma once

#include <cstdint>

struct HWND__;
typedef HWND__* HWND;

// C++ linkage on purpose: the export carries the name the platform's C++
// compiler gives this declaration.
uint32_t SetErrorHandler(HWND window);

namespace tqx::server {

inline constexpr char kServerModuleBaseName[] = "tqxclnt";

#if defined(_WIN32)
inline constexpr char kStartExportSymbol[] = "?SetErrorHandler@@YAKPAUHWND__@@@Z";
#else
// Itanium C++ ABI name of the declaration above. ELF linkers read '@' in a
// symbol name as a version, so the Windows spelling cannot be carried here.
inline constexpr char kStartExportSymbol[] = "_Z15SetErrorHandlerP6HWND__";
#endif

using StartRoutine = uint32_t (*)(HWND);

}  // namespace tqx::server
