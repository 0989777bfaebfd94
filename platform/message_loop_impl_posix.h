// Internal to the POSIX platform layer: the state behind a MessageLoop, shared
// with AsyncSocket. One epoll set watches the queue's wake-ups, the timers and
// the sockets; everything that is ready becomes an item of the loop's pending
// list and is dispatched in order. Owning thread only.
#pragma once

#include <sys/epoll.h>

#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/message_loop.h"
#include "platform/message_queue_posix.h"

namespace tqx::platform {

struct MessageLoop::Impl {
  struct Item {
    enum Kind { kMessage, kTimer, kSocket, kTask } kind;
    uint32_t id;           // message id, timer id, or socket generation
    int fd;                // socket
    uint32_t ready;        // socket readiness (epoll bits)
    uint64_t wparam;
    int64_t lparam;
  };
  struct SocketEntry {
    AsyncSocket* socket;
    uint32_t generation;
    bool watched;  // in the epoll set (a socket with nothing to watch is not)
  };
  struct Timer {
    int fd;
    std::function<void()> callback;
  };

  Status status;
  ThreadId thread = 0;
  int epoll_fd = -1;
  internal::ConsumerQueue queue;
  std::unordered_map<MessageId, Handler> handlers;
  std::unordered_map<TimerId, Timer> timers;
  std::unordered_map<int, SocketEntry> sockets;
  std::deque<Item> pending;
  std::deque<std::function<void()>> tasks;  // one kTask item each, in order
  std::vector<internal::QueuedMessage> taken;
  TimerId next_timer = 1;
  uint32_t next_generation = 1;
  bool quit = false;
  int exit_code = 0;

  // Sockets: watch `fd` for `events` (epoll bits); returns the generation.
  uint32_t AddSocket(int fd, AsyncSocket* socket, uint32_t events);
  void ModifySocket(int fd, uint32_t events);
  void RemoveSocket(int fd);

  void Collect(int timeout_ms);
  void Dispatch(const Item& item);
};

}  // namespace tqx::platform
