#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread.h"

namespace tqx::platform {
namespace {

struct StartBlock {
  std::function<void()> body;
  std::mutex mu;
  std::condition_variable cv;
  ThreadId id = 0;
};

void* ThreadMain(void* arg) {
  // The block is shared with StartThread until the id is published.
  std::shared_ptr<StartBlock> block(*static_cast<std::shared_ptr<StartBlock>*>(arg));
  delete static_cast<std::shared_ptr<StartBlock>*>(arg);
  std::function<void()> body = std::move(block->body);
  {
    std::lock_guard<std::mutex> lock(block->mu);
    block->id = CurrentThreadId();
  }
  block->cv.notify_one();
  block.reset();
  try {
    body();
  } catch (...) {
    // A thread body must not take the process down with it.
  }
  return nullptr;
}

}  // namespace

ThreadId StartThread(std::function<void()> body) {
  auto block = std::make_shared<StartBlock>();
  block->body = std::move(body);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<StartBlock>(block);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return 0;
  }
  std::unique_lock<std::mutex> lock(block->mu);
  block->cv.wait(lock, [&] { return block->id != 0; });
  return block->id;
}

bool IsThreadRunning(ThreadId id) {
  if (id == 0) return false;
  // A thread's entry disappears once the kernel has released it, after the
  // last instruction of its own code ran.
  std::string path = "/proc/self/task/" + std::to_string(id);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool WaitForThreadEnd(ThreadId id, uint32_t timeout_ms) {
  uint64_t deadline = MonotonicMs() + timeout_ms;
  while (IsThreadRunning(id)) {
    if (MonotonicMs() >= deadline) return false;
    SleepMs(1);
  }
  return true;
}

void SleepMs(uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000),
              static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

uint64_t MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

thread_local ThreadId t_cached_id = 0;

// A forked child's only thread has an id of its own.
void ForgetCachedId() { t_cached_id = 0; }
[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, ForgetCachedId);

}  // namespace

ThreadId CurrentThreadId() {
  if (t_cached_id == 0) t_cached_id = static_cast<ThreadId>(::syscall(SYS_gettid));
  return t_cached_id;
}

}  // namespace tqx::platform
