// SendTick beside its floor.
//
//   SendTick        the real export, loaded with dlopen, while the server
//                   thread drains the channel (and processes every tick)
//   HandOffFloor    the same hand-off done by hand: a process-shared robust
//                   mutex, the same record encoded into a 65,535-byte buffer
//                   behind an 8-byte header, unlock, and an eventfd written to
//                   wake a reader thread that empties the buffer under the mutex
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "feed/channel_format.h"
#include "feed/records.h"
#include "tests/support/test_env.h"
#include "tqxthnk.h"

namespace {

using namespace tqx;

// Loads the library with RTLD_NOW so that a missing symbol fails at load time, takes the three
// exports by name, and starts the server before any tick is timed. The start call's zero result is
// treated as failure and skips the run.
void SendTickBench(benchmark::State& state) {
  testing::TestEnvironment env;
  void* thunk = ::dlopen(testing::LibPath("libtqxthnk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto start = reinterpret_cast<decltype(&StartServer)>(::dlsym(thunk, "StartServer"));
  auto send = reinterpret_cast<decltype(&SendTick)>(::dlsym(thunk, "SendTick"));
  auto stop = reinterpret_cast<decltype(&StopServer)>(::dlsym(thunk, "StopServer"));
  int32_t code = 0;
  if (start(reinterpret_cast<void*>(1), &code) == 0) {
    state.SkipWithError("StartServer failed");
    return;
  }
  uint64_t refused = 0;
  int32_t price = 1;
  for (auto _ : state) {
    // Only a result of 1 counts as accepted, so each timed iteration covers exactly one accepted
    // tick plus any refused attempts that came before it.
    while (send("ABCD", price, 1200, 1300, 1100, 100, 10, 1000, 0x40, 2001, 5, 9, 14, 3, 22,
                &code) != 1) {
      ++refused;  // the channel was full for a moment
    }
    // Cycles the price through 1 to 100000 so that consecutive ticks differ; for example, 100000 %
    // 100000 + 1 wraps back to 1.
    price = price % 100000 + 1;
  }
  // Reports how many sends were refused in total across all iterations, next to the timing.
  state.counters["refused"] = static_cast<double>(refused);
  // The server is stopped while the library is still loaded, before dlclose can unmap the code its
  // thread runs.
  stop(&code);
  ::dlclose(thunk);
}
BENCHMARK(SendTickBench)->Name("SendTick");

// The buffer is feed::kMappingSize bytes and begins with a channel header, which every access
// reads and writes only while holding mutex. wake is an eventfd counter that the writer bumps
// after each record.
struct FloorChannel {
  pthread_mutex_t mutex;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(feed::kMappingSize);
  int wake = ::eventfd(0, 0);
  std::atomic<bool> stop{false};

  // The mutex is given process-shared, robust and recursive attributes. The header is written once
  // here, so the first lock in either thread already reads a valid header.
  FloorChannel() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    feed::WriteChannelHeader(bytes.data(), feed::ChannelHeader{});
  }
  ~FloorChannel() { ::close(wake); }
};

// Times the same hand-off as SendTick but built by hand: lock, check for room, encode after the
// used bytes, advance the header, unlock, then wake the reader.
void HandOffFloor(benchmark::State& state) {
  FloorChannel channel;
  // Each successful eventfd read resets the header, which empties the buffer. Because eventfd sums
  // all writes made since the last read, one reset can clear several records.
  std::thread reader([&] {
    uint64_t n;
    while (!channel.stop) {
      // A failed or empty read skips the reset, and the loop goes back to check stop.
      if (::read(channel.wake, &n, sizeof n) <= 0) continue;
      pthread_mutex_lock(&channel.mutex);
      feed::WriteChannelHeader(channel.bytes.data(), feed::ChannelHeader{});
      pthread_mutex_unlock(&channel.mutex);
    }
  });
  feed::CDwordTick tick;
  tick.symbol = "ABCD";
  tick.openPrice = 1200;
  tick.fieldMask = 0x40;
  tick.priceBase = 100;
  uint64_t refused = 0;
  for (auto _ : state) {
    while (true) {
      pthread_mutex_lock(&channel.mutex);
      feed::ChannelHeader header = feed::ReadChannelHeader(channel.bytes.data());
      // When the buffer is full, the mutex is released so the reader can empty it; the refusal is
      // counted and the attempt is retried.
      if (!feed::HasRoomForRecord(header.usedEnd)) {
        pthread_mutex_unlock(&channel.mutex);
        ++refused;
        continue;
      }
      auto archive = feed::FeedArchive::ForStoring(channel.bytes.data() + header.usedEnd,
                                                   feed::EncoderWindowSize(header.usedEnd));
      // The record count is stored as the trade price, so each encoded record differs from the one
      // before it.
      tick.tradePrice = static_cast<int32_t>(header.recordCount);
      tick.Serialize(archive);
      // The header's used end grows by exactly the number of bytes the archive wrote, and the
      // record count grows by one.
      feed::WriteChannelHeader(channel.bytes.data(),
                               feed::ChannelHeader{header.usedEnd + static_cast<uint32_t>(
                                                                        archive.position()),
                                                   header.recordCount + 1});
      pthread_mutex_unlock(&channel.mutex);
      break;
    }
    // The wake is written after the unlock, so the reader never blocks on a mutex the writer still
    // holds.
    uint64_t one = 1;
    (void)!::write(channel.wake, &one, sizeof one);
  }
  state.counters["refused"] = static_cast<double>(refused);
  // Sets stop and then writes once more, so a reader blocked in read wakes up, sees stop and
  // leaves its loop before the join.
  channel.stop = true;
  uint64_t one = 1;
  (void)!::write(channel.wake, &one, sizeof one);
  reader.join();
}
BENCHMARK(HandOffFloor);

}  // namespace

BENCHMARK_MAIN();
