/*
 * Buffers outgoing packets for one client and queues received blocks for the server thread.
 * Enqueue appends to out_ and asks the owner to schedule a flush. Flush sends from out_start_
 * until the socket would block. Doom closes the socket, drops both buffers and asks the owner to
 * reap. Each received block is announced to the server thread with a data message that carries the
 * socket handle.
 */
#include "server/thread/client_socket.h"

#include <cstring>

#include "feed/coding.h"
#include "server/logs/log_writer.h"
#include "server/module/module_state.h"
#include "server/thread/listening_socket.h"

namespace tqx::server {

CClientSocket::CClientSocket(CListeningSocket* owner, platform::ThreadId server_thread)
    : owner_(owner), server_thread_(server_thread), data_message_(ClientDataMessage()) {}

CClientSocket::~CClientSocket() = default;

void CClientSocket::SendPacket(const uint8_t* data, uint32_t length) {
  ++send_counter_;
  Enqueue(data, length);
}

void CClientSocket::SendBroadcast(uint8_t* packet, uint32_t length) {
  // The stamp is the count from before this packet. A packet shorter than 16 bytes has no room for
  // it and goes out unstamped, but it still counts.
  if (length >= 16) feed::EncodeFixed32(packet + 12, send_counter_);
  ++send_counter_;
  Enqueue(packet, length);
}

void CClientSocket::Enqueue(const uint8_t* data, uint32_t length) {
  if (doomed_ || length == 0) return;
  // With a 4 MiB limit, a client that has 4 MiB minus 10 bytes waiting and is handed 20 more is
  // doomed, and the packet is dropped.
  if (pending_bytes() + length > kMaxOutgoingBytes) {
    Doom(" - Client " + peer_address() + " disconnected: more than " +
         std::to_string(kMaxOutgoingBytes) + " bytes waited to be sent to it");
    return;
  }
  // Everything queued earlier has been sent, so the buffer restarts instead of growing behind
  // bytes no longer needed.
  if (out_start_ > 0 && out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
  }
  out_.insert(out_.end(), data, data + length);
  owner_->ScheduleFlush(this);
}

bool CClientSocket::Flush() {
  while (!doomed_ && out_start_ < out_.size()) {
    size_t left = out_.size() - out_start_;
    // Send takes an int length, so a remainder above 1 GiB goes out in 1 GiB chunks.
    int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
    int sent = Send(out_.data() + out_start_, chunk);
    if (sent > 0) {
      out_start_ += static_cast<size_t>(sent);
      continue;
    }
    // A would-block leaves the rest in out_ for OnSend. Any other failure dooms the client.
    if (last_error().code() == platform::ErrorCode::kWouldBlock) break;  // OnSend resumes
    Doom("");  // the peer is gone; nothing to report
    return false;
  }
  if (out_start_ == out_.size()) {
    out_.clear();
    out_start_ = 0;
  } else if (out_start_ > out_.size() / 2) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_start_));
    out_start_ = 0;
  }
  return !doomed_;
}

void CClientSocket::Doom(const std::string& why) {
  if (doomed_) return;
  doomed_ = true;
  if (!why.empty()) logs::WriteErrorLogEntry(why);
  Close();
  out_.clear();
  out_start_ = 0;
  received_.clear();
  owner_->ScheduleReap();
}

void CClientSocket::OnReceive(int) {
  std::vector<uint8_t> block(kReceiveBufferSize);
  int n = Receive(block.data(), static_cast<int>(block.size()));
  if (n <= 0) return;  // nothing, or a failure the close event will report
  block.resize(static_cast<size_t>(n));
  received_.push_back(std::move(block));
  // Every block waits here until the session takes it; a hand-off that
  // cannot be posted is made good by the next one, which takes all.
  platform::PostThreadMessage(server_thread_, data_message_, kDataReceived,
                              static_cast<platform::LParam>(handle()));
}

void CClientSocket::OnSend(int) {
  if (!Flush()) return;
}

void CClientSocket::OnClose(int) { Doom(""); }

}  // namespace tqx::server
