// CClientSocket: one accepted client connection of the server thread.
//
// Owns its outgoing buffer and the blocks it has received but the session has
// not handled yet. Every packet sent on it, broadcast or direct reply, counts
// in its send counter (3 for a fresh connection); a broadcast packet carries
// the counter's value from before its own count in bytes 12 to 15.
//
// Packets never go out in part: what the socket does not take stays in the
// outgoing buffer, in order, until the socket is ready again. A client that
// falls more than kMaxOutgoingBytes behind, or whose connection fails, is
// doomed: its socket is closed at once and its listening socket removes it at
// the next safe point. Received blocks are kept in order until the session
// takes them, so none is lost however the hand-off messages queue up.
//
// Created, used and destroyed on the server thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/async_socket.h"
#include "platform/messages.h"

namespace tqx::server {

class CListeningSocket;

class CClientSocket : public platform::AsyncSocket {
 public:
  static constexpr uint32_t kInitialSendCounter = 3;
  static constexpr size_t kReceiveBufferSize = 1000;
  static constexpr size_t kMaxOutgoingBytes = 4 * 1024 * 1024;
  static constexpr platform::WParam kDataReceived = 10;

  CClientSocket(CListeningSocket* owner, platform::ThreadId server_thread);
  ~CClientSocket() override;

  // A direct reply: counted, sent as it stands.
  void SendPacket(const uint8_t* data, uint32_t length);
  // A broadcast copy: stamped with the counter at bytes 12 to 15 (in place,
  // so the packet keeps the last stamp written), then counted and sent.
  void SendBroadcast(uint8_t* packet, uint32_t length);
  // Hands the socket what waits in the outgoing buffer. False when the
  // connection failed (the client is doomed).
  bool Flush();

  // The blocks received so far and not yet handed to the session, oldest first.
  std::deque<std::vector<uint8_t>>& received() { return received_; }

  uint32_t send_counter() const { return send_counter_; }
  size_t pending_bytes() const { return out_.size() - out_start_; }
  bool doomed() const { return doomed_; }
  // Closes the connection now and leaves the object for the listening socket
  // to release; `why` goes to the error log when not empty.
  void Doom(const std::string& why);

  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;

 private:
  void Enqueue(const uint8_t* data, uint32_t length);

  CListeningSocket* owner_;
  platform::ThreadId server_thread_;
  platform::MessageId data_message_;
  uint32_t send_counter_ = kInitialSendCounter;
  std::vector<uint8_t> out_;
  size_t out_start_ = 0;
  std::deque<std::vector<uint8_t>> received_;
  bool doomed_ = false;
  bool flush_listed_ = false;
  friend class CListeningSocket;
};

}  // namespace tqx::server
