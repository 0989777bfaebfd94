// Threads as the system needs them: started with a function, known by id.
//
// A started thread runs detached and ends when its function returns; nobody
// joins it. Whether it still runs is asked by id. Any thread may call these.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/messages.h"

namespace tqx::platform {

// Starts a thread running `body` and returns its id once the thread exists
// (before `body` has necessarily begun), or 0 when no thread could be made.
ThreadId StartThread(std::function<void()> body);

// Whether thread `id` of this process still exists (has not fully ended).
bool IsThreadRunning(ThreadId id);

// Waits until thread `id` of this process has fully ended: true when it has,
// false when it still runs after `timeout_ms`.
bool WaitForThreadEnd(ThreadId id, uint32_t timeout_ms);

void SleepMs(uint32_t milliseconds);

// Milliseconds of a monotonic clock, for measuring waits.
uint64_t MonotonicMs();

}  // namespace tqx::platform
