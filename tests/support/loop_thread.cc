/*
 * Runs a MessageLoop on its own thread and hands it tasks one at a time: Run stores the task under
 * mu_, posts a registered message, and waits on cv_ until the handler has run it and set done_.
 */
#include "tests/support/loop_thread.h"

namespace tqx::testing {

LoopThread::LoopThread(std::function<void()> setup, std::function<void()> teardown)
    : run_message_(platform::RegisterMessage("TQXTESTRUN")) {
  thread_ = std::thread([this, setup = std::move(setup), teardown = std::move(teardown)] {
    platform::MessageLoop loop;
    if (setup) setup();
    loop.SetHandler(run_message_, [this](platform::WParam, platform::LParam) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mu_);
        task = std::move(task_);
      }
      task();
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      cv_.notify_all();
    });
    // The id is published only after the handler is set, so once the constructor's wait ends, a
    // Run message always finds it.
    id_ = platform::CurrentThreadId();
    loop.Run();
    if (teardown) teardown();
  });
  while (id_ == 0) std::this_thread::yield();
}

LoopThread::~LoopThread() {
  // Quitting runs as an ordinary task, so the loop ends after a finished dispatch and join returns
  // after teardown.
  Run([] { platform::MessageLoop::Current()->Quit(0); });
  thread_.join();
}

void LoopThread::Run(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mu_);
  task_ = std::move(task);
  done_ = false;
  platform::PostThreadMessage(id_, run_message_, 0, 0);
  cv_.wait(lock, [this] { return done_; });
}

}  // namespace tqx::testing
