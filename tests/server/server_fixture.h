// Test fixtures for the server as clients and hosts see it: the thunk loaded
// with dlopen, and TCP clients that speak the protocol's requests.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "feed/coding.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "tests/support/test_env.h"
#include "tqxthnk.h"

namespace tqx::testing {

// The thunk as a host loads it.
class HostThunk {
 public:
  HostThunk() {
    handle_ = ::dlopen(LibPath("libtqxthnk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    start_ = reinterpret_cast<decltype(start_)>(::dlsym(handle_, "StartServer"));
    send_ = reinterpret_cast<decltype(send_)>(::dlsym(handle_, "SendTick"));
    stop_ = reinterpret_cast<decltype(stop_)>(::dlsym(handle_, "StopServer"));
  }
  ~HostThunk() {
    if (started_) Stop();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  uint32_t Start(void* window = reinterpret_cast<void*>(0x1234)) {
    int32_t code = 0;
    uint32_t id = start_(window, &code);
    last_code = code;
    started_ = id != 0;
    return id;
  }
  // open 1200, high 1300, base 100, total volume 1000, 9 May 2001 14:03:22
  int32_t Tick(const std::string& symbol, int32_t trade, int32_t mask = 0x40,
               int32_t trade_volume = 10, int32_t low = 1100) {
    int32_t code = 0;
    int32_t r = send_(symbol.c_str(), trade, 1200, 1300, low, 100, trade_volume, 1000, mask, 2001,
                      5, 9, 14, 3, 22, &code);
    last_code = code;
    return r;
  }
  int32_t Stop() {
    int32_t code = -1;
    started_ = false;
    int32_t r = stop_(&code);
    last_code = code;
    return r;
  }
  int32_t last_code = 0;

 private:
  void* handle_ = nullptr;
  bool started_ = false;
  decltype(&StartServer) start_ = nullptr;
  decltype(&SendTick) send_ = nullptr;
  decltype(&StopServer) stop_ = nullptr;
};

// A client's hello: "DBCQSHdr" and a version, its 16-bit length at 16 and its
// name at 20.
inline std::vector<uint8_t> HelloFrame(const std::string& name, const std::string& version,
                                       uint16_t length = 172) {
  std::vector<uint8_t> frame(length, 0);
  std::string head = "DBCQSHdr" + version;
  std::memcpy(frame.data(), head.data(), std::min<size_t>(head.size(), length));
  if (length >= 18) feed::EncodeFixed16(frame.data() + 16, length);
  for (size_t i = 0; i < name.size() && 20 + i < length; ++i) frame[20 + i] = name[i];
  for (size_t i = 72; i < length; ++i) frame[i] = static_cast<uint8_t>(i);  // the client's own bytes
  return frame;
}

// A message frame the server reads: CD AB, its length at 8 (the low byte of
// `declared`), a name at 20. The frame itself is 48 bytes.
inline std::vector<uint8_t> RequestFrame(const std::string& name, uint8_t declared = 48) {
  std::vector<uint8_t> frame(48, 0);
  frame[0] = 0xCD;
  frame[1] = 0xAB;
  frame[8] = declared;
  std::memcpy(frame.data() + 20, name.data(), std::min<size_t>(name.size(), 27));
  return frame;
}

inline std::vector<uint8_t> StatusRequest() { return RequestFrame("MESSAGE_STATUS"); }
inline std::vector<uint8_t> OptionRequest() { return RequestFrame("TOLCOMMAND_OP"); }

inline std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A protocol client over a plain blocking connection.
class QuoteClient {
 public:
  // Connects, trying again for a while: StartServer returns before the
  // server thread has finished its start-up and listens.
  ::testing::AssertionResult Connect(uint16_t port, uint32_t patience_ms = 3000) {
    uint64_t deadline = platform::MonotonicMs() + patience_ms;
    platform::Status s;
    do {
      s = tcp_.Connect("127.0.0.1", port, 1000);
      if (s.ok()) return ::testing::AssertionSuccess();
      platform::SleepMs(10);
    } while (platform::MonotonicMs() < deadline);
    return ::testing::AssertionFailure() << s.ToString();
  }
  void Send(const std::vector<uint8_t>& bytes) { tcp_.SendAll(bytes.data(), bytes.size()); }
  void Send(const std::string& text) { tcp_.SendAll(text.data(), text.size()); }
  // Exactly n bytes, or empty on time-out.
  std::vector<uint8_t> Read(size_t n, uint32_t timeout_ms = 3000) {
    std::vector<uint8_t> bytes(n);
    if (!tcp_.ReceiveExactly(bytes.data(), n, timeout_ms).ok()) return {};
    return bytes;
  }
  // One message frame (its total length is at bytes 8 to 11), or empty.
  std::vector<uint8_t> ReadMessage(uint32_t timeout_ms = 3000) {
    std::vector<uint8_t> head = Read(12, timeout_ms);
    if (head.empty()) return {};
    uint32_t total = feed::DecodeFixed32(head.data() + 8);
    if (total < 12 || total > 1 << 20) return {};
    std::vector<uint8_t> rest = Read(total - 12, timeout_ms);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }
  // True when nothing arrives within `ms`.
  bool Silent(uint32_t ms) {
    uint8_t byte;
    size_t n = 0;
    return tcp_.Receive(&byte, 1, &n, ms).code() == platform::ErrorCode::kTimedOut;
  }
  // True when the server closed the connection within `ms`.
  bool ClosedByServer(uint32_t ms) {
    uint8_t buf[4096];
    uint64_t deadline = platform::MonotonicMs() + ms;
    while (platform::MonotonicMs() < deadline) {
      size_t n = 0;
      platform::Status s = tcp_.Receive(buf, sizeof buf, &n, 50);
      if (s.ok() && n == 0) return true;
      if (!s.ok() && s.code() != platform::ErrorCode::kTimedOut) return true;  // reset
    }
    return false;
  }
  void Close() { tcp_.Close(); }

 private:
  platform::TcpClient tcp_;
};

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return feed::DecodeFixed32(b.data() + at); }
inline std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

}  // namespace tqx::testing
