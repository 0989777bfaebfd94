// MessageLoop: the message queue and the loop of one thread.
//
// Constructing a MessageLoop gives the calling thread its message queue: from
// then on PostThreadMessage to that thread succeeds, until the loop is
// destroyed. Run() takes one item at a time, in queue order, and hands it to
// its handler on this thread: posted messages to the handler set for their id,
// socket events to their AsyncSocket (async_socket.h), timer ticks to their
// callback. Messages without a handler are dropped.
//
// Everything but the posting functions of messages.h belongs to the owning
// thread: construct, set handlers, set timers, run and destroy it there.
// Handlers must not throw; an exception that escapes one is caught and dropped
// so that it never unwinds through the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/messages.h"
#include "platform/status.h"

namespace tqx::platform {

class AsyncSocket;

using TimerId = uint32_t;  // 0 is never a valid timer

class MessageLoop {
 public:
  using Handler = std::function<void(WParam, LParam)>;

  MessageLoop();
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Whether the queue could be set up; a loop that failed takes no posts.
  const Status& status() const;
  // The loop of the calling thread, or null.
  static MessageLoop* Current();
  ThreadId thread_id() const;

  void SetHandler(MessageId message, Handler handler);

  // Calls `callback` on this thread once per period until KillTimer.
  // Returns 0 when the timer could not be made.
  TimerId SetTimer(uint32_t period_ms, std::function<void()> callback);
  bool KillTimer(TimerId timer);

  // Runs `task` on this thread after the items already waiting, without a
  // post: a safe point to act on what the current item found (closing a
  // connection, say) without pulling anything out from under it.
  void QueueTask(std::function<void()> task);

  // Runs until Quit; returns the exit code given to Quit.
  int Run();
  // Handles whatever is ready, waiting at most `timeout_ms` for the first item
  // (0: do not wait). Returns false once Quit has been called.
  bool RunOnce(int timeout_ms);
  // Makes Run return after the current item. Only from the owning thread.
  void Quit(int exit_code);

  // For AsyncSocket: the loop watches the socket's events and calls it back.
  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tqx::platform
