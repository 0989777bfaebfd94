/*
 * Accepts client connections and keeps them in a handle-keyed map that owns them, beside a list of
 * entries in acceptance order. It also runs the deferred flush and removal passes. Connections
 * call ScheduleFlush and ScheduleReap, and each of these posts at most one task to the current
 * message loop. So sends queued during one dispatch go out together in FlushAll, and doomed
 * connections leave both containers together in Reap. FindConnection hides doomed connections, so
 * callers never reach a closed socket through it.
 */
#include "server/thread/listening_socket.h"

#include <algorithm>

#include "platform/alerts.h"
#include "platform/message_loop.h"
#include "platform/thread.h"

namespace tqx::server {

CListeningSocket::CListeningSocket() = default;

CListeningSocket::~CListeningSocket() {
  clients_.clear();
  to_flush_.clear();
  // Connections still up stay up: only close-all ends them.
  for (auto& [handle, connection] : connections_) {
    if (connection->is_open()) connection->Detach();
  }
  connections_.clear();
  Close();
}

bool CListeningSocket::CreateAndListen(uint16_t port) {
  const uint32_t events = platform::kSocketAccept | platform::kSocketConnect | platform::kSocketClose;
  platform::Status s = Create(port, events);
  if (!s.ok()) {
    platform::SleepMs(kRetryDelayMs);
    s = Create(port, events);
  }
  if (!s.ok()) {
    platform::ShowMessageBox("Error", "Unable to create. ");
    return false;
  }
  Listen(kBacklog);  // a failure here only means no client can connect
  return true;
}

void CListeningSocket::OnAccept(int) {
  auto connection = std::make_unique<CClientSocket>(this, server_thread_);
  // A failed accept leaves no entry behind.
  if (!Accept(*connection).ok()) return;
  connection->AsyncSelect(platform::kSocketRead | platform::kSocketWrite | platform::kSocketOob |
                          platform::kSocketClose);
  // Packets are gathered per dispatch already; once handed over they go out.
  connection->SetNoDelay(true);
  platform::SocketHandle handle = connection->handle();
  // The entry's raw pointer stays valid as long as the map owns the connection, and Reap removes
  // both together.
  clients_.push_back(ClientEntry{0, handle, 0, connection.get()});
  connections_[handle] = std::move(connection);
}

void CListeningSocket::Broadcast(uint8_t* packet, uint32_t length) {
  for (ClientEntry& entry : clients_) {
    // Doomed connections are skipped here, because they stay listed until Reap runs.
    if (entry.active != 1 || entry.connection == nullptr || entry.connection->doomed()) continue;
    entry.connection->SendBroadcast(packet, length);
  }
}

void CListeningSocket::CloseAllClients() {
  for (ClientEntry& entry : clients_) {
    if (entry.connection != nullptr) {
      entry.connection->Flush();  // what was already sent on its way goes out first
      entry.connection->Close();
    }
    entry.active = 0;
  }
}

ClientEntry* CListeningSocket::FindEntry(platform::SocketHandle socket) {
  for (ClientEntry& entry : clients_) {
    if (entry.socket == socket) return &entry;
  }
  return nullptr;
}

CClientSocket* CListeningSocket::FindConnection(platform::SocketHandle socket) {
  auto it = connections_.find(socket);
  return it == connections_.end() || it->second->doomed() ? nullptr : it->second.get();
}

void CListeningSocket::ScheduleFlush(CClientSocket* client) {
  if (!client->flush_listed_) {
    client->flush_listed_ = true;
    to_flush_.push_back(client);
  }
  if (!flush_scheduled_) {
    // With no loop there is nothing to defer to, so the flush runs at once.
    if (platform::MessageLoop* loop = platform::MessageLoop::Current()) {
      flush_scheduled_ = true;
      loop->QueueTask([this] { FlushAll(); });
    } else {
      FlushAll();
    }
  }
}

void CListeningSocket::ScheduleReap() {
  if (reap_scheduled_) return;
  // With no current loop nothing is reaped, and reap_scheduled_ stays false so that a later call
  // can try again.
  if (platform::MessageLoop* loop = platform::MessageLoop::Current()) {
    reap_scheduled_ = true;
    loop->QueueTask([this] { Reap(); });
  }
}

void CListeningSocket::FlushAll() {
  flush_scheduled_ = false;
  std::vector<CClientSocket*> batch;
  // The flag is cleared and the list swapped out first, so a ScheduleFlush during this walk starts
  // a new batch and task instead of changing the vector being walked.
  batch.swap(to_flush_);
  for (CClientSocket* client : batch) {
    client->flush_listed_ = false;
    if (!client->doomed()) client->Flush();
  }
}

void CListeningSocket::Reap() {
  reap_scheduled_ = false;
  // The entries are erased before the map, because this predicate reads connections that the map
  // still owns.
  auto gone = [](const ClientEntry& e) { return e.connection == nullptr || e.connection->doomed(); };
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), gone), clients_.end());
  to_flush_.erase(std::remove_if(to_flush_.begin(), to_flush_.end(),
                                 [](CClientSocket* c) { return c->doomed(); }),
                  to_flush_.end());
  for (auto it = connections_.begin(); it != connections_.end();) {
    it = it->second->doomed() ? connections_.erase(it) : std::next(it);
  }
}

}  // namespace tqx::server
