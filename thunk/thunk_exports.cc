// StartServer, SendTick and StopServer: the thunk as the host sees it.
//
// The module state below is process-wide and touched only by these calls and
// by the thunk's unload; the host calls them one at a time. Every export
// catches everything: nothing may unwind into the host.
#include <cstring>
#include <string>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/named_object.h"
#include "platform/thread.h"
#include "server/module/start_export.h"
#include "thunk/feed_channel_writer.h"
#include "tqxthnk.h"

namespace tqx::thunk {
namespace {

constexpr char kFeedEventName[] = "TOLMAR__EVENT";

// A notification that cannot be posted is tried again every 2 ms, at most this
// many times (about 6 s), and never once its thread has ended.
constexpr int kPostRetries = 3000;
constexpr uint32_t kPostRetryMs = 2;
// Pauses of the stop, giving the server thread time to close its side.
constexpr uint32_t kStopSettleMs = 50;
constexpr uint32_t kStopUnloadMs = 100;
// How long StopServer waits for the server thread to end before it unloads
// the module; running code is never unloaded.
constexpr uint32_t kThreadEndWaitMs = 5000;

struct ThunkState {
  platform::NamedEvent event;  // held while this thunk runs a feed
  bool started = false;
  platform::ModuleHandle server_module = nullptr;
  server::StartRoutine start_routine = nullptr;
  platform::ThreadId server_thread = 0;
  platform::MessageId notification = platform::RegisterMessage(feed::kNotificationMessageName);
  std::string module_file;
  CFeedChannelWriter writer;

  ~ThunkState();
};

ThunkState g_state;

void Store(int32_t* error_code, int32_t code) {
  if (error_code != nullptr) *error_code = code;
}

void ReleaseEvent() { g_state.event.Close(); }

// Posts a notification to the server thread with bounded retries. Gives up
// early once the thread has ended: no queue will ever appear again.
bool PostNotification(uint32_t code, platform::LParam lparam) {
  for (int attempt = 0;; ++attempt) {
    if (platform::PostThreadMessage(g_state.server_thread, g_state.notification, code, lparam)
            .ok()) {
      return true;
    }
    if (attempt >= kPostRetries || !platform::IsThreadRunning(g_state.server_thread)) return false;
    platform::SleepMs(kPostRetryMs);
  }
}

// Unloads the server module once its thread has ended; leaves it loaded (and
// says so) when the thread still runs.
bool UnloadServerModule() {
  if (g_state.server_module == nullptr) return true;
  if (g_state.server_thread != 0 &&
      !platform::WaitForThreadEnd(g_state.server_thread, kThreadEndWaitMs)) {
    return false;
  }
  platform::UnloadModule(g_state.server_module);
  g_state.server_module = nullptr;
  g_state.start_routine = nullptr;
  return true;
}

uint32_t StartServerImpl(void* host_window, int32_t* error_code) {
  // Claim the marker that a feed runs on this machine.
  if (g_state.event.is_open()) {
    Store(error_code, TQX_FEED_ALREADY_RUNNING);
    return 0;
  }
  {
    platform::NamedEvent other;
    if (other.Open(kFeedEventName).ok()) {
      other.Close();
      Store(error_code, host_window == nullptr ? TQX_FEED_ALREADY_RUNNING
                                               : TQX_FEED_OTHER_FEED_RUNNING);
      return 0;
    }
  }
  bool existed = false;
  if (!g_state.event.Create(kFeedEventName, &existed).ok()) {
    Store(error_code, TQX_FEED_START_FAILED);
    return 0;
  }
  if (existed) {  // another feed claimed it a moment ago
    ReleaseEvent();
    Store(error_code, host_window == nullptr ? TQX_FEED_ALREADY_RUNNING
                                             : TQX_FEED_OTHER_FEED_RUNNING);
    return 0;
  }

  g_state.module_file = platform::LibraryFileName(server::kServerModuleBaseName);
  if (g_state.started) {
    Store(error_code, TQX_FEED_ALREADY_RUNNING);
    return 0;
  }

  auto fail = [&](int32_t code) {
    ReleaseEvent();
    Store(error_code, code);
    return 0u;
  };
  // A module loaded already (left by an earlier start that failed, or loaded
  // by somebody else) is used as it is: this thunk takes a reference of its
  // own and resolves the start routine if it never did.
  if (g_state.server_module == nullptr) {
    g_state.server_module = platform::LoadModule(g_state.module_file);
    if (g_state.server_module == nullptr) return fail(TQX_FEED_MODULE_NOT_LOADED);
  }
  if (g_state.start_routine == nullptr) {
    g_state.start_routine = reinterpret_cast<server::StartRoutine>(
        platform::FindExport(g_state.server_module, server::kStartExportSymbol));
    if (g_state.start_routine == nullptr) return fail(TQX_FEED_NO_START_EXPORT);
  }
  // The channel must exist before the server thread opens it. A start that
  // failed later keeps its channel open; one that never got here opens it.
  if (!g_state.writer.is_open() && g_state.writer.Open(feed::kTickChannelName, 1) == 0) {
    return fail(TQX_FEED_CHANNEL_FAILED);
  }
  g_state.server_thread = g_state.start_routine(static_cast<HWND>(host_window));
  if (g_state.server_thread == 0) return fail(TQX_FEED_START_FAILED);

  if (!PostNotification(feed::kCodeFeedStarted, reinterpret_cast<platform::LParam>(host_window))) {
    return fail(TQX_FEED_SERVER_NOT_RESPONDING);
  }
  g_state.started = true;
  return g_state.server_thread;
}

int32_t SendTickImpl(const char* symbol, int32_t trade_price, int32_t open_price,
                     int32_t high_price, int32_t low_price, int32_t price_base,
                     int32_t trade_volume, int32_t total_volume, int32_t field_mask,
                     int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                     int32_t second, int32_t* error_code) {
  if (!g_state.started) {
    Store(error_code, TQX_FEED_NOT_STARTED);
    return 0;
  }
  // At most 1001 characters; strnlen never reads past the terminator.
  if (symbol == nullptr || ::strnlen(symbol, feed::kMaxTickSymbolLength + 1) >
                               feed::kMaxTickSymbolLength) {
    Store(error_code, TQX_FEED_BAD_SYMBOL);
    return 0;
  }
  feed::CDwordTick tick;
  tick.symbol = symbol;
  tick.tradePrice = trade_price;
  tick.openPrice = open_price;
  tick.highPrice = high_price;
  tick.lowPrice = low_price;
  tick.priceBase = price_base;
  tick.tradeVolume = trade_volume;
  tick.totalVolume = total_volume;
  tick.fieldMask = field_mask;
  tick.year = year;
  tick.month = month;
  tick.day = day;
  tick.hour = hour;
  tick.minute = minute;
  tick.second = second;
  if (field_mask == 0) return 1;  // a tick that carries nothing is dropped

  if (g_state.writer.Write(tick) != 0) {
    if (!PostNotification(feed::kCodeDwordTicks, 0)) {
      Store(error_code, TQX_FEED_SERVER_NOT_RESPONDING);
      return 0;
    }
    return 1;
  }
  // Once more at once. A record that gets in is notified like any other:
  // left to the next tick's notification, the last ticks of a burst would
  // wait in the channel until the instrument trades again.
  if (g_state.writer.Write(tick) != 0) {
    if (!PostNotification(feed::kCodeDwordTicks, 0)) {
      Store(error_code, TQX_FEED_SERVER_NOT_RESPONDING);
      return 0;
    }
    return 1;
  }
  Store(error_code, TQX_FEED_WRITE_FAILED);
  return 0;
}

int32_t StopServerImpl(int32_t* error_code) {
  ReleaseEvent();
  if (!g_state.started) {
    // Clean up after a start that failed half-way.
    if (g_state.server_module != nullptr &&
        platform::FindLoadedModule(g_state.module_file) != nullptr) {
      if (g_state.server_thread != 0 && platform::IsThreadRunning(g_state.server_thread)) {
        PostNotification(feed::kCodeStop, 0);
      }
      UnloadServerModule();
    }
    Store(error_code, TQX_FEED_NOT_STARTED);
    return 0;
  }
  bool failed = false;
  Store(error_code, 0);
  if (!PostNotification(feed::kCodeStop, 0)) {
    Store(error_code, TQX_FEED_STOP_NOT_POSTED);
    failed = true;
  }
  platform::SleepMs(kStopSettleMs);
  g_state.writer.Close();
  platform::SleepMs(kStopUnloadMs);
  if (!UnloadServerModule()) {
    if (!failed) Store(error_code, TQX_FEED_SERVER_NOT_RESPONDING);
    failed = true;
  }
  g_state.started = false;
  return failed ? 0 : 1;
}

ThunkState::~ThunkState() {
  // The thunk is being unloaded. A stopped (or never started) feed is cleaned
  // up; a running one is left to run, its module still loaded.
  if (!started) {
    int32_t ignored = 0;
    try {
      StopServerImpl(&ignored);
    } catch (...) {
    }
  }
}

}  // namespace
}  // namespace tqx::thunk

extern "C" {

TQX_THUNK_API uint32_t StartServer(void* hostWindow, int32_t* errorCode) {
  try {
    return tqx::thunk::StartServerImpl(hostWindow, errorCode);
  } catch (...) {
    tqx::thunk::ReleaseEvent();
    tqx::thunk::Store(errorCode, TQX_FEED_START_FAILED);
    return 0;
  }
}

TQX_THUNK_API int32_t SendTick(const char* symbol, int32_t tradePrice, int32_t openPrice,
                               int32_t highPrice, int32_t lowPrice, int32_t priceBase,
                               int32_t tradeVolume, int32_t totalVolume, int32_t fieldMask,
                               int32_t year, int32_t month, int32_t day, int32_t hour,
                               int32_t minute, int32_t second, int32_t* errorCode) {
  try {
    return tqx::thunk::SendTickImpl(symbol, tradePrice, openPrice, highPrice, lowPrice, priceBase,
                                    tradeVolume, totalVolume, fieldMask, year, month, day, hour,
                                    minute, second, errorCode);
  } catch (...) {
    tqx::thunk::Store(errorCode, TQX_FEED_WRITE_FAILED);
    return 0;
  }
}

TQX_THUNK_API int32_t StopServer(int32_t* errorCode) {
  try {
    return tqx::thunk::StopServerImpl(errorCode);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
