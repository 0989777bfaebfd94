/*
 * Implements AsyncSocket on POSIX by registering each non-blocking descriptor with the calling
 * thread's message loop through epoll and turning readiness into handler calls. Create and Accept
 * hand a descriptor to Attach, which registers it and then lets UpdateWatch derive the epoll mask
 * from the state flags (listening, connecting, send armed, close reported) and the selected
 * events. The loop delivers readiness to HandleReady in three steps; each step may change those
 * flags and re-run UpdateWatch, so the mask follows the state. Registration changes happen only on
 * the thread whose loop holds the socket.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/async_socket.h"
#include "platform/message_loop_impl_posix.h"

namespace tqx::platform {
namespace {

// Null when the calling thread has no MessageLoop, which makes Create, Attach and FromHandle fail
// or find nothing.
MessageLoop::Impl* CurrentLoop() {
  MessageLoop* loop = MessageLoop::Current();
  return loop != nullptr ? loop->impl() : nullptr;
}

// A handle holds the descriptor number itself, so the cast back is exact for every handle made
// here.
int Fd(SocketHandle handle) { return static_cast<int>(handle); }

// Reading SO_ERROR also clears it; if getsockopt itself fails, its errno is returned instead.
int PendingError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

Status StartSocketSupport() { return Status::Ok(); }

// Example: TQX_PORT "2190" gives 2190; "21x" has trailing text and "0" or "70000" fall outside 1
// to 65535, so all three give `fallback`.
uint16_t ListeningPort(uint16_t fallback) {
  const char* text = std::getenv("TQX_PORT");
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) return fallback;
  return static_cast<uint16_t>(port);
}

AsyncSocket::~AsyncSocket() { Close(); }

Status AsyncSocket::Create(uint16_t port, uint32_t events) {
  if (is_open()) return Status::Error(ErrorCode::kInvalidArgument, "socket already open");
  if (CurrentLoop() == nullptr) {
    return Status::Error(ErrorCode::kNoQueue, "the calling thread has no message loop");
  }
  // Non-blocking from creation so no call on it can stall the loop thread; close-on-exec keeps it
  // out of child processes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromSystemError(errno, "socket");
  // Port 0 skips bind entirely and leaves the port to the system when the socket listens or
  // connects.
  if (port != 0) {
    // Lets a restarted server bind while connections it closed linger in
    // TIME_WAIT, as the original platform does without asking; a port that
    // another socket listens on is still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      Status s = Status::FromSystemError(errno, "bind port " + std::to_string(port));
      ::close(fd);
      return s;
    }
  }
  events_ = events;
  Status s = Attach(static_cast<SocketHandle>(fd), false);
  // Attach failed, so the descriptor is closed here rather than left open.
  if (!s.ok()) ::close(fd);
  return s;
}

Status AsyncSocket::Attach(SocketHandle handle, bool connected) {
  MessageLoop::Impl* loop = CurrentLoop();
  if (loop == nullptr) return Status::Error(ErrorCode::kNoQueue, "no message loop");
  handle_ = handle;
  loop_ = loop;
  // Attach also serves accepted connections, so every state flag is reset before registering.
  listening_ = connecting_ = close_reported_ = false;
  send_armed_ = connected;  // a new connection is ready to send once
  last_error_ = Status::Ok();
  // Registered first with an empty mask; the real mask follows from UpdateWatch once the fields
  // are set. A zero result from AddSocket means registration failed.
  if (loop->AddSocket(Fd(handle), this, 0) == 0) {
    handle_ = kInvalidSocket;
    loop_ = nullptr;
    return Status::Error(ErrorCode::kSystem, "cannot watch socket");
  }
  UpdateWatch();
  return Status::Ok();
}

// Order matters: listening wins, a pending connect waits only for writability, and after a close
// report nothing is watched. Example: events kSocketRead|kSocketWrite with send_armed_ false give
// EPOLLIN|EPOLLRDHUP only, so an idle writable socket does not keep waking the loop.
uint32_t AsyncSocket::WatchMask() const {
  if (listening_) return (events_ & kSocketAccept) ? uint32_t{EPOLLIN} : 0u;
  if (connecting_) return EPOLLOUT;
  if (close_reported_) return 0;
  uint32_t mask = 0;
  if (events_ & (kSocketRead | kSocketClose)) mask |= EPOLLIN | EPOLLRDHUP;
  if (events_ & kSocketOob) mask |= EPOLLPRI;
  if (send_armed_ && (events_ & kSocketWrite)) mask |= EPOLLOUT;
  return mask;
}

void AsyncSocket::UpdateWatch() {
  if (loop_ != nullptr && loop_ == CurrentLoop()) loop_->ModifySocket(Fd(handle_), WatchMask());
}

// Already armed means the mask already holds EPOLLOUT, so repeated short sends skip the epoll
// change.
void AsyncSocket::ArmSend() {
  if (send_armed_) return;
  send_armed_ = true;
  UpdateWatch();
}

Status AsyncSocket::AsyncSelect(uint32_t events) {
  if (!is_open()) return Status::Error(ErrorCode::kNotOpen, "socket not open");
  events_ = events;
  UpdateWatch();
  return Status::Ok();
}

Status AsyncSocket::SetNoDelay(bool on) {
  if (!is_open()) return Status::Error(ErrorCode::kNotOpen, "socket not open");
  int value = on ? 1 : 0;
  if (::setsockopt(Fd(handle_), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return Status::FromSystemError(errno, "TCP_NODELAY");
  }
  return Status::Ok();
}

Status AsyncSocket::Listen(int backlog) {
  if (!is_open()) return Status::Error(ErrorCode::kNotOpen, "socket not open");
  if (::listen(Fd(handle_), backlog) != 0) return Status::FromSystemError(errno, "listen");
  listening_ = true;
  UpdateWatch();
  return Status::Ok();
}

Status AsyncSocket::Accept(AsyncSocket& connection) {
  if (!is_open()) return Status::Error(ErrorCode::kNotOpen, "socket not open");
  if (connection.is_open()) return Status::Error(ErrorCode::kInvalidArgument, "target open");
  // accept4 sets non-blocking and close-on-exec on the new descriptor itself, since these are not
  // taken from the listener.
  int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return Status::FromSystemError(errno, "accept");
  connection.events_ = 0;  // until the owner selects its events
  Status s = connection.Attach(static_cast<SocketHandle>(fd), true);
  if (!s.ok()) ::close(fd);
  return s;
}

Status AsyncSocket::Connect(const std::string& host, uint16_t port) {
  if (!is_open()) return Status::Error(ErrorCode::kNotOpen, "socket not open");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first IPv4 address found is used.
  if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
    return Status::Error(ErrorCode::kNotFound, "cannot resolve " + host);
  }
  sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  addr.sin_port = htons(port);
  // A non-blocking connect normally gives EINPROGRESS; that counts as started, and the result
  // comes later through HandleReady.
  if (::connect(Fd(handle_), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
      errno != EINPROGRESS) {
    return Status::FromSystemError(errno, "connect");
  }
  connecting_ = true;  // the outcome arrives as OnConnect
  UpdateWatch();
  return Status::Ok();
}

int AsyncSocket::Send(const void* data, int length) {
  if (!is_open()) {
    last_error_ = Status::Error(ErrorCode::kNotOpen, "socket not open");
    return -1;
  }
  // A length of zero or less returns 0 without a system call.
  if (length <= 0) return 0;
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a signal that would
  // end the process.
  ssize_t n = ::send(Fd(handle_), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    last_error_ = Status::FromSystemError(errno, "send");
    if (errno == EAGAIN) ArmSend();
    return -1;
  }
  // A partial send arms OnSend too, so the caller learns when the rest can go.
  if (n < length) ArmSend();
  return static_cast<int>(n);
}

int AsyncSocket::Receive(void* buffer, int length) {
  if (!is_open()) {
    last_error_ = Status::Error(ErrorCode::kNotOpen, "socket not open");
    return -1;
  }
  // Zero here, for a length of zero or less, looks the same as a peer close to the caller.
  if (length <= 0) return 0;
  ssize_t n = ::recv(Fd(handle_), buffer, static_cast<size_t>(length), MSG_DONTWAIT);
  if (n < 0) {
    last_error_ = Status::FromSystemError(errno, "receive");
    return -1;
  }
  return static_cast<int>(n);
}

void AsyncSocket::Close() {
  if (!is_open()) return;
  // The registration is removed only on the owning thread; the descriptor is closed in either
  // case.
  if (loop_ != nullptr && loop_ == CurrentLoop()) loop_->RemoveSocket(Fd(handle_));
  ::close(Fd(handle_));
  handle_ = kInvalidSocket;
  loop_ = nullptr;
  listening_ = connecting_ = send_armed_ = close_reported_ = false;
}

SocketHandle AsyncSocket::Detach() {
  SocketHandle handle = handle_;
  // A socket that is not open gives back kInvalidSocket.
  if (!is_open()) return handle;
  if (loop_ != nullptr && loop_ == CurrentLoop()) loop_->RemoveSocket(Fd(handle_));
  handle_ = kInvalidSocket;
  loop_ = nullptr;
  listening_ = connecting_ = send_armed_ = close_reported_ = false;
  return handle;
}

uint16_t AsyncSocket::local_port() const {
  if (!is_open()) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::string AsyncSocket::peer_address() const {
  if (!is_open()) return {};
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

AsyncSocket* AsyncSocket::FromHandle(SocketHandle handle) {
  MessageLoop::Impl* loop = CurrentLoop();
  if (loop == nullptr || handle == kInvalidSocket) return nullptr;
  // Only the calling thread's loop is searched, so a socket owned by another thread is not found.
  auto it = loop->sockets.find(Fd(handle));
  return it == loop->sockets.end() ? nullptr : it->second.socket;
}

void AsyncSocket::HandleReady(int step, uint32_t ready) {
  int fd = Fd(handle_);
  switch (step) {
    case 0:
      if (listening_) {
        // On EPOLLERR the handler receives the pending error instead of 0.
        if (ready & (EPOLLIN | EPOLLERR)) OnAccept((ready & EPOLLERR) ? PendingError(fd) : 0);
      } else if (connecting_) {
        if (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
          // The socket error is the connect's outcome: 0 means connected, and only then is one
          // OnSend armed.
          int err = PendingError(fd);
          connecting_ = false;
          send_armed_ = err == 0;
          UpdateWatch();
          if (events_ & kSocketConnect) OnConnect(err);
        }
      } else if ((ready & EPOLLPRI) && (events_ & kSocketOob)) {
        OnOutOfBandData(0);
      }
      return;
    case 1: {
      if (listening_ || connecting_ || close_reported_) return;
      if (!(ready & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
      int available = 0;
      // EPOLLIN wakes for both data and end of stream; FIONREAD tells them apart. Example: a peer
      // that sends 10 bytes and closes yields OnReceive until those bytes are read, then OnClose.
      if (::ioctl(fd, FIONREAD, &available) == 0 && available > 0) {
        if (events_ & kSocketRead) OnReceive(0);
        return;
      }
      // Readable with nothing to read: the stream has ended or failed.
      int err = (ready & EPOLLERR) ? PendingError(fd) : 0;
      // Setting close_reported_ empties the watch mask, so OnClose is reported at most once per
      // connection.
      close_reported_ = true;
      UpdateWatch();
      if (events_ & kSocketClose) OnClose(err);
      return;
    }
    case 2:
      // Skips the step when step 1 of the same report already reported a close.
      if (listening_ || connecting_ || close_reported_ || !send_armed_) return;
      if (ready & EPOLLOUT) {
        // Disarmed before OnSend so that a short send inside the handler can arm it again.
        send_armed_ = false;
        UpdateWatch();
        if (events_ & kSocketWrite) OnSend(0);
      }
      return;
    default:
      return;
  }
}

}  // namespace tqx::platform
