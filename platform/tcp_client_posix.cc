/*
 * Implements TcpClient over a non-blocking IPv4 socket, using poll to wait. Deadline turns a
 * relative timeout into an absolute monotonic time, with 0 meaning no limit. WaitFd recomputes the
 * poll timeout from that deadline on every pass. Connect starts a non-blocking connect and waits
 * until the socket can be written. SendAll, Receive and ReceiveExactly loop over partial
 * transfers.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/named_object.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"

namespace tqx::platform {
namespace {

// Waits for `events` on fd until `deadline_ms` (monotonic; 0: no limit).
int WaitFd(int fd, short events, uint64_t deadline_ms) {
  // Returns poll's result: 0 on timeout, above 0 when ready, below 0 on a failure other than
  // EINTR. Because the timeout comes from the absolute deadline, an interrupted poll resumes with
  // only the time that is left.
  while (true) {
    int timeout = -1;
    if (deadline_ms != 0) {
      uint64_t now = MonotonicMs();
      timeout = now >= deadline_ms ? 0 : static_cast<int>(deadline_ms - now);
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

uint64_t Deadline(uint32_t timeout_ms) {
  // A timeout of 500 at monotonic time 10000 gives 10500. kInfinite gives 0, which WaitFd treats
  // as no limit.
  return timeout_ms == kInfinite ? 0 : MonotonicMs() + timeout_ms;
}

}  // namespace

TcpClient::~TcpClient() { Close(); }

Status TcpClient::Connect(const std::string& host, uint16_t port, uint32_t timeout_ms) {
  // Closes any earlier socket first, so calling Connect again replaces the connection.
  Close();
  addrinfo hints{};
  // Only IPv4 is asked for, so the first result can be copied as a sockaddr_in. The port is set
  // afterwards because no service name is given to getaddrinfo.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return Status::Error(ErrorCode::kNotFound, "cannot resolve " + host);
  }
  sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  addr.sin_port = htons(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Status::FromSystemError(errno, "socket");
  // On a non-blocking socket, connect usually returns EINPROGRESS. Completion shows up as
  // writability, and SO_ERROR then holds the outcome. A poll failure is reported here as a timeout
  // too.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      Status s = Status::FromSystemError(errno, "connect " + host + ":" + std::to_string(port));
      ::close(fd);
      return s;
    }
    if (WaitFd(fd, POLLOUT, Deadline(timeout_ms)) <= 0) {
      ::close(fd);
      return Status::Error(ErrorCode::kTimedOut, "connect " + host + ":" + std::to_string(port) +
                                                     ": timed out");
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return Status::FromSystemError(err, "connect " + host + ":" + std::to_string(port));
    }
  }
  handle_ = fd;
  return Status::Ok();
}

Status TcpClient::SendAll(const void* data, size_t length) {
  if (handle_ < 0) return Status::Error(ErrorCode::kNotOpen, "not connected");
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. On
    // EAGAIN the send buffer is full, and the wait for room has no time limit.
    ssize_t n = ::send(handle_, p, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        WaitFd(handle_, POLLOUT, 0);
        continue;
      }
      return Status::FromSystemError(errno, "send");
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status TcpClient::Receive(void* buffer, size_t capacity, size_t* received, uint32_t timeout_ms) {
  *received = 0;
  if (handle_ < 0) return Status::Error(ErrorCode::kNotOpen, "not connected");
  uint64_t deadline = Deadline(timeout_ms);
  while (true) {
    // MSG_DONTWAIT makes this a single non-blocking attempt. A return of 0 means the peer closed,
    // which is passed back as ok with 0 bytes.
    ssize_t n = ::recv(handle_, buffer, capacity, MSG_DONTWAIT);
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      return Status::Ok();
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Status::FromSystemError(errno, "receive");
    if (WaitFd(handle_, POLLIN, deadline) == 0) return Status::Error(ErrorCode::kTimedOut, "timed out");
  }
}

Status TcpClient::ReceiveExactly(void* buffer, size_t length, uint32_t timeout_ms) {
  uint64_t deadline = Deadline(timeout_ms);
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    uint32_t left = kInfinite;
    if (deadline != 0) {
      uint64_t now = MonotonicMs();
      if (now >= deadline) return Status::Error(ErrorCode::kTimedOut, "timed out");
      // Each Receive gets only the time still left. With 1000 ms, if the first Receive returns 10
      // bytes after 300 ms, the next one may wait 700 ms.
      left = static_cast<uint32_t>(deadline - now);
    }
    size_t got = 0;
    if (Status s = Receive(p, length, &got, left); !s.ok()) return s;
    // A peer that closes before `length` bytes arrive ends the read as kNotOpen.
    if (got == 0) return Status::Error(ErrorCode::kNotOpen, "connection closed by peer");
    p += got;
    length -= got;
  }
  return Status::Ok();
}

void TcpClient::Close() {
  // Resets the handle, so Close is harmless to call twice, as the destructor and Connect both do.
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

}  // namespace tqx::platform
