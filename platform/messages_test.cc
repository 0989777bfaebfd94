/*
 * Exercises message registration by name and PostThreadMessage between threads and processes,
 * using a helper program started as a child that either posts to us or runs a loop of its own.
 * Children learn the target thread id from their command line, or report it as the first line they
 * print. Delivery is checked through handlers set on a MessageLoop. Refusals are checked through
 * the ErrorCode a post returns: kNoQueue when the thread has no loop, and kWouldBlock when its
 * queue is full.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx::platform {
namespace {

using testing::ChildProcess;

// The helper lives under the build folder, and its first argument picks its mode ("post" or
// "loop").
std::string Helper() { return testing::BuildDir() + "/tests/platform_helper"; }

// The fixture's TestEnvironment is built before each test body and torn down after it.
class MessagesTest : public ::testing::Test {
 protected:
  testing::TestEnvironment env_;
};

TEST_F(MessagesTest, SameNameSameIdAcrossProcesses) {
  MessageId a = RegisterMessage("MAINTOCLIENTMESSAGE");
  MessageId b = RegisterMessage("CLIENTDATASOCKTOSOCKTHREAD");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_LE(b, kLastRegisteredMessage);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, RegisterMessage("MAINTOCLIENTMESSAGE"));
  // Empty names and names holding a newline are refused with id 0.
  EXPECT_EQ(0u, RegisterMessage(""));
  EXPECT_EQ(0u, RegisterMessage("two\nlines"));

  // Another process of the namespace, registering in the other order, and a
  // message posted by name from it arrives under our id.
  MessageLoop loop;
  ASSERT_TRUE(loop.status().ok());
  std::vector<WParam> got;
  // Each delivery's WParam is recorded so that both the count and the order can be checked.
  loop.SetHandler(b, [&](WParam w, LParam) { got.push_back(w); });
  ChildProcess child;
  // The arguments are the mode, our thread id as decimal text, the message name and a count of 3,
  // and the expectation below takes the child's WParams to be 0, 1 and 2.
  ASSERT_TRUE(child.Start({Helper(), "post", std::to_string(CurrentThreadId()),
                           "CLIENTDATASOCKTOSOCKTHREAD", "3"}));
  EXPECT_TRUE(testing::WaitFor([&] {
    // RunOnce pumps for a bounded slice, so WaitFor can recheck the count between slices instead
    // of blocking in Run.
    loop.RunOnce(10);
    return got.size() == 3;
  }));
  EXPECT_EQ((std::vector<WParam>{0, 1, 2}), got);
  EXPECT_EQ(0, child.Wait());
}

TEST_F(MessagesTest, PostFailsBeforeQueueSucceedsWhileItLivesFailsAfter) {
  MessageId msg = RegisterMessage("M");
  // Zero means the consumer has not published its id yet, and the main thread spins until it
  // changes.
  std::atomic<ThreadId> id{0};
  std::atomic<int> stage{0};
  std::atomic<int> received{0};
  std::thread consumer([&] {
    id = CurrentThreadId();
    while (stage < 1) std::this_thread::yield();
    {
      MessageLoop loop;
      loop.SetHandler(msg, [&](WParam w, LParam l) {
        EXPECT_EQ(7u, w);
        EXPECT_EQ(-5, l);
        received++;
        // Quit ends Run after the first message, so the loop and its queue are destroyed before
        // stage becomes 3.
        loop.Quit(0);
      });
      // This is set only after SetHandler, so the post made at stage 2 always finds a handler.
      stage = 2;
      loop.Run();
    }
    stage = 3;
  });
  while (id == 0) std::this_thread::yield();
  // Stage is still 0 here, so the consumer has no loop yet.
  EXPECT_EQ(ErrorCode::kNoQueue, PostThreadMessage(id, msg, 7, -5).code());
  stage = 1;
  while (stage < 2) std::this_thread::yield();
  EXPECT_TRUE(PostThreadMessage(id, msg, 7, -5).ok());
  consumer.join();
  EXPECT_EQ(1, received);
  // After the join the loop is gone, and the same id fails just as it did before the loop existed.
  EXPECT_EQ(ErrorCode::kNoQueue, PostThreadMessage(id, msg, 7, -5).code());
  EXPECT_EQ(ErrorCode::kNoQueue, PostThreadMessage(0x7FFFFFF0u, msg, 0, 0).code());
}

TEST_F(MessagesTest, OnePostersMessagesArriveInOrderAcrossProcesses) {
  // A child runs the loop; we post from here with a queue that fills up.
  ChildProcess child;
  ASSERT_TRUE(child.Start({Helper(), "loop", "ORDER"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  // The child prints its loop thread's id as its first line.
  ThreadId target = static_cast<ThreadId>(std::stoul(line));
  MessageId msg = RegisterMessage("ORDER");
  const int kCount = 20000;  // more than a queue holds at once
  // Post from a thread of our own while we read: the child's output pipe is
  // smaller than what it prints.
  std::thread poster([&] {
    for (int i = 0; i < kCount; ++i) {
      Status s;
      // kWouldBlock means the queue is full: the poster sleeps 1 ms and retries the same i, so no
      // value is skipped or reordered. i % 90 stays below 99; for example, i = 185 posts 5.
      while ((s = PostThreadMessage(target, msg, static_cast<WParam>(i % 90), 0)).code() ==
             ErrorCode::kWouldBlock) {
        SleepMs(1);
      }
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
    // The value 99 never occurs among the i % 90 values, so it marks the end, and the child exits
    // after it with status 0.
    ASSERT_TRUE(PostThreadMessage(target, msg, 99, 0).ok());
  });
  for (int i = 0; i < kCount; ++i) {
    // A closed pipe stops the reading so the test does not hang, and the ReadLine assertion below
    // then fails.
    if (!child.ReadLine(&line)) break;
    ASSERT_EQ("msg " + std::to_string(i % 90), line);
  }
  poster.join();
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("msg 99", line);
  EXPECT_EQ(0, child.Wait());
  // The loop has ended with its process: posts fail at once.
  EXPECT_EQ(ErrorCode::kNoQueue, PostThreadMessage(target, msg, 1, 0).code());
}

TEST_F(MessagesTest, FullQueueRefusesAPost) {
  // Nothing drains the queue while the loop is not run, so posts to this thread pile up until the
  // queue is full.
  MessageLoop loop;  // never run
  MessageId msg = RegisterMessage("FULL");
  Status s;
  int posted = 0;
  while ((s = PostThreadMessage(CurrentThreadId(), msg, 0, 0)).ok()) ++posted;
  EXPECT_EQ(ErrorCode::kWouldBlock, s.code());
  EXPECT_GT(posted, 1000);
  int handled = 0;
  loop.SetHandler(msg, [&](WParam, LParam) { ++handled; });
  // A handler set after the posts still receives them, and one RunOnce(0) delivers every queued
  // message.
  loop.RunOnce(0);
  EXPECT_EQ(posted, handled);
  EXPECT_TRUE(PostThreadMessage(CurrentThreadId(), msg, 0, 0).ok());
}

TEST_F(MessagesTest, DeadConsumerProcessRefusesPosts) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({Helper(), "loop", "DEAD"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ThreadId target = static_cast<ThreadId>(std::stoul(line));
  MessageId msg = RegisterMessage("DEAD");
  ASSERT_TRUE(PostThreadMessage(target, msg, 1, 0).ok());
  // This second line is the child reporting the message, which shows its loop took it before the
  // kill.
  ASSERT_TRUE(child.ReadLine(&line));
  // SIGKILL gives the child no chance to tear its loop down, and the queue must still become
  // unreachable.
  child.Kill(SIGKILL);
  child.Wait();
  EXPECT_EQ(ErrorCode::kNoQueue, PostThreadMessage(target, msg, 1, 0).code());
}

}  // namespace
}  // namespace tqx::platform
