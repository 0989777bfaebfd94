// The server's sending side and the whole road, each beside its floor.
//
//   Broadcast/K      update packets broadcast to K active loopback clients the
//                    way the server thread does it: gathered in each client's
//                    outgoing buffer during a dispatch of kBatch packets, then
//                    handed to the sockets
//   BareLoop/K       the floor: the same bytes to the same sockets from the
//                    same thread, one send per packet per client
//   WholeRoad/K      ticks given to SendTick as fast as the channel takes them,
//                    through the thunk, the channel, the server thread and
//                    the broadcast, until every client has every update
//   Latency/K        SendTick to a client's receipt at 10,000 ticks per second
//                    with K clients (median and 99th percentile)
//   WakeupFloor      the machine's own lateness on Latency's schedule, its floor
//   ClientChurn      1000 clients connect, are served and leave, five rounds;
//                    the process's resident memory after each round
//
// Counters: packets (deliveries) per second, server CPU per delivered packet.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "feed/coding.h"
#include "platform/message_loop.h"
#include "platform/messages.h"
#include "server/logs/date_value.h"
#include "server/protocol/packets.h"
#include "server/thread/listening_socket.h"
#include "tests/support/loop_thread.h"
#include "tests/support/test_env.h"
#include "tqxthnk.h"

namespace {

using namespace tqx;

constexpr int kBatch = 16;  // packets per dispatch in the broadcast bench

double ThreadCpuSeconds(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  ::close(fd);
  return -1;
}

// Reads everything every client receives and counts bytes, on a thread of
// its own.
class Receivers {
 public:
  explicit Receivers(const std::vector<int>& fds) : fds_(fds) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < fds.size(); ++i) {
      ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fds[i], &ev);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~Receivers() {
    stop_ = true;
    thread_.join();
    ::close(epoll_);
  }
  uint64_t bytes() const { return bytes_.load(std::memory_order_acquire); }
  bool WaitFor(uint64_t total, int timeout_ms = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes() < total) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Called for every chunk a client receives (on the receiver thread).
  std::function<void(size_t client, const uint8_t* data, size_t n)> on_data;

 private:
  void Loop() {
    std::vector<uint8_t> buf(1 << 16);
    epoll_event events[256];
    while (!stop_) {
      int n = ::epoll_wait(epoll_, events, 256, 20);
      for (int i = 0; i < n; ++i) {
        size_t client = events[i].data.u64;
        while (true) {
          ssize_t got = ::recv(fds_[client], buf.data(), buf.size(), 0);
          if (got <= 0) break;
          if (on_data) on_data(client, buf.data(), static_cast<size_t>(got));
          bytes_.fetch_add(static_cast<uint64_t>(got), std::memory_order_release);
        }
      }
    }
  }
  std::vector<int> fds_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;
};

// A server thread in miniature that owns a listening socket and runs tasks.
class ServerThread {
 public:
  ServerThread()
      : loop_(
            [this] {
              listening_ = std::make_unique<server::CListeningSocket>();
              listening_->SetServerThreadId(platform::CurrentThreadId());
              listening_->CreateAndListen(0);
              port_ = listening_->local_port();
            },
            [this] { listening_.reset(); }) {}

  // Runs `task` on the server thread as one dispatch and waits for it.
  void Run(std::function<void()> task) { loop_.Run(std::move(task)); }
  size_t Clients() {
    size_t n = 0;
    Run([&] { n = listening_->clients().size(); });
    return n;
  }
  pthread_t native() { return loop_.native_handle(); }

  std::unique_ptr<server::CListeningSocket> listening_;
  std::atomic<uint16_t> port_{0};

 private:
  testing::LoopThread loop_;  // last: it starts using the members above
};

std::vector<uint8_t> UpdateBytes() {
  protocol::UpdatePacket packet;
  logs::DateValue when = logs::DateValue::FromFields(2001, 5, 9, 14, 3, 22);
  packet.BuildTradeUpdate(when, when, "ABCD", 1250, 1240, 1260, 1300,
                          1100, 1200, 10, 1000, 100);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.length());
}

// K connected, active clients of a ServerThread, with their receivers.
struct Fleet {
  explicit Fleet(int k) {
    for (int i = 0; i < k; ++i) fds.push_back(ConnectLoopback(server.port_));
    while (server.Clients() < static_cast<size_t>(k)) std::this_thread::yield();
    server.Run([&] {
      for (const server::ClientEntry& e : server.listening_->clients()) {
        server.listening_->FindEntry(e.socket)->active = 1;
      }
    });
    receivers = std::make_unique<Receivers>(fds);
  }
  ~Fleet() {
    receivers.reset();
    for (int fd : fds) ::close(fd);
  }
  ServerThread server;
  std::vector<int> fds;
  std::unique_ptr<Receivers> receivers;
};

void Report(benchmark::State& state, double deliveries, double seconds, double cpu) {
  state.counters["packets/s"] = benchmark::Counter(deliveries / seconds);
  state.counters["cpu_ns/packet"] = benchmark::Counter(cpu * 1e9 / deliveries);
}

int PacketsFor(int k) { return k >= 1000 ? 200 : k >= 100 ? 1000 : 4000; }

// Sends PacketsFor(K) packets to K clients, kBatch packets per dispatch of
// the server thread, with `send_batch` (run on that thread), until every
// client has every byte; reports deliveries per second and server CPU.
void MeasureDeliveries(benchmark::State& state,
                       const std::function<void(Fleet&, const std::vector<uint8_t>&, int)>& send_batch) {
  const int k = static_cast<int>(state.range(0));
  Fleet fleet(k);
  std::vector<uint8_t> packet = UpdateBytes();
  const int n = PacketsFor(k);
  uint64_t expected = fleet.receivers->bytes();
  double seconds = 0, cpu = 0, deliveries = 0;
  for (auto _ : state) {
    expected += static_cast<uint64_t>(n) * packet.size() * static_cast<uint64_t>(k);
    double cpu0 = ThreadCpuSeconds(fleet.server.native());
    auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < n; sent += kBatch) {
      int count = std::min(kBatch, n - sent);
      fleet.server.Run([&] { send_batch(fleet, packet, count); });
    }
    if (!fleet.receivers->WaitFor(expected)) state.SkipWithError("not everything arrived");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += s;
    cpu += ThreadCpuSeconds(fleet.server.native()) - cpu0;
    deliveries += static_cast<double>(n) * k;
    state.SetIterationTime(s);
  }
  Report(state, deliveries, seconds, cpu);
}

void Broadcast(benchmark::State& state) {
  MeasureDeliveries(state, [](Fleet& fleet, const std::vector<uint8_t>& packet, int count) {
    std::vector<uint8_t> copy = packet;  // the broadcast stamps it in place
    for (int i = 0; i < count; ++i) {
      fleet.server.listening_->Broadcast(copy.data(), static_cast<uint32_t>(copy.size()));
    }
  });
}
BENCHMARK(Broadcast)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BareLoop(benchmark::State& state) {
  MeasureDeliveries(state, [](Fleet& fleet, const std::vector<uint8_t>& packet, int count) {
    for (int i = 0; i < count; ++i) {
      for (const server::ClientEntry& e : fleet.server.listening_->clients()) {
        // One send per packet, the whole packet, however long it takes.
        const uint8_t* p = packet.data();
        int left = static_cast<int>(packet.size());
        while (left > 0) {
          int done = e.connection->Send(p, left);
          if (done > 0) {
            p += done;
            left -= done;
          }
        }
      }
    }
  });
}
BENCHMARK(BareLoop)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Through the thunk ------------------------------------------------------

class Bridge {
 public:
  Bridge() {
    handle_ = ::dlopen(testing::LibPath("libtqxthnk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    start_ = reinterpret_cast<decltype(start_)>(::dlsym(handle_, "StartServer"));
    send_ = reinterpret_cast<decltype(send_)>(::dlsym(handle_, "SendTick"));
    stop_ = reinterpret_cast<decltype(stop_)>(::dlsym(handle_, "StopServer"));
    int32_t code = 0;
    thread_ = start_(reinterpret_cast<void*>(1), &code);
  }
  ~Bridge() {
    int32_t code = 0;
    stop_(&code);
    ::dlclose(handle_);
  }
  // Sends one tick whose trade price is `tag`; retries while the channel is full.
  void Tick(int32_t tag) {
    int32_t code = 0;
    while (send_("ABCD", tag, 1200, 1300, 1100, 100, 10, 1000, 0x40, 2001, 5, 9, 14, 3, 22, &code) !=
           1) {
      ++refusals[code == 64 ? 0 : 1];
      std::this_thread::yield();
    }
  }
  uint64_t refusals[2] = {0, 0};  // full channel, anything else
  uint32_t thread() const { return thread_; }

 private:
  void* handle_ = nullptr;
  uint32_t thread_ = 0;
  decltype(&StartServer) start_ = nullptr;
  decltype(&SendTick) send_ = nullptr;
  decltype(&StopServer) stop_ = nullptr;
};

// K clients that said hello (and so are active) to the bridge's server.
std::vector<int> JoinClients(int k, uint16_t port) {
  std::vector<int> fds;
  std::vector<uint8_t> hello(172, 0);
  std::memcpy(hello.data(), "DBCQSHdr0140", 12);
  feed::EncodeFixed16(hello.data() + 16, 172);
  std::memcpy(hello.data() + 20, "BENCH", 5);
  for (int i = 0; i < k; ++i) {
    int fd = ConnectLoopback(port);
    ::send(fd, hello.data(), hello.size(), 0);
    uint8_t reply[172];
    size_t got = 0;
    while (got < sizeof reply) {
      ssize_t r = ::recv(fd, reply + got, sizeof reply - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fds.push_back(fd);
  }
  return fds;
}

constexpr size_t kUpdateBytes = 4 + 169;  // a 4-character symbol

void WholeRoad(benchmark::State& state) {
  testing::TestEnvironment env;
  const int k = static_cast<int>(state.range(0));
  Bridge bridge;
  std::vector<int> fds = JoinClients(k, env.port());
  Receivers receivers(fds);
  const int n = k >= 100 ? 2000 : 20000;
  uint64_t expected = 0;
  double seconds = 0, deliveries = 0;
  for (auto _ : state) {
    expected += static_cast<uint64_t>(n) * kUpdateBytes * static_cast<uint64_t>(k);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) bridge.Tick(i + 1);  // a trade price of 0 is never sent
    if (!receivers.WaitFor(expected)) state.SkipWithError("not everything arrived");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += s;
    deliveries += static_cast<double>(n) * k;
    state.SetIterationTime(s);
  }
  state.counters["packets/s"] = benchmark::Counter(deliveries / seconds);
  state.counters["ticks/s"] = benchmark::Counter(deliveries / k / seconds);
  for (int fd : fds) ::close(fd);
}
BENCHMARK(WholeRoad)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void Latency(benchmark::State& state) {
  testing::TestEnvironment env;
  Bridge bridge;
  std::vector<int> fds = JoinClients(static_cast<int>(state.range(0)), env.port());
  const int n = 20000;  // two seconds at 10,000 per second
  std::vector<std::chrono::steady_clock::time_point> sent(n);
  std::vector<double> latency_us;
  latency_us.reserve(n);
  std::mutex mu;
  // Client 0 decodes its stream: the trade price is the tick's number.
  std::vector<uint8_t> stream;
  Receivers receivers(fds);
  receivers.on_data = [&](size_t client, const uint8_t* data, size_t bytes) {
    if (client != 0) return;
    auto now = std::chrono::steady_clock::now();
    stream.insert(stream.end(), data, data + bytes);
    size_t at = 0;
    while (stream.size() - at >= kUpdateBytes) {
      int32_t tag = static_cast<int32_t>(feed::DecodeFixed32(stream.data() + at + 4 + 49)) - 1;
      if (tag >= 0 && tag < n) {
        std::lock_guard<std::mutex> lock(mu);
        double us = std::chrono::duration<double, std::micro>(now - sent[tag]).count();
        if (std::getenv("TQX_BENCH_TRACE") != nullptr && us > 1000) {
          std::fprintf(stderr, "slow tick %d: %.0f us, sent at %.6f\n", tag, us,
                       std::chrono::duration<double>(sent[tag].time_since_epoch()).count());
        }
        latency_us.push_back(us);
      }
      at += kUpdateBytes;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (auto _ : state) {
    latency_us.clear();
    uint64_t expected =
        receivers.bytes() + static_cast<uint64_t>(n) * kUpdateBytes * fds.size();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      // Paced by sleeping, as a feed is: a spinning host would take a whole
      // core from the server and the clients.
      std::this_thread::sleep_until(start + std::chrono::microseconds(100 * i));
      sent[i] = std::chrono::steady_clock::now();
      bridge.Tick(i + 1);
    }
    receivers.WaitFor(expected);
  }
  std::lock_guard<std::mutex> lock(mu);
  state.counters["refused_full"] = static_cast<double>(bridge.refusals[0]);
  state.counters["refused_other"] = static_cast<double>(bridge.refusals[1]);
  std::sort(latency_us.begin(), latency_us.end());
  if (!latency_us.empty()) {
    state.counters["median_us"] = latency_us[latency_us.size() / 2];
    state.counters["p99_us"] = latency_us[latency_us.size() * 99 / 100];
    state.counters["received"] = static_cast<double>(latency_us.size());
  }
  for (int fd : fds) ::close(fd);
}
BENCHMARK(Latency)->Arg(10)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor of Latency: on the same 100-microsecond schedule, how late this
// machine wakes a thread that does nothing else. A stall of the machine makes
// every tick due during it late by what remains of the stall, here as there.
void WakeupFloor(benchmark::State& state) {
  const int n = 20000;
  std::vector<double> late_us;
  late_us.reserve(n);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      auto due = start + std::chrono::microseconds(100 * i);
      std::this_thread::sleep_until(due);
      late_us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - due).count());
    }
  }
  std::sort(late_us.begin(), late_us.end());
  state.counters["median_us"] = late_us[late_us.size() / 2];
  state.counters["p99_us"] = late_us[late_us.size() * 99 / 100];
}
BENCHMARK(WakeupFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void ClientChurn(benchmark::State& state) {
  ServerThread server;
  std::vector<uint8_t> packet = UpdateBytes();
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      std::vector<int> fds;
      for (int i = 0; i < 1000; ++i) fds.push_back(ConnectLoopback(server.port_));
      while (server.Clients() < 1000) std::this_thread::yield();
      server.Run([&] {
        for (const server::ClientEntry& e : server.listening_->clients()) {
          server.listening_->FindEntry(e.socket)->active = 1;
        }
        server.listening_->Broadcast(packet.data(), static_cast<uint32_t>(packet.size()));
      });
      for (int fd : fds) ::close(fd);
      while (server.Clients() > 0) std::this_thread::yield();
      state.counters["rss_kib_round" + std::to_string(round + 1)] =
          static_cast<double>(ResidentKiB());
    }
  }
}
BENCHMARK(ClientChurn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A thousand clients take two thousand descriptors in this one process.
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 8192) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  tqx::testing::TestEnvironment env;  // one namespace and folder for the run
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
