/*
 * Tests WriteDiagnosticLine with a real peer process. A plain write takes and releases the
 * machine-wide mutex with no alert. A mutex held by a live peer, left by a killed peer or never
 * opened makes the writer show the blocked box and still write its line. A fresh handle on another
 * thread then tells whether the mutex is free.
 */
#include "server/logs/diagnostic_log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx::logs {
namespace {

using platform::NamedMutex;
using platform::WaitResult;
using tqx::testing::ChildProcess;
using tqx::testing::ReadFile;

// A peer process that takes a named mutex and keeps it until it is killed.
std::string Helper() { return tqx::testing::BuildDir() + "/tests/platform_helper"; }

// The record the test environment keeps for the box, tab-separated: kind, caption and text.
const std::string kBlockedBox = "box\tError\tFeed control mutex bloked!";

class DiagnosticLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenDiagnosticMutex(&mutex_).ok()); }

  // Whether a fresh handle on another thread can take the mutex at once.
  static bool FreeForOthers() {
    // Stays kFailed, so the mutex reports as taken, when the other thread cannot even open it.
    WaitResult result = WaitResult::kFailed;
    std::thread other([&] {
      NamedMutex handle;
      if (!handle.Open(kDiagnosticMutexName).ok()) return;
      result = handle.Wait(0);
      if (result == WaitResult::kAcquired) (void)handle.Release();
    });
    other.join();
    return result == WaitResult::kAcquired;
  }

  bool HasLine(const std::string& text) {
    // The stamp ends in a blank and the line in CR LF, so this matches the whole text of one line.
    return ReadFile("diag.log").find(" " + text + "\r\n") != std::string::npos;
  }

  tqx::testing::TestEnvironment env_;
  NamedMutex mutex_;
};

TEST_F(DiagnosticLogTest, WritesUnderTheMutexAndReleasesIt) {
  WriteDiagnosticLine(mutex_, "diag.log", "first");
  WriteDiagnosticLine(mutex_, "diag.log", "second");
  EXPECT_TRUE(HasLine("first"));
  EXPECT_TRUE(HasLine("second"));
  EXPECT_TRUE(env_.AlertLines().empty());
  EXPECT_TRUE(FreeForOthers());
}

TEST_F(DiagnosticLogTest, MutexHeldByAPeerShowsTheBoxAndWritesAnyway) {
  ChildProcess peer;
  ASSERT_TRUE(peer.Start({Helper(), "lock-and-hang", std::string(kDiagnosticMutexName)}));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  ASSERT_EQ(line, "locked");

  // A short time-out keeps the test from waiting the default 50 seconds on the peer.
  WriteDiagnosticLine(mutex_, "diag.log", "late", /*timeout_ms=*/50);
  EXPECT_TRUE(HasLine("late"));
  EXPECT_EQ(env_.AlertLines(), std::vector<std::string>{kBlockedBox});
  // After a time-out the writer owned nothing, so it released nothing.
  EXPECT_FALSE(FreeForOthers());  // still the peer's
}

TEST_F(DiagnosticLogTest, MutexOfADeadPeerShowsTheBoxWritesAndIsHandedOn) {
  ChildProcess peer;
  ASSERT_TRUE(peer.Start({Helper(), "lock-and-hang", std::string(kDiagnosticMutexName)}));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  ASSERT_EQ(line, "locked");
  peer.Kill(SIGKILL);
  peer.Wait();

  WriteDiagnosticLine(mutex_, "diag.log", "after a crash");
  EXPECT_TRUE(HasLine("after a crash"));
  // The killed holder leaves the mutex abandoned. The box still shows because only a plain
  // acquisition avoids it, but the writer now owns the mutex and releases it.
  EXPECT_EQ(env_.AlertLines(), std::vector<std::string>{kBlockedBox});
  EXPECT_TRUE(FreeForOthers());
}

TEST_F(DiagnosticLogTest, UnopenedMutexShowsTheBoxAndWritesAnyway) {
  NamedMutex closed;
  WriteDiagnosticLine(closed, "diag.log", "no mutex");
  EXPECT_TRUE(HasLine("no mutex"));
  EXPECT_EQ(env_.AlertLines(), std::vector<std::string>{kBlockedBox});
}

}  // namespace
}  // namespace tqx::logs
