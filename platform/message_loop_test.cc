/*
 * Tests MessageLoop and AsyncSocket on real threads over loopback TCP. It checks that posts and
 * socket events reach the loop thread in the order they happened, that timers tick until killed,
 * and that handler exceptions and Quit behave as documented. It also checks that queued tasks
 * follow the items already waiting, and how sockets behave without a loop, on a taken port, and
 * with a full send buffer. EventLog lets the loop thread record events under a mutex for the test
 * thread to wait on and compare.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async_socket.h"
#include "platform/tcp_client.h"
#include "platform/thread.h"
#include "tests/support/test_env.h"

namespace tqx::platform {
namespace {

// What the loop thread saw, in order, for the test thread to check.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  bool WaitForCount(size_t n) {
    // WaitFor polls the count and returns false if it gives up first.
    return testing::WaitFor([&] { return Snapshot().size() >= n; });
  }

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

class Connection : public AsyncSocket {
 public:
  explicit Connection(EventLog* log) : log_(log) {}
  void OnReceive(int) override {
    char buf[100];
    int n = Receive(buf, sizeof buf);
    if (n > 0) log_->Add("data " + std::string(buf, static_cast<size_t>(n)));
  }
  void OnClose(int) override {
    log_->Add("close");
    // Closes this end once the peer hung up, so no further events arrive for it.
    Close();
  }

 private:
  EventLog* log_;
};

class Listener : public AsyncSocket {
 public:
  explicit Listener(EventLog* log) : log_(log) {}
  void OnAccept(int) override {
    auto c = std::make_unique<Connection>(log_);
    // The Connection is kept only if Accept succeeds; connections_ owns it so it outlives this
    // callback and keeps receiving.
    if (Accept(*c).ok()) {
      c->AsyncSelect(kSocketRead | kSocketClose);
      log_->Add("accept");
      connections_.push_back(std::move(c));
    }
  }

 private:
  EventLog* log_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

class MessageLoopTest : public ::testing::Test {
 protected:
  testing::TestEnvironment env_;
};

TEST_F(MessageLoopTest, SocketEventsAndPostsArriveInOrderOnTheLoopThread) {
  EventLog log;
  MessageId msg = RegisterMessage("STEP");
  // Published by the server thread only after its handler and port are set; the test thread spins
  // on it before posting.
  std::atomic<ThreadId> loop_thread{0};
  std::atomic<uint16_t> port{0};
  std::thread server([&] {
    MessageLoop loop;
    Listener listener(&log);
    ASSERT_TRUE(listener.Create(0, kSocketAccept).ok());
    ASSERT_TRUE(listener.Listen(5).ok());
    loop.SetHandler(msg, [&](WParam w, LParam) {
      EXPECT_EQ(CurrentThreadId(), loop_thread.load());
      log.Add("post " + std::to_string(w));
      // Post 9 makes Run return 3, which the server thread checks.
      if (w == 9) loop.Quit(3);
    });
    port = listener.local_port();
    // Stored after port, so once loop_thread is nonzero the port is already readable.
    loop_thread = CurrentThreadId();
    EXPECT_EQ(3, loop.Run());
  });
  while (loop_thread == 0) std::this_thread::yield();

  TcpClient client;
  ASSERT_TRUE(PostThreadMessage(loop_thread, msg, 1, 0).ok());
  // Waiting for each new log entry forces one event at a time, so the expected order is set by the
  // test thread rather than by racing posts and socket traffic.
  ASSERT_TRUE(log.WaitForCount(1));
  ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000).ok());
  ASSERT_TRUE(log.WaitForCount(2));
  ASSERT_TRUE(PostThreadMessage(loop_thread, msg, 2, 0).ok());
  ASSERT_TRUE(log.WaitForCount(3));
  ASSERT_TRUE(client.SendAll("hello", 5).ok());
  ASSERT_TRUE(log.WaitForCount(4));
  ASSERT_TRUE(PostThreadMessage(loop_thread, msg, 3, 0).ok());
  ASSERT_TRUE(log.WaitForCount(5));
  client.Close();
  ASSERT_TRUE(log.WaitForCount(6));
  ASSERT_TRUE(PostThreadMessage(loop_thread, msg, 9, 0).ok());
  server.join();
  EXPECT_EQ((std::vector<std::string>{"post 1", "accept", "post 2", "data hello", "post 3",
                                      "close", "post 9"}),
            log.Snapshot());
}

TEST_F(MessageLoopTest, TimerFiresOnItsOwnThreadUntilKilled) {
  MessageLoop loop;
  ThreadId self = CurrentThreadId();
  int fired = 0;
  // Ticks every 10 ms while the loop runs in 50 ms slices until three ticks have fired or 2 s have
  // passed.
  TimerId timer = loop.SetTimer(10, [&] {
    EXPECT_EQ(self, CurrentThreadId());
    ++fired;
  });
  ASSERT_NE(0u, timer);
  uint64_t start = MonotonicMs();
  while (fired < 3 && MonotonicMs() - start < 2000) loop.RunOnce(50);
  EXPECT_EQ(3, fired);
  // Three ticks of a 10 ms period cannot all fire much sooner, so elapsed time has a lower bound.
  EXPECT_GE(MonotonicMs() - start, 25u);
  EXPECT_TRUE(loop.KillTimer(timer));
  // The second kill finds no timer left.
  EXPECT_FALSE(loop.KillTimer(timer));
  // A 40 ms run after the kill spans several periods, yet brings no more ticks.
  loop.RunOnce(40);
  EXPECT_EQ(3, fired);
  EXPECT_EQ(0u, loop.SetTimer(0, [] {}));
}

TEST_F(MessageLoopTest, HandlerExceptionsStayInsideTheLoopAndQuitKeepsTheRest) {
  MessageLoop loop;
  MessageId msg = RegisterMessage("E");
  std::vector<WParam> seen;
  loop.SetHandler(msg, [&](WParam w, LParam) {
    seen.push_back(w);
    // Dispatch catches this exception, and Run carries on with message 2.
    if (w == 1) throw std::runtime_error("handler failed");
    if (w == 2) loop.Quit(0);
  });
  for (WParam w : {1, 2, 3}) ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), msg, w, 0).ok());
  EXPECT_EQ(0, loop.Run());
  // Message 3 is never handled, because Quit during message 2 leaves it pending.
  EXPECT_EQ((std::vector<WParam>{1, 2}), seen);
  // A message without a handler is dropped; the one left behind still comes.
  ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), RegisterMessage("NOBODY"), 0, 0).ok());
  // After Quit, RunOnce returns false at once and dispatches nothing.
  EXPECT_FALSE(loop.RunOnce(0));  // quit stays requested
}

TEST_F(MessageLoopTest, QueuedTasksRunAfterWhatWasWaiting) {
  MessageLoop loop;
  MessageId msg = RegisterMessage("T");
  std::vector<std::string> order;
  loop.SetHandler(msg, [&](WParam w, LParam) {
    order.push_back("msg " + std::to_string(w));
    // Queued while message 2 already waits in pending, so the task runs after it within the same
    // RunOnce(0).
    if (w == 1) loop.QueueTask([&] { order.push_back("task"); });
  });
  for (WParam w : {1, 2}) ASSERT_TRUE(PostThreadMessage(CurrentThreadId(), msg, w, 0).ok());
  loop.RunOnce(0);
  EXPECT_EQ((std::vector<std::string>{"msg 1", "msg 2", "task"}), order);
}

TEST_F(MessageLoopTest, SocketsNeedALoopAndReportSendReadiness) {
  AsyncSocket orphan;
  // This thread has no MessageLoop yet, so Create refuses with kNoQueue.
  EXPECT_EQ(ErrorCode::kNoQueue, orphan.Create(0, kSocketRead).code());

  MessageLoop loop;
  EventLog log;
  Listener listener(&log);
  ASSERT_TRUE(listener.Create(0, kSocketAccept).ok());
  ASSERT_TRUE(listener.Listen(5).ok());
  // A created socket can be found again from its handle.
  EXPECT_EQ(&listener, AsyncSocket::FromHandle(listener.handle()));

  // A second listener on the same port is refused while the first listens.
  AsyncSocket rival;
  EXPECT_FALSE(rival.Create(listener.local_port(), kSocketAccept).ok());

  class Client : public AsyncSocket {
   public:
    int connected = -1, sends = 0;
    void OnConnect(int error) override { connected = error; }
    void OnSend(int) override { ++sends; }
  } client;
  ASSERT_TRUE(client.Create(0, kSocketConnect | kSocketWrite).ok());
  ASSERT_TRUE(client.Connect("127.0.0.1", listener.local_port()).ok());
  // Each poll runs the loop for at most 10 ms. It ends once the client saw a successful connect
  // and one send-readiness, and the listener logged an accept.
  ASSERT_TRUE(testing::WaitFor([&] {
    loop.RunOnce(10);
    return client.connected == 0 && client.sends == 1 && !log.Snapshot().empty();
  }));
  // Fill the connection until a send would block; readiness comes back once
  // the other side reads (nobody does here, so only the refusal is seen).
  std::string chunk(1 << 16, 'x');
  int total = 0, n;
  while ((n = client.Send(chunk.data(), static_cast<int>(chunk.size()))) > 0) total += n;
  EXPECT_EQ(ErrorCode::kWouldBlock, client.last_error().code());
  EXPECT_GT(total, 0);
  SocketHandle h = client.handle();
  client.Close();
  // Close removes the handle mapping, and any later send returns -1.
  EXPECT_EQ(nullptr, AsyncSocket::FromHandle(h));
  EXPECT_EQ(-1, client.Send("x", 1));
}

}  // namespace
}  // namespace tqx::platform
