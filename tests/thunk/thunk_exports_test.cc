// The thunk's three exports, loaded with dlopen the way a host loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "feed/channel_format.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "platform/thread.h"
#include "tests/support/test_env.h"
#include "tqxthnk.h"

namespace tqx {
namespace {

// One loaded copy of the thunk with its three functions.
class Thunk {
 public:
  // RTLD_NOW resolves every symbol at load; if dlopen fails, the pointers stay null and loaded()
  // is false.
  explicit Thunk(const std::string& path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    start = reinterpret_cast<decltype(start)>(::dlsym(handle_, "StartServer"));
    send = reinterpret_cast<decltype(send)>(::dlsym(handle_, "SendTick"));
    stop = reinterpret_cast<decltype(stop)>(::dlsym(handle_, "StopServer"));
  }
  ~Thunk() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  bool loaded() const { return start != nullptr && send != nullptr && stop != nullptr; }
  // Every tick sends the same fixed values; only the symbol, the field mask and the code pointer
  // vary.
  int32_t Tick(const char* symbol, int32_t mask, int32_t* code) {
    return send(symbol, 1250, 1200, 1300, 1100, 100, 10, 1000, mask, 2001, 5, 9, 14, 3, 22, code);
  }

  decltype(&StartServer) start = nullptr;
  decltype(&SendTick) send = nullptr;
  decltype(&StopServer) stop = nullptr;

 private:
  void* handle_ = nullptr;
};

bool ServerModuleLoaded() {
  // RTLD_NOLOAD returns a handle only if the library is already loaded and never loads it; dlclose
  // drops the reference that handle added.
  void* h = ::dlopen("libtqxclnt.so", RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) ::dlclose(h);
  return h != nullptr;
}

void* const kWindow = reinterpret_cast<void*>(0x1234);

class ThunkExportsTest : public ::testing::Test {
 protected:
  // env_ is declared before thunk_, so the namespace and folder exist before the thunk loads and
  // outlive its unload.
  testing::TestEnvironment env_;
  Thunk thunk_{testing::LibPath("libtqxthnk.so")};
};

TEST_F(ThunkExportsTest, StartSendStopAndStartAgain) {
  ASSERT_TRUE(thunk_.loaded());
  int32_t code = -1;
  // Before StartServer a tick returns 0 and sets the code.
  EXPECT_EQ(0, thunk_.Tick("ABC", 0x40, &code));
  EXPECT_EQ(TQX_FEED_NOT_STARTED, code);

  // StartServer returns the server thread's id, or 0 with the reason in code.
  uint32_t first = thunk_.start(kWindow, &code);
  ASSERT_NE(0u, first) << "code " << code;
  EXPECT_TRUE(platform::IsThreadRunning(first));
  EXPECT_TRUE(ServerModuleLoaded());
  code = -1;
  EXPECT_EQ(1, thunk_.Tick("ABC", 0x40, &code));
  EXPECT_EQ(-1, code);  // success leaves the code alone

  // A second start while running fails and leaves the first server thread alive.
  EXPECT_EQ(0u, thunk_.start(kWindow, &code));  // already running
  EXPECT_EQ(TQX_FEED_ALREADY_RUNNING, code);
  EXPECT_TRUE(platform::IsThreadRunning(first));

  EXPECT_EQ(1, thunk_.stop(&code));
  EXPECT_EQ(0, code);
  EXPECT_FALSE(platform::IsThreadRunning(first));
  // After stop, the server thread has ended and the module is gone, and ticks and stops report not
  // started.
  EXPECT_FALSE(ServerModuleLoaded());  // really unloaded, never while it runs
  EXPECT_EQ(0, thunk_.Tick("ABC", 0x40, &code));
  EXPECT_EQ(TQX_FEED_NOT_STARTED, code);
  EXPECT_EQ(0, thunk_.stop(&code));
  EXPECT_EQ(TQX_FEED_NOT_STARTED, code);

  // A null first argument is accepted too, and a restart gets a new thread.
  uint32_t second = thunk_.start(nullptr, &code);
  ASSERT_NE(0u, second) << "code " << code;
  EXPECT_NE(first, second);
  EXPECT_EQ(1, thunk_.Tick("ABC", 0x40, &code));
  EXPECT_EQ(1, thunk_.stop(&code));
}

TEST_F(ThunkExportsTest, SymbolLengthMaskAndNullPointers) {
  int32_t code = 0;
  ASSERT_NE(0u, thunk_.start(kWindow, &code));
  std::string longest(1001, 'S');
  // 1001 characters is the longest symbol accepted; one more is rejected.
  EXPECT_EQ(1, thunk_.Tick(longest.c_str(), 0x40, &code));
  std::string too_long(1002, 'S');
  EXPECT_EQ(0, thunk_.Tick(too_long.c_str(), 0x40, &code));
  EXPECT_EQ(TQX_FEED_BAD_SYMBOL, code);
  code = -1;
  EXPECT_EQ(1, thunk_.Tick("", 0x40, &code));  // an empty symbol is a symbol
  EXPECT_EQ(0, thunk_.Tick(nullptr, 0x40, &code));
  EXPECT_EQ(TQX_FEED_BAD_SYMBOL, code);
  // A null code pointer only loses the reason; the return value still tells the result.
  EXPECT_EQ(0, thunk_.Tick(nullptr, 0x40, nullptr));  // no code, no crash
  EXPECT_EQ(1, thunk_.Tick("ABC", 0x40, nullptr));

  // A tick that carries nothing is accepted and never written: with the
  // channel's mutex held here, a write would wait 5 s and beep.
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Open(feed::ChannelMutexName(feed::kTickChannelName)).ok());
  // The test holds the tick channel's mutex itself, so any write by the thunk would block.
  ASSERT_EQ(platform::WaitResult::kAcquired, mutex.Wait(5000));
  code = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(1, thunk_.Tick("ABC", 0, &code));
  // A quick return with the code untouched and no alert lines shows a mask of 0 is never written.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(-1, code);
  mutex.Release();
  EXPECT_TRUE(env_.AlertLines().empty());
  EXPECT_EQ(1, thunk_.stop(nullptr));
}

TEST_F(ThunkExportsTest, AnotherRunningFeedKeepsItsPlace) {
  platform::NamedEvent other;  // what another feed holds while it runs
  bool existed;
  // With this named event present, start refuses without loading the server module; once it is
  // closed, start succeeds.
  ASSERT_TRUE(other.Create("TOLMAR__EVENT", &existed).ok());
  int32_t code = 0;
  EXPECT_EQ(0u, thunk_.start(kWindow, &code));
  EXPECT_EQ(TQX_FEED_OTHER_FEED_RUNNING, code);
  EXPECT_EQ(0u, thunk_.start(nullptr, &code));
  EXPECT_EQ(TQX_FEED_ALREADY_RUNNING, code);
  EXPECT_FALSE(ServerModuleLoaded());
  other.Close();
  EXPECT_NE(0u, thunk_.start(kWindow, &code));
  EXPECT_EQ(1, thunk_.stop(&code));
}

TEST_F(ThunkExportsTest, MissingServerModuleLeavesNoMarkerBehind) {
  // A copy of the thunk alone in a folder: nothing beside it to load.
  std::string lonely = env_.Path("lonely");
  std::filesystem::create_directory(lonely);
  // Only the thunk is copied, so this copy finds no server module beside it.
  std::filesystem::copy_file(testing::LibPath("libtqxthnk.so"), lonely + "/libtqxthnk.so");
  {
    Thunk alone(lonely + "/libtqxthnk.so");
    ASSERT_TRUE(alone.loaded());
    int32_t code = 0;
    EXPECT_EQ(0u, alone.start(kWindow, &code));
    EXPECT_EQ(TQX_FEED_MODULE_NOT_LOADED, code);
  }
  platform::NamedEvent marker;
  // After the lone copy unloads, no event of that name exists, so its failed start leaves nothing
  // that blocks the next start.
  EXPECT_EQ(platform::ErrorCode::kNotFound, marker.Open("TOLMAR__EVENT").code());
  int32_t code = 0;
  EXPECT_NE(0u, thunk_.start(kWindow, &code)) << code;
  EXPECT_EQ(1, thunk_.stop(&code));
}

TEST_F(ThunkExportsTest, EndedServerThreadIsReportedNotWaitedForEver) {
  int32_t code = 0;
  uint32_t server = thunk_.start(kWindow, &code);
  ASSERT_NE(0u, server);
  // Something outside the system ends the server thread at once.
  ASSERT_TRUE(platform::PostThreadMessage(server,
                                          platform::RegisterMessage(feed::kNotificationMessageName),
                                          feed::kCodeEndAtOnce, 0)
                  .ok());
  // The notification goes straight to the server thread, not through StopServer; the test waits
  // for that thread to end.
  ASSERT_TRUE(platform::WaitForThreadEnd(server, 5000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, thunk_.Tick("ABC", 0x40, &code));
  EXPECT_EQ(TQX_FEED_SERVER_NOT_RESPONDING, code);
  // A dead server thread is detected at once, not waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(0, thunk_.stop(&code));
  EXPECT_EQ(TQX_FEED_STOP_NOT_POSTED, code);
  // The stop message cannot be posted to the ended thread, yet the module is unloaded and start
  // works again.
  EXPECT_FALSE(ServerModuleLoaded());
  EXPECT_NE(0u, thunk_.start(kWindow, &code));  // and the feed can start again
  EXPECT_EQ(1, thunk_.stop(&code));
}

}  // namespace
}  // namespace tqx
