// CServerSocketThread: the server module's one worker thread.
//
// Everything the module does after start-up happens on this thread, one
// message at a time: feed notifications, the TCP clients, the minute status.
// The object is made by SetErrorHandler on the caller's thread and from then
// on touched only by the server thread, which destroys it when it ends.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/message_loop.h"
#include "platform/messages.h"

namespace tqx::server {

class CServerSocketThread {
 public:
  CServerSocketThread();
  ~CServerSocketThread();
  CServerSocketThread(const CServerSocketThread&) = delete;
  CServerSocketThread& operator=(const CServerSocketThread&) = delete;

  // The thread's body: start-up, then the message loop until the thread is
  // told to end. Returns the exit code.
  int Run();

 private:
  bool InitInstance();
  void OnMainToClientMessage(platform::WParam code, platform::LParam lparam);

  platform::MessageLoop* loop_ = nullptr;  // lives on Run's stack
  uintptr_t host_window_ = 0;
};

}  // namespace tqx::server
