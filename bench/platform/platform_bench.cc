// The platform layer's two hot primitives beside what they are built on.
//
//   PostPingPong     a post to a thread that waits in its message loop, which
//                    posts back: one round trip = two posts, two wake-ups
//   EventfdPingPong  the floor: the same round trip with two eventfds, each
//                    thread sleeping in epoll_wait and reading its eventfd
//   MutexWaitRelease NamedMutex::Wait + Release, uncontended
//   RobustMutexLockUnlock  the floor: the process-shared robust pthread mutex
//                    underneath, locked and unlocked directly
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/message_loop.h"
#include "platform/messages.h"
#include "platform/named_object.h"
#include "tests/support/test_env.h"

namespace {

using namespace tqx::platform;

void PostPingPong(benchmark::State& state) {
  tqx::testing::TestEnvironment env;
  MessageId ping = RegisterMessage("PING");
  std::atomic<ThreadId> echo_thread{0};
  ThreadId self = CurrentThreadId();
  std::thread echo([&] {
    MessageLoop loop;
    loop.SetHandler(ping, [&](WParam w, LParam) {
      if (w == 0) {
        loop.Quit(0);
        return;
      }
      PostThreadMessage(self, ping, w, 0);
    });
    echo_thread = CurrentThreadId();
    loop.Run();
  });
  MessageLoop loop;
  bool answered = false;
  loop.SetHandler(ping, [&](WParam, LParam) { answered = true; });
  while (echo_thread == 0) std::this_thread::yield();
  for (auto _ : state) {
    answered = false;
    PostThreadMessage(echo_thread, ping, 1, 0);
    while (!answered) loop.RunOnce(-1);
  }
  PostThreadMessage(echo_thread, ping, 0, 0);
  echo.join();
}
BENCHMARK(PostPingPong)->UseRealTime();

void EventfdPingPong(benchmark::State& state) {
  int to_echo = ::eventfd(0, EFD_NONBLOCK), to_main = ::eventfd(0, EFD_NONBLOCK);
  auto wait_on = [](int epfd, int fd) {
    epoll_event ev;
    while (true) {
      ::epoll_wait(epfd, &ev, 1, -1);
      uint64_t v;
      if (::read(fd, &v, sizeof v) > 0) return v;
    }
  };
  auto make_epoll = [](int fd) {
    int epfd = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ::epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    return epfd;
  };
  std::thread echo([&] {
    int epfd = make_epoll(to_echo);
    while (true) {
      uint64_t v = wait_on(epfd, to_echo);
      if (v >= 1000) break;
      uint64_t one = 1;
      (void)!::write(to_main, &one, sizeof one);
    }
    ::close(epfd);
  });
  int epfd = make_epoll(to_main);
  for (auto _ : state) {
    uint64_t one = 1;
    (void)!::write(to_echo, &one, sizeof one);
    wait_on(epfd, to_main);
  }
  uint64_t stop = 1000;
  (void)!::write(to_echo, &stop, sizeof stop);
  echo.join();
  ::close(epfd);
  ::close(to_echo);
  ::close(to_main);
}
BENCHMARK(EventfdPingPong)->UseRealTime();

void MutexWaitRelease(benchmark::State& state) {
  tqx::testing::TestEnvironment env;
  NamedMutex mutex;
  bool existed;
  mutex.Create("BENCHMUTEX", &existed);
  for (auto _ : state) {
    mutex.Wait(5000);
    mutex.Release();
  }
}
BENCHMARK(MutexWaitRelease);

void RobustMutexLockUnlock(benchmark::State& state) {
  pthread_mutex_t m;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m, &attr);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  pthread_mutex_destroy(&m);
}
BENCHMARK(RobustMutexLockUnlock);

}  // namespace

BENCHMARK_MAIN();
