// TcpClient: a plain blocking TCP connection for tools and tests.
//
// Not part of the server: the server's sockets are AsyncSockets. One thread at
// a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace tqx::platform {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  Status Connect(const std::string& host, uint16_t port, uint32_t timeout_ms);
  // Sends all bytes.
  Status SendAll(const void* data, size_t length);
  // Waits at most `timeout_ms` for data (kInfinite: no limit) and returns what
  // arrived, up to `capacity`: kTimedOut when nothing did; a peer that closed
  // gives ok with *received 0.
  Status Receive(void* buffer, size_t capacity, size_t* received, uint32_t timeout_ms);
  // Receives exactly `length` bytes within `timeout_ms` in all.
  Status ReceiveExactly(void* buffer, size_t length, uint32_t timeout_ms);
  void Close();
  bool is_open() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace tqx::platform
