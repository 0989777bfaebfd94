/*
 * Checks the named objects across processes and threads. It covers shared content and exclusion
 * with a child, abandonment after an owner is killed, and objects vanishing with their last
 * holder. It also covers namespaces, name checks, mutex recursion and ownership, and view bounds.
 * Children run the helper in the mode given by their first argument and report progress as lines
 * read here.
 */
#include "platform/named_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx::platform {
namespace {

using testing::ChildProcess;

std::string Helper() { return testing::BuildDir() + "/tests/platform_helper"; }

class NamedObjectTest : public ::testing::Test {
 protected:
  testing::TestEnvironment env_;
};

TEST_F(NamedObjectTest, TwoProcessesShareMappingAndMutex) {
  NamedMapping map;
  NamedMutex mutex;
  bool existed = true;
  // existed starts true, so the expectation proves that Create wrote false.
  ASSERT_TRUE(map.Create("SHARED", 4096, &existed).ok());
  EXPECT_FALSE(existed);
  ASSERT_TRUE(mutex.Create("SHAREDMUTEX", &existed).ok());
  EXPECT_FALSE(existed);
  ASSERT_TRUE(map.MapView(4096).ok());
  EXPECT_EQ(0, map.view()[0]);  // fresh mappings are zero-filled
  std::memcpy(map.view(), "parent", 7);

  // The child waits on the mutex while we hold it, then sees our write.
  ASSERT_EQ(WaitResult::kAcquired, mutex.Wait(kInfinite));
  ChildProcess child;
  ASSERT_TRUE(child.Start({Helper(), "share", "SHARED"}));
  // Gives the child time to block on the mutex, and an empty string at offset 100 shows it wrote
  // nothing while we held the mutex.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_STREQ("", reinterpret_cast<const char*>(map.view() + 100));
  // Releasing lets the child take the mutex, read "parent" at offset 0 and write "child" at offset
  // 100.
  ASSERT_TRUE(mutex.Release().ok());

  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("read parent", line);
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("done", line);
  EXPECT_EQ(0, child.Wait());
  EXPECT_STREQ("child", reinterpret_cast<const char*>(map.view() + 100));
}

TEST_F(NamedObjectTest, MutexOfKilledOwnerIsAbandonedToNextWaiter) {
  NamedMutex mutex;
  bool existed;
  ASSERT_TRUE(mutex.Create("M", &existed).ok());
  ChildProcess child;
  ASSERT_TRUE(child.Start({Helper(), "lock-and-hang", "M"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("locked", line);
  // The child holds the mutex, so a 50 ms wait times out.
  EXPECT_EQ(WaitResult::kTimedOut, mutex.Wait(50));

  child.Kill(SIGKILL);
  child.Wait();
  // The killed owner's hold passes to this waiter as kAbandoned.
  EXPECT_EQ(WaitResult::kAbandoned, mutex.Wait(5000));
  // The waiter owns it now: it can take it again and release both times.
  EXPECT_EQ(WaitResult::kAcquired, mutex.Wait(0));
  EXPECT_TRUE(mutex.Release().ok());
  EXPECT_TRUE(mutex.Release().ok());
  EXPECT_FALSE(mutex.Release().ok());
}

TEST_F(NamedObjectTest, KilledCreatorLeavesNothingThatBlocksTheNext) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({Helper(), "create-and-hang", "CHAN"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("ready", line);
  {
    NamedMapping live;
    // The block scope closes this handle before the kill, so afterwards no holder remains.
    EXPECT_TRUE(live.Open("CHAN").ok());  // alive while its creator runs
  }
  child.Kill(SIGKILL);
  child.Wait();

  NamedMapping map;
  NamedMutex mutex;
  bool existed = true;
  EXPECT_EQ(ErrorCode::kNotFound, map.Open("CHAN").code());
  // Nothing holds the name any more, so Create makes a fresh, zero-filled object.
  ASSERT_TRUE(map.Create("CHAN", 4096, &existed).ok());
  EXPECT_FALSE(existed);
  ASSERT_TRUE(map.MapView(4096).ok());
  EXPECT_EQ(0, map.view()[0]);  // none of the dead creator's bytes
  ASSERT_TRUE(mutex.Create("CHANMUTEX", &existed).ok());
  EXPECT_FALSE(existed);
  // A zero timeout suffices because no one holds the new mutex.
  EXPECT_EQ(WaitResult::kAcquired, mutex.Wait(0));
}

TEST_F(NamedObjectTest, ObjectIsGoneWhenLastHolderCloses) {
  NamedMapping first, second;
  bool existed;
  ASSERT_TRUE(first.Create("X", 64, &existed).ok());
  // A second Create of the same name opens the existing object.
  ASSERT_TRUE(second.Create("X", 64, &existed).ok());
  EXPECT_TRUE(existed);
  first.Close();
  NamedMapping third;
  EXPECT_TRUE(third.Open("X").ok());  // the second still holds it
  second.Close();
  third.Close();
  // Both holders have closed, so the object is gone.
  EXPECT_EQ(ErrorCode::kNotFound, third.Open("X").code());

  NamedEvent event, again;
  ASSERT_TRUE(event.Create("EV", &existed).ok());
  EXPECT_FALSE(existed);
  EXPECT_TRUE(again.Open("EV").ok());
  again.Close();
  event.Close();
  EXPECT_EQ(ErrorCode::kNotFound, again.Open("EV").code());
}

TEST_F(NamedObjectTest, NamespacesKeepObjectsApart) {
  NamedEvent mine;
  bool existed;
  ASSERT_TRUE(mine.Create("EV", &existed).ok());
  std::string own = env_.name_space();
  ::setenv("TQX_NAMESPACE", (own + "-other").c_str(), 1);
  NamedEvent other;
  // The namespace is read at each open, so setenv takes effect at once, and resetting it below
  // lets the same handle open "EV".
  EXPECT_EQ(ErrorCode::kNotFound, other.Open("EV").code());
  ::setenv("TQX_NAMESPACE", own.c_str(), 1);
  EXPECT_TRUE(other.Open("EV").ok());
}

TEST_F(NamedObjectTest, NamesTheServiceCannotTakeFailPlainly) {
  // The rejected names are an empty one, one with a slash, one a character over the limit, and one
  // with a NUL kept by the length-3 string.
  const std::string cases[] = {"", "a/b", std::string(kMaxObjectNameLength + 1, 'n'),
                               std::string("a\0b", 3)};
  for (const std::string& name : cases) {
    NamedMapping map;
    NamedMutex mutex;
    NamedEvent event;
    bool existed;
    EXPECT_EQ(ErrorCode::kInvalidArgument, map.Create(name, 16, &existed).code()) << name.size();
    EXPECT_EQ(ErrorCode::kInvalidArgument, mutex.Create(name, &existed).code());
    EXPECT_EQ(ErrorCode::kInvalidArgument, event.Open(name).code());
    EXPECT_FALSE(map.is_open());
  }
  NamedEvent longest;
  bool existed;
  // A name of exactly kMaxObjectNameLength characters is accepted.
  EXPECT_TRUE(longest.Create(std::string(kMaxObjectNameLength, 'n'), &existed).ok());
  // Names are case-sensitive.
  NamedEvent upper;
  EXPECT_EQ(ErrorCode::kNotFound, upper.Open(std::string(kMaxObjectNameLength, 'N')).code());
}

TEST_F(NamedObjectTest, MutexIsRecursiveAndOnlyTheOwnerReleases) {
  NamedMutex mutex;
  bool existed;
  ASSERT_TRUE(mutex.Create("R", &existed).ok());
  ASSERT_EQ(WaitResult::kAcquired, mutex.Wait(kInfinite));
  ASSERT_EQ(WaitResult::kAcquired, mutex.Wait(kInfinite));

  std::thread other([] {
    NamedMutex handle;
    ASSERT_TRUE(handle.Open("R").ok());
    // This thread holds nothing while the main thread owns the mutex twice, so its release gets
    // kNotOwner.
    EXPECT_EQ(ErrorCode::kNotOwner, handle.Release().code());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitResult::kTimedOut, handle.Wait(100));
    // Allows 10 ms of slack below the 100 ms timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  });
  other.join();

  EXPECT_TRUE(mutex.Release().ok());
  EXPECT_TRUE(mutex.Release().ok());
  std::thread taker([] {
    NamedMutex handle;
    ASSERT_TRUE(handle.Open("R").ok());
    // After the owner's two releases the mutex is free, and another thread takes it.
    EXPECT_EQ(WaitResult::kAcquired, handle.Wait(1000));
    EXPECT_TRUE(handle.Release().ok());
  });
  taker.join();

  NamedMutex closed;
  // A handle never opened fails both to wait and to release.
  EXPECT_EQ(WaitResult::kFailed, closed.Wait(0));
  EXPECT_FALSE(closed.Release().ok());
}

TEST_F(NamedObjectTest, ViewCannotExceedTheMapping) {
  NamedMapping map;
  bool existed;
  EXPECT_EQ(ErrorCode::kNotOpen, map.MapView(16).code());
  // The size is not a power of two, and a view can still cover every byte.
  ASSERT_TRUE(map.Create("V", 65535, &existed).ok());
  EXPECT_EQ(ErrorCode::kInvalidArgument, map.MapView(65536).code());
  ASSERT_TRUE(map.MapView(65535).ok());
  map.view()[65534] = 7;  // the last byte is ours
  EXPECT_EQ(65535u, map.view_size());
}

}  // namespace
}  // namespace tqx::platform
