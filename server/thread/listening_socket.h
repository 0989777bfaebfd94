// CListeningSocket: the server's listening socket, its client list and the
// operations on all clients at once (broadcast, close-all).
//
// Owns the client connections it accepted. The client list keeps one entry
// per live connection, in the order of acceptance; the session sets an
// entry's flags. Sends are gathered in each client's outgoing buffer and
// handed to the sockets once the current message has been dispatched, so a
// batch of packets leaves in one send per client; clients that went away or
// fell behind are removed at that same point, never in the middle of a walk
// over the list.
//
// Server thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/async_socket.h"
#include "platform/messages.h"
#include "server/thread/client_socket.h"

namespace tqx::server {

struct ClientEntry {
  int32_t kind = 0;    // 1: the client named itself a charting client
  platform::SocketHandle socket = platform::kInvalidSocket;
  int32_t active = 0;  // 1: the client receives broadcasts
  CClientSocket* connection = nullptr;  // the connection behind `socket`
};

class CListeningSocket : public platform::AsyncSocket {
 public:
  static constexpr uint32_t kRetryDelayMs = 500;
  // Connections that may wait to be accepted. Five would turn away a burst of
  // clients coming back at once (each turned away waits a second or more to
  // try again); the system's own maximum lets them all queue.
  static constexpr int kBacklog = platform::kMaxListenBacklog;

  CListeningSocket();
  // Drops the client list and closes the listening socket. Connections that
  // are still open are left up, unserved (the immediate end leaves clients
  // connected); close-all closes them first in an orderly stop.
  ~CListeningSocket() override;

  void SetServerThreadId(platform::ThreadId id) { server_thread_ = id; }

  // Binds and listens on `port`, trying once more after kRetryDelayMs. On
  // failure shows the box "Unable to create. " and returns false; the server
  // then runs without clients.
  bool CreateAndListen(uint16_t port);

  // Sends `length` bytes of `packet` to every active client.
  void Broadcast(uint8_t* packet, uint32_t length);
  // Closes every connection and marks every entry inactive.
  void CloseAllClients();

  ClientEntry* FindEntry(platform::SocketHandle socket);
  CClientSocket* FindConnection(platform::SocketHandle socket);
  const std::vector<ClientEntry>& clients() const { return clients_; }

  // For the connections: `client` has something to send, or must go.
  void ScheduleFlush(CClientSocket* client);
  void ScheduleReap();

  void OnAccept(int error) override;

 private:
  void FlushAll();
  void Reap();

  platform::ThreadId server_thread_ = 0;
  std::vector<ClientEntry> clients_;
  std::unordered_map<platform::SocketHandle, std::unique_ptr<CClientSocket>> connections_;
  std::vector<CClientSocket*> to_flush_;
  bool flush_scheduled_ = false;
  bool reap_scheduled_ = false;
};

}  // namespace tqx::server
