// The client session: what the server thread does with each block of bytes a
// client sent. It answers the host-window request, hello frames, status and
// option requests, and recognises charting clients by the name in their
// hello. It keeps no state of its own beyond the flags of the client's entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "feed/coding.h"
#include "server/logs/log_writer.h"
#include "server/protocol/packets.h"
#include "server/protocol/session_rules.h"
#include "server/thread/server_socket_thread.h"

namespace tqx::server {
namespace {

constexpr char kExternalRequest[] = "EXTERNALREQUEST";
constexpr size_t kExternalRequestLength = sizeof(kExternalRequest) - 1;
constexpr char kConnectedEntry[] = "Connected client - ";

// Received bytes, followed by zeros far enough that every fixed offset the
// scan looks at from any frame start reads defined bytes.
constexpr size_t kWorkPadding = 1024;

bool HasText(const uint8_t* at, const char* text, size_t length) {
  return std::memcmp(at, text, length) == 0;
}

}  // namespace

void CServerSocketThread::OnClientDataMessage(platform::WParam, platform::LParam lparam) {
  auto socket = static_cast<platform::SocketHandle>(lparam);
  CClientSocket* connection = listening_.FindConnection(socket);
  if (connection == nullptr) return;  // gone since
  // Every block the connection holds, oldest first: a hand-off that could not
  // be posted is made good here.
  while (connection != nullptr && !connection->received().empty()) {
    std::vector<uint8_t> block = std::move(connection->received().front());
    connection->received().pop_front();
    ProcessClientBlock(block.data(), static_cast<int>(block.size()), socket);
    connection = listening_.FindConnection(socket);
  }
}

void CServerSocketThread::ProcessClientBlock(const uint8_t* bytes, int length,
                                             platform::SocketHandle socket) {
  if (length <= 0) return;
  const size_t size = std::min<size_t>(static_cast<size_t>(length), CClientSocket::kReceiveBufferSize);
  std::vector<uint8_t> work(size + kWorkPadding, 0);
  std::memcpy(work.data(), bytes, size);
  CClientSocket* connection = listening_.FindConnection(socket);
  auto reply = [&](const uint8_t* data, size_t n) {
    if (connection != nullptr) connection->SendPacket(data, static_cast<uint32_t>(n));
  };

  if (size >= kExternalRequestLength && HasText(work.data(), kExternalRequest, kExternalRequestLength)) {
    uint8_t window[4];
    feed::EncodeFixed32(window, static_cast<uint32_t>(host_window_));
    reply(window, sizeof window);
    return;
  }

  size_t offset = 0;
  bool more = true;
  while (more && offset < size) {
    const uint8_t* frame = work.data() + offset;
    size_t next;
    if (HasText(frame, "DBC", 3)) {
      size_t declared = feed::DecodeFixed16(frame + protocol::kHelloLengthOffset);
      next = offset + declared;
      if (next == size) more = false;
      if (declared == 0) more = false;  // a frame that does not move the scan ends it
      if (!HasText(frame + 3, "QS", 2)) {
        offset = next;
        continue;
      }
      char version = static_cast<char>(frame[protocol::kHelloVersionDigitOffset]);
      if (version == protocol::kLongHelloVersionDigit) {
        reply(templates_.long_hello, protocol::kLongHelloSize);
      } else {
        // The client's own hello under our header. It goes back with the
        // length the client declared, but never with bytes it did not send:
        // past what arrived it stops (our 72-byte header always goes).
        size_t available = size - offset;
        size_t echo_length = std::min(declared, std::max(available, protocol::kHelloEchoSize));
        std::vector<uint8_t> echo(frame, frame + std::max(echo_length, protocol::kHelloEchoSize));
        std::memcpy(echo.data(), templates_.hello_echo, protocol::kHelloEchoSize);
        protocol::StampTime(echo.data() + protocol::kHelloEchoStampPlace);
        reply(echo.data(), echo_length);
      }
      // Named from this hello's own bytes, wherever it stands in the block.
      std::string name = protocol::ClientName(frame, size - offset);
      if (debug_ != 0) logs::AppendToFile(logs::kErrorLogName.data(), kConnectedEntry + name);
      if (ClientEntry* entry = listening_.FindEntry(socket)) {
        protocol::Recognition r = protocol::Recognize(name, version);
        if (r.set_kind) entry->kind = 1;
        if (r.set_active) entry->active = 1;
      }
    } else {
      size_t declared = frame[protocol::kFrameLengthOffset];
      next = offset + declared;
      if (next == size) more = false;
      if (declared == 0) more = false;
      const uint8_t* name = frame + protocol::kRequestNameOffset;
      if (HasText(name, "MESSA", 5)) {
        protocol::StampTime(templates_.status);
        reply(templates_.status, protocol::kStatusPacketSize);
      } else if (frame[0] == 0xCD && frame[1] == 0xAB && HasText(name, "TOLCO", 5)) {
        protocol::StampTime(templates_.option_list);
        reply(templates_.option_list, protocol::kOptionListSize);
        if (ClientEntry* entry = listening_.FindEntry(socket); entry != nullptr && entry->kind == 1) {
          entry->active = 1;
        }
      }
    }
    offset = next;
  }
}

}  // namespace tqx::server
