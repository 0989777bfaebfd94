#include "server/thread/server_socket_thread.h"

#include "feed/channel_format.h"
#include "server/module/module_state.h"

namespace tqx::server {

CServerSocketThread::CServerSocketThread() = default;
CServerSocketThread::~CServerSocketThread() = default;

int CServerSocketThread::Run() {
  platform::MessageLoop loop;  // gives this thread its queue
  loop_ = &loop;
  int exit_code = 0;
  if (InitInstance()) exit_code = loop.Run();
  loop_ = nullptr;
  return exit_code;
}

bool CServerSocketThread::InitInstance() {
  SetServerThreadId(platform::CurrentThreadId());
  if (!loop_->status().ok()) return false;
  loop_->SetHandler(MainToClientMessage(), [this](platform::WParam w, platform::LParam l) {
    OnMainToClientMessage(w, l);
  });
  return true;
}

void CServerSocketThread::OnMainToClientMessage(platform::WParam code, platform::LParam lparam) {
  switch (static_cast<uint32_t>(code)) {
    case feed::kCodeFeedStarted:
      host_window_ = static_cast<uintptr_t>(lparam);
      break;
    case feed::kCodeStop:
    case feed::kCodeEndAtOnce:
      loop_->Quit(0);
      break;
    default:
      break;
  }
}

}  // namespace tqx::server
