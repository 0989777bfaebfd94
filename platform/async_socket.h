// AsyncSocket: a non-blocking TCP socket whose events reach their handlers
// through the owning thread's MessageLoop.
//
// A socket belongs to the thread that created it (the thread must have a
// MessageLoop). Its events arrive as calls of its virtual handlers on that
// thread, in queue order with the thread's other messages: a connection
// waiting (OnAccept), data waiting (OnReceive; reported again while unread
// data remains), ready to send (OnSend; once after the connection is made and
// again after a send that would have blocked), the peer closed or the
// connection failed (OnClose, once). Only the events selected with the mask
// are reported. There are no other threads.
//
// A socket is known on its thread by its handle; FromHandle finds it again.
// Not copyable. Only the owning thread calls any member.
#pragma once

#include <cstdint>
#include <string>

#include "platform/message_loop.h"
#include "platform/status.h"

namespace tqx::platform {

using SocketHandle = uintptr_t;
constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

enum SocketEvent : uint32_t {
  kSocketRead = 1 << 0,
  kSocketWrite = 1 << 1,
  kSocketOob = 1 << 2,
  kSocketAccept = 1 << 3,
  kSocketConnect = 1 << 4,
  kSocketClose = 1 << 5,
};

// The longest backlog Listen can ask for; the system caps it at its own limit.
constexpr int kMaxListenBacklog = 4096;

// Starts socket support for the calling process. Cheap; safe to call often.
Status StartSocketSupport();

// The port to listen on: TQX_PORT when set to a valid port, otherwise `fallback`.
uint16_t ListeningPort(uint16_t fallback);

class AsyncSocket {
 public:
  AsyncSocket() = default;
  virtual ~AsyncSocket();  // closes
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  // A TCP stream socket bound to `port` on all local addresses (0: any free
  // port), reporting the events in `events`. No address reuse is set.
  Status Create(uint16_t port, uint32_t events);
  Status Listen(int backlog);
  // Accepts a waiting connection into `connection`, which must not be open;
  // the new socket reports the events selected with AsyncSelect.
  Status Accept(AsyncSocket& connection);
  // Starts connecting to host:port; OnConnect reports the outcome.
  Status Connect(const std::string& host, uint16_t port);
  Status AsyncSelect(uint32_t events);
  // Sends small writes at once instead of holding them back to coalesce them
  // (a real-time feed wants every packet out now; callers batch themselves).
  Status SetNoDelay(bool on);

  // Bytes sent (possibly fewer than `length`), or -1 with last_error(); a send
  // that would block gives -1 with kWouldBlock and arms OnSend.
  int Send(const void* data, int length);
  // Bytes received, 0 when the peer closed, or -1 with last_error().
  int Receive(void* buffer, int length);
  const Status& last_error() const { return last_error_; }

  // Closes the socket and stops its events; the handle becomes invalid.
  void Close();
  // Stops its events and forgets the handle without closing it: the
  // connection stays up, served by nobody.
  SocketHandle Detach();
  bool is_open() const { return handle_ != kInvalidSocket; }
  SocketHandle handle() const { return handle_; }
  // The local port after Create (useful when it was created on port 0).
  uint16_t local_port() const;
  std::string peer_address() const;

  // The open socket of the calling thread with this handle, or null.
  static AsyncSocket* FromHandle(SocketHandle handle);

  // Handlers; `error` is 0 or the system's error number.
  virtual void OnAccept(int error) { (void)error; }
  virtual void OnReceive(int error) { (void)error; }
  virtual void OnSend(int error) { (void)error; }
  virtual void OnOutOfBandData(int error) { (void)error; }
  virtual void OnConnect(int error) { (void)error; }
  virtual void OnClose(int error) { (void)error; }

 private:
  friend struct MessageLoop::Impl;

  Status Attach(SocketHandle handle, bool connected);
  uint32_t WatchMask() const;
  void UpdateWatch();
  void ArmSend();
  // One step of a readiness report: 0 connect/accept/out-of-band, 1 receive
  // or close, 2 send. The loop looks the socket up again between steps, since
  // a handler may destroy it.
  void HandleReady(int step, uint32_t ready);

  MessageLoop::Impl* loop_ = nullptr;
  SocketHandle handle_ = kInvalidSocket;
  uint32_t events_ = 0;
  bool listening_ = false;
  bool connecting_ = false;
  bool send_armed_ = false;
  bool close_reported_ = false;
  Status last_error_;
};

}  // namespace tqx::platform
