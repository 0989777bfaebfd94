// LoopThread: a thread with a MessageLoop that runs what a test hands it, the
// way the server thread runs its work: one dispatch at a time, on its own.
//
// `setup` runs first on the new thread (make sockets and handlers there);
// `teardown` runs on it after the loop ends. Run blocks until the task has
// run on the loop thread. The owning test thread only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/message_loop.h"
#include "platform/messages.h"

namespace tqx::testing {

class LoopThread {
 public:
  explicit LoopThread(std::function<void()> setup = nullptr,
                      std::function<void()> teardown = nullptr);
  ~LoopThread();  // quits the loop and joins
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `task` on the loop thread as one dispatch and waits for it.
  void Run(std::function<void()> task);
  platform::ThreadId thread_id() const { return id_; }
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

 private:
  std::thread thread_;
  std::atomic<platform::ThreadId> id_{0};
  platform::MessageId run_message_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> task_;
  bool done_ = false;
};

}  // namespace tqx::testing
