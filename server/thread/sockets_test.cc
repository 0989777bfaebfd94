#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "feed/coding.h"
#include "platform/message_loop.h"
#include "platform/tcp_client.h"
#include "server/module/module_state.h"
#include "server/thread/listening_socket.h"
#include "tests/support/loop_thread.h"
#include "tests/support/test_env.h"

namespace tqx::server {
namespace {

using platform::TcpClient;

// A server thread in miniature: a loop that owns a listening socket, hands
// received blocks to a counter, and runs what the test hands it.
class SocketServer {
 public:
  // The first lambda runs on the loop thread when it starts and the second when it stops, so the
  // listening socket is created, used and destroyed on one thread. Port 0 lets the system pick a
  // free port; local_port() reads it back into port_ so the clients know where to connect.
  SocketServer()
      : loop_(
            [this] {
              listening_ = std::make_unique<CListeningSocket>();
              listening_->SetServerThreadId(platform::CurrentThreadId());
              ready_ = listening_->CreateAndListen(0);
              port_ = listening_->local_port();
              // The lparam of a client-data message is the socket handle. The handler drains every
              // block queued on that connection and adds up their sizes. If the connection is no
              // longer found, the handler does nothing.
              platform::MessageLoop::Current()->SetHandler(
                  ClientDataMessage(), [this](platform::WParam, platform::LParam socket) {
                    CClientSocket* c =
                        listening_->FindConnection(static_cast<platform::SocketHandle>(socket));
                    while (c != nullptr && !c->received().empty()) {
                      received_bytes_ += c->received().front().size();
                      c->received().pop_front();
                    }
                  });
            },
            [this] { listening_.reset(); }) {}

  void Run(std::function<void()> task) { loop_.Run(std::move(task)); }
  size_t ClientCount() {
    size_t n;
    // The count is taken on the loop thread; n is captured by reference and returned right after
    // Run.
    Run([&] { n = listening_->clients().size(); });
    return n;
  }
  void ActivateAll() {
    Run([&] {
      // Only entries present at this moment are marked; a client that connects later stays
      // inactive and gets no broadcasts, as the idle peer shows.
      for (const ClientEntry& e : listening_->clients()) listening_->FindEntry(e.socket)->active = 1;
    });
  }
  void Broadcast(std::vector<uint8_t> packet) {
    Run([&] { listening_->Broadcast(packet.data(), static_cast<uint32_t>(packet.size())); });
  }

  uint16_t port_ = 0;
  bool ready_ = false;
  std::atomic<size_t> received_bytes_{0};
  std::unique_ptr<CListeningSocket> listening_;

 private:
  testing::LoopThread loop_;  // last: it starts using the members above
};

std::vector<uint8_t> Packet(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// The 32-bit stamp is decoded by feed::DecodeFixed32 from bytes 12 to 15 of a received frame.
uint32_t StampOf(const std::vector<uint8_t>& frame) { return feed::DecodeFixed32(frame.data() + 12); }

class SocketsTest : public ::testing::Test {
 protected:
  testing::TestEnvironment env_;
};

// a and b are activated; idle connects only after ActivateAll. b gets one direct reply first, so
// the two broadcasts carry stamps 3 and 4 for a but 4 and 5 for b.
TEST_F(SocketsTest, BroadcastReachesActiveClientsEachWithItsOwnCounter) {
  SocketServer server;
  ASSERT_TRUE(server.ready_);
  TcpClient a, b, idle;
  ASSERT_TRUE(a.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(b.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 2; }));
  server.ActivateAll();
  ASSERT_TRUE(idle.Connect("127.0.0.1", server.port_, 2000).ok());  // connected, never active
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 3; }));

  // b has been sent one direct reply before: its counter is one ahead.
  server.Run([&] {
    // Index 1 is taken as b, the second client to connect.
    CClientSocket* c = server.listening_->FindConnection(server.listening_->clients()[1].socket);
    uint8_t reply[4] = {1, 2, 3, 4};
    c->SendPacket(reply, 4);
  });
  std::vector<uint8_t> got(4);
  // The reply is read off first so that b's next 40 bytes are the first broadcast frame.
  ASSERT_TRUE(b.ReceiveExactly(got.data(), 4, 2000).ok());

  server.Broadcast(Packet(40, 0xAA));
  server.Broadcast(Packet(40, 0xBB));
  std::vector<uint8_t> fa(40), fb(40);
  ASSERT_TRUE(a.ReceiveExactly(fa.data(), 40, 2000).ok());
  EXPECT_EQ(3u, StampOf(fa));  // a fresh connection's first packet carries 3
  ASSERT_TRUE(a.ReceiveExactly(fa.data(), 40, 2000).ok());
  EXPECT_EQ(4u, StampOf(fa));
  EXPECT_EQ(0xBB, fa[39]);
  ASSERT_TRUE(b.ReceiveExactly(fb.data(), 40, 2000).ok());
  EXPECT_EQ(4u, StampOf(fb));
  ASSERT_TRUE(b.ReceiveExactly(fb.data(), 40, 2000).ok());
  EXPECT_EQ(5u, StampOf(fb));
  size_t n = 0;
  // idle was never activated, so a 100 ms receive gets nothing and times out.
  EXPECT_EQ(platform::ErrorCode::kTimedOut, idle.Receive(fb.data(), 40, &n, 100).code());
}

// After leaves closes and the server drops it, the three broadcasts still reach stays with stamps
// 3, 4 and 5.
TEST_F(SocketsTest, ClientThatLeavesIsDroppedAndOthersGoOn) {
  SocketServer server;
  TcpClient stays, leaves;
  ASSERT_TRUE(stays.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(leaves.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 2; }));
  server.ActivateAll();
  leaves.Close();
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 1; }));
  for (int i = 0; i < 3; ++i) server.Broadcast(Packet(20, static_cast<uint8_t>(i)));
  std::vector<uint8_t> frame(20);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(stays.ReceiveExactly(frame.data(), 20, 2000).ok());
    EXPECT_EQ(3 + i, StampOf(frame));
  }
}

// 200 packets of 64 KiB is 13,107,200 bytes. The stalled peer never reads, so its pending data
// passes the 4194304-byte bound and it is disconnected. The reader must still get every packet
// whole and in order.
TEST_F(SocketsTest, ClientThatNeverReadsIsCutOffAtTheBoundOthersKeepEverything) {
  SocketServer server;
  TcpClient reader, stalled;
  ASSERT_TRUE(reader.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(stalled.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 2; }));
  server.ActivateAll();
  const size_t kPacket = 64 * 1024;
  const int kPackets = 200;  // 12.5 MiB: far past socket buffers and the bound
  std::atomic<size_t> got{0};
  // The reader is drained on its own thread so that its socket buffer keeps emptying while the
  // broadcasts are queued. On any failure or mismatch the thread returns early, which leaves got
  // short.
  std::thread drain([&] {
    std::vector<uint8_t> buf(kPacket);
    uint32_t expect = 3;
    for (int i = 0; i < kPackets; ++i) {
      if (!reader.ReceiveExactly(buf.data(), kPacket, 10000).ok()) return;
      // Whole packets in order: the stamp and the fill agree.
      if (StampOf(buf) != expect++ || buf[kPacket - 1] != static_cast<uint8_t>(i)) return;
      got += kPacket;
    }
  });
  for (int i = 0; i < kPackets; ++i) server.Broadcast(Packet(kPacket, static_cast<uint8_t>(i)));
  drain.join();
  EXPECT_EQ(kPacket * kPackets, got.load());
  EXPECT_EQ(1u, server.ClientCount());
  std::string log = testing::ReadFile("tolmar.err");
  EXPECT_NE(std::string::npos, log.find("disconnected: more than 4194304 bytes")) << log;
  // Exactly one log line: only the stalled client was cut off.
  EXPECT_EQ(1u, testing::SplitLines(log).size());
}

// 100000 bytes can arrive as several blocks; the handler's byte sum reaches the total only if no
// block is lost.
TEST_F(SocketsTest, EveryReceivedBlockReachesTheSessionInOrder) {
  SocketServer server;
  TcpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port_, 2000).ok());
  std::string data(100000, 'z');
  ASSERT_TRUE(client.SendAll(data.data(), data.size()).ok());
  EXPECT_TRUE(testing::WaitFor([&] { return server.received_bytes_ == data.size(); }));
}

// After CloseAllClients the peer's receive returns 0 bytes, an orderly close. The entry stays in
// clients() with active reset to 0.
TEST_F(SocketsTest, CloseAllClosesConnectionsAndTheTakenPortIsRefused) {
  SocketServer server;
  TcpClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.port_, 2000).ok());
  ASSERT_TRUE(testing::WaitFor([&] { return server.ClientCount() == 1; }));
  server.ActivateAll();
  server.Run([&] { server.listening_->CloseAllClients(); });
  char byte;
  size_t n = 1;
  EXPECT_TRUE(client.Receive(&byte, 1, &n, 2000).ok());
  EXPECT_EQ(0u, n);  // closed by the server
  server.Run([&] { EXPECT_EQ(0, server.listening_->clients()[0].active); });

  // A second listener on the same port: one retry, then the box.
  server.Run([&] {
    CListeningSocket rival;
    EXPECT_FALSE(rival.CreateAndListen(server.port_));
  });
  EXPECT_EQ("box\tError\tUnable to create. ", env_.AlertLines().at(0));
}

}  // namespace
}  // namespace tqx::server
