/*
 * Polls a condition every 2 ms until it holds or the deadline passes, then checks it one last
 * time.
 */
#pragma once

#include <chrono>
#include <thread>

namespace tqx::testing {

template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tqx::testing
