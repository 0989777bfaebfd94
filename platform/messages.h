// Registered messages and posting to a thread's message queue.
//
// A thread has a message queue once it creates its MessageLoop (see
// message_loop.h). Posting addresses a queue by thread id and works from any
// thread of any process of the namespace (TQX_NAMESPACE, as for named
// objects). It fails at once with kNoQueue while the target has no queue,
// after the target ended, or when no such thread exists; with kWouldBlock when
// the target's queue is full. Messages of one poster arrive in the order
// posted. A post to a thread of the same process that is awake costs no system
// call; only a sleeping thread is woken.
//
// All functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace tqx::platform {

// A thread id is the kernel's id of the thread, unique on the machine.
using ThreadId = uint32_t;
using MessageId = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;

constexpr MessageId kFirstRegisteredMessage = 0xC000;
constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// The same name gives the same id, from 0xC000 to 0xFFFF, in every process of
// the namespace. Returns 0 on failure (bad name, table full, service failed).
MessageId RegisterMessage(std::string_view name);

ThreadId CurrentThreadId();

Status PostThreadMessage(ThreadId target, MessageId message, WParam wparam, LParam lparam);

}  // namespace tqx::platform
