// Internal to the POSIX platform layer: the shared-memory message queue of a
// thread.
//
// A thread's queue is a named object ("queue.<thread id>") holding a ring of
// messages, so that any thread of any process of the namespace can post by
// thread id, and the two copies of this layer inside one host process (one in
// each library) meet in the same queue.
//
// Posters take `lock` (a robust process-shared mutex: a poster that dies in
// it is taken over) among themselves, write their slot, then publish it by
// moving `tail` on. The consumer never takes `lock`: it reads the slots up to
// `tail` and moves `head` on, so a poster that posts in a tight loop can
// never keep the consumer from its messages. The consumer sleeps in epoll
// after marking itself `sleeping` and looking at `tail` once more; a poster
// looks at `sleeping` after publishing and, when it was set, wakes the
// consumer: through its eventfd from inside its process, through a datagram
// on the queue's abstract socket from another process.
//
// The consumer thread holds `alive` for as long as its queue is open; a poster
// that can take it knows the consumer died without closing.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/object_store_posix.h"
#include "platform/status.h"

namespace tqx::platform::internal {

struct QueuedMessage {
  MessageId message;
  uint32_t reserved;
  uint64_t wparam;
  int64_t lparam;
};

constexpr uint32_t kQueueMagic = 0x54515851u;  // "TQXQ"
constexpr uint64_t kQueueCapacity = 8192;      // messages; a full queue refuses posts

struct SharedQueue {
  uint32_t magic;
  uint32_t open;  // 1 while the consumer's loop lives; set under `lock`
  pthread_mutex_t lock;   // posters only
  pthread_mutex_t alive;  // held by the consumer thread
  // Set by the consumer under `lock` when it opens or closes the queue:
  int32_t consumer_pid;
  int32_t wake_fd;
  uint32_t generation;
  // Atomics shared by posters and consumer:
  uint32_t sleeping;      // the consumer is about to sleep, or sleeps
  uint32_t local_wakers;  // posters of the consumer's process writing wake_fd now
  alignas(64) uint64_t head;  // the consumer's: next slot to read
  alignas(64) uint64_t tail;  // the posters': next slot to write, published
  alignas(64) QueuedMessage slots[kQueueCapacity];
};

// Locks a robust shared mutex, taking over one whose owner died.
void LockRobust(pthread_mutex_t* mutex);

// The abstract socket name on which the consumer `thread` of the current
// namespace receives wake-ups.
std::string WakeSocketName(ThreadId thread);

// The consumer end, owned by the thread's MessageLoop.
class ConsumerQueue {
 public:
  ConsumerQueue() = default;
  ~ConsumerQueue();
  Status Open(ThreadId self);  // creates the queue and the two wake fds
  void Close();

  int wake_event_fd() const { return wake_fd_; }
  int wake_socket_fd() const { return wake_socket_; }
  // Moves every queued message into `out`; with `about_to_sleep` and nothing
  // taken, marks the consumer sleeping so that the next poster wakes it.
  void Take(std::vector<QueuedMessage>* out, bool about_to_sleep);
  void DrainEventWakeups();
  void DrainSocketWakeups();

 private:
  ObjectClaim claim_;
  SharedQueue* queue_ = nullptr;
  int wake_fd_ = -1;
  int wake_socket_ = -1;
};

}  // namespace tqx::platform::internal
