// The server module as a loaded library: its load, its one export and its
// unload.
#include <atomic>

#include "feed/channel_format.h"
#include "platform/thread.h"
#include "server/module/module_state.h"
#include "server/module/start_export.h"
#include "server/thread/server_socket_thread.h"

namespace tqx::server {
namespace {

// The last server thread started, for the unload step. Known by id only: the
// thread's object belongs to the thread and is gone once it ends.
std::atomic<platform::ThreadId> g_last_thread{0};

// How long the unload step gives a server thread that still runs to end.
constexpr uint32_t kUnloadWaitMs = 2000;

struct ModuleLifetime {
  ~ModuleLifetime() {
    // Unloading code that a thread still runs would crash the host, and a
    // thread cannot be killed safely here. The thunk stops the thread before
    // it unloads us; if somebody unloads us with a server thread still
    // running, ask it to end at once and give it a moment.
    platform::ThreadId last = g_last_thread.load();
    if (last != 0 && platform::IsThreadRunning(last)) {
      platform::PostThreadMessage(last, MainToClientMessage(), feed::kCodeEndAtOnce, 0);
      platform::WaitForThreadEnd(last, kUnloadWaitMs);
    }
  }
};
ModuleLifetime g_lifetime;

}  // namespace
}  // namespace tqx::server

__attribute__((visibility("default"))) uint32_t SetErrorHandler(HWND window) {
  (void)window;  // not used by the server
  using namespace tqx;
  try {
    auto* thread = new server::CServerSocketThread();
    platform::ThreadId id = platform::StartThread([thread] {
      thread->Run();
      delete thread;  // the thread object ends with its thread
    });
    if (id == 0) {
      delete thread;
      return 0;
    }
    server::g_last_thread.store(id);
    return id;
  } catch (...) {
    return 0;
  }
}
