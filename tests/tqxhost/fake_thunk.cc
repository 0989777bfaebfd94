// A stand-in for the feed thunk that records every call, so the tests can see
// exactly which arguments tqxhost passed, and fails on request.
//
// FAKE_THUNK_LOG      file that receives one line per call: "start\t<window>",
//                     "tick\t<symbol>\t<fourteen numbers>" (tab-separated; a
//                     line break in the symbol written as \n), "stop"
// FAKE_THUNK_FAIL_TICK  the 1-based number of the SendTick call that fails
//                     with 64
// FAKE_THUNK_START_CODE a code that StartServer fails with
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tqxthnk.h"

namespace {

int g_ticks = 0;

void Log(const std::string& line) {
  const char* path = std::getenv("FAKE_THUNK_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

int EnvInt(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : 0;
}

}  // namespace

extern "C" {

TQX_THUNK_API uint32_t StartServer(void* hostWindow, int32_t* errorCode) {
  Log("start\t" + std::to_string(reinterpret_cast<uintptr_t>(hostWindow)));
  if (int code = EnvInt("FAKE_THUNK_START_CODE"); code != 0) {
    *errorCode = code;
    return 0;
  }
  return 4242;
}

TQX_THUNK_API int32_t SendTick(const char* symbol, int32_t tradePrice, int32_t openPrice,
                               int32_t highPrice, int32_t lowPrice, int32_t priceBase,
                               int32_t tradeVolume, int32_t totalVolume, int32_t fieldMask,
                               int32_t year, int32_t month, int32_t day, int32_t hour,
                               int32_t minute, int32_t second, int32_t* errorCode) {
  std::string line = "tick\t";
  for (const char* c = symbol; *c != '\0'; ++c)
    line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  for (int32_t v : {tradePrice, openPrice, highPrice, lowPrice, priceBase, tradeVolume, totalVolume,
                    fieldMask, year, month, day, hour, minute, second}) {
    line += "\t" + std::to_string(v);
  }
  Log(line);
  if (++g_ticks == EnvInt("FAKE_THUNK_FAIL_TICK")) {
    *errorCode = TQX_FEED_WRITE_FAILED;
    return 0;
  }
  return 1;
}

TQX_THUNK_API int32_t StopServer(int32_t* errorCode) {
  Log("stop");
  *errorCode = 0;
  return 1;
}

}  // extern "C"
