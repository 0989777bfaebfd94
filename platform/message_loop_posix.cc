/*
 * Runs a thread's MessageLoop on Linux around one epoll set. The constructor opens the thread's
 * shared queue and registers its two wake fds, SetTimer adds timerfds, and AsyncSocket adds
 * sockets through Impl. Each RunOnce first dispatches items already pending; when there are none
 * it calls Collect, which takes queued messages, waits in epoll, and appends ready timers and
 * sockets after those messages. Dispatch runs one item at a time and swallows exceptions. Timer
 * ids and socket generations travel in the epoll tag, so an event for a removed or replaced entry
 * is recognised and dropped.
 */
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/async_socket.h"
#include "platform/message_loop.h"
#include "platform/message_loop_impl_posix.h"

namespace tqx::platform {
namespace {

// Set only by a constructor that finished its setup, and cleared by that same loop's destructor.
thread_local MessageLoop* g_current = nullptr;

// Tags of epoll entries: the queue's two wake fds, or generation and fd.
constexpr uint64_t kEventWakeTag = ~uint64_t{0};
// Neither wake tag can equal a Tag built from a valid fd, because a non-negative int cast to
// uint32_t always has its top bit clear.
constexpr uint64_t kSocketWakeTag = ~uint64_t{1};

// Puts the generation or timer id in the high 32 bits and the fd in the low 32. For example,
// generation 3 and fd 7 give 0x0000000300000007, and Collect splits the tag back the same way.
uint64_t Tag(uint32_t generation, int fd) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}

}  // namespace

MessageLoop::MessageLoop() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.thread = CurrentThreadId();
  d.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  // When this fails, g_current is never set, and RunOnce ends at once with exit code -1.
  if (d.epoll_fd < 0) {
    d.status = Status::FromSystemError(errno, "epoll");
    return;
  }
  d.status = d.queue.Open(d.thread);
  if (!d.status.ok()) {
    d.queue.Close();
    return;
  }
  // Both wake fds only wake epoll_wait; Collect recognises them by tag and drains them, since the
  // messages themselves are read from the shared ring.
  for (auto [fd, tag] : {std::pair{d.queue.wake_event_fd(), kEventWakeTag},
                         std::pair{d.queue.wake_socket_fd(), kSocketWakeTag}}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    if (::epoll_ctl(d.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      d.status = Status::FromSystemError(errno, "epoll_ctl");
      d.queue.Close();
      return;
    }
  }
  g_current = this;
}

MessageLoop::~MessageLoop() {
  Impl& d = *impl_;
  // Posts fail from here on.
  d.queue.Close();
  // Closing a timerfd also removes it from the epoll set, which is itself closed last.
  for (auto& [id, timer] : d.timers) ::close(timer.fd);
  d.timers.clear();
  // Sockets still open belong to their owners; they just stop hearing events.
  d.sockets.clear();
  if (d.epoll_fd >= 0) ::close(d.epoll_fd);
  if (g_current == this) g_current = nullptr;
}

const Status& MessageLoop::status() const { return impl_->status; }
MessageLoop* MessageLoop::Current() { return g_current; }
ThreadId MessageLoop::thread_id() const { return impl_->thread; }

void MessageLoop::SetHandler(MessageId message, Handler handler) {
  if (handler) {
    impl_->handlers[message] = std::move(handler);
  } else {
    impl_->handlers.erase(message);
  }
}

TimerId MessageLoop::SetTimer(uint32_t period_ms, std::function<void()> callback) {
  Impl& d = *impl_;
  // A loop whose setup failed, a zero period or an empty callback each give 0, the invalid id.
  if (!d.status.ok() || period_ms == 0 || !callback) return 0;
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return 0;
  itimerspec spec{};
  spec.it_interval.tv_sec = period_ms / 1000;
  // Splits the period, so 1500 ms becomes 1 s and 500000000 ns. Because it_value equals
  // it_interval, the first tick comes one full period from now.
  spec.it_interval.tv_nsec = static_cast<long>(period_ms % 1000) * 1000000L;
  spec.it_value = spec.it_interval;
  TimerId id = d.next_timer++;
  // Ids wrap past the largest uint32_t back to 1, skipping 0.
  if (d.next_timer == 0) d.next_timer = 1;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = Tag(id, fd);
  if (::timerfd_settime(fd, 0, &spec, nullptr) != 0 ||
      ::epoll_ctl(d.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
    ::close(fd);
    return 0;
  }
  // The timer is recorded only after both calls succeeded, so a failed timer leaves neither an
  // entry nor an fd behind.
  d.timers[id] = Impl::Timer{fd, std::move(callback)};
  return id;
}

bool MessageLoop::KillTimer(TimerId timer) {
  auto it = impl_->timers.find(timer);
  if (it == impl_->timers.end()) return false;
  ::close(it->second.fd);  // also leaves the epoll set
  // A kTimer item still pending for this id is dropped later, because Dispatch no longer finds the
  // timer.
  impl_->timers.erase(it);
  return true;
}

void MessageLoop::QueueTask(std::function<void()> task) {
  if (!task) return;
  impl_->tasks.push_back(std::move(task));
  // Dispatch pairs each kTask item with the front of tasks, so the two deques must always grow
  // together.
  impl_->pending.push_back(Impl::Item{Impl::Item::kTask, 0, -1, 0, 0, 0});
}

int MessageLoop::Run() {
  while (RunOnce(-1)) {
  }
  return impl_->exit_code;
}

bool MessageLoop::RunOnce(int timeout_ms) {
  Impl& d = *impl_;
  if (d.quit) return false;
  if (!d.status.ok()) {
    d.quit = true;
    d.exit_code = -1;
    return false;
  }
  // Anything already pending, such as a queued task, is dispatched without collecting or waiting
  // first.
  if (d.pending.empty()) d.Collect(timeout_ms);
  // Checking quit before each item stops right after the item that called Quit; the remaining
  // items stay in pending.
  while (!d.pending.empty() && !d.quit) {
    Impl::Item item = d.pending.front();
    d.pending.pop_front();
    d.Dispatch(item);
  }
  return !d.quit;
}

void MessageLoop::Quit(int exit_code) {
  impl_->quit = true;
  impl_->exit_code = exit_code;
}

void MessageLoop::Impl::Collect(int timeout_ms) {
  // Messages posted so far come first; when there are none, sleep until a
  // post, a socket or a timer wakes us.
  taken.clear();
  // Marks the consumer sleeping only when the caller is willing to wait, so RunOnce(0) never does.
  queue.Take(&taken, timeout_ms != 0);
  epoll_event events[64];
  // When messages were already taken, epoll is only polled with 0, so those messages are not
  // delayed by a sleep.
  int wait = taken.empty() ? timeout_ms : 0;
  int n = ::epoll_wait(epoll_fd, events, 64, wait);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kEventWakeTag) queue.DrainEventWakeups();
    if (events[i].data.u64 == kSocketWakeTag) queue.DrainSocketWakeups();
  }
  if (wait != 0) {
    // Whatever arrived while we slept, and clear the sleeping mark.
    queue.Take(&taken, false);
  }
  for (const auto& m : taken) {
    pending.push_back(Item{Item::kMessage, m.message, -1, 0, m.wparam, m.lparam});
  }
  for (int i = 0; i < n; ++i) {
    uint64_t tag = events[i].data.u64;
    if (tag == kEventWakeTag || tag == kSocketWakeTag) continue;
    uint32_t generation = static_cast<uint32_t>(tag >> 32);
    int fd = static_cast<int>(static_cast<uint32_t>(tag));
    // A timer is matched by its id and fd, and a socket by its fd and generation. An event whose
    // entry was removed or replaced meanwhile matches neither and is dropped.
    if (auto t = timers.find(generation); t != timers.end() && t->second.fd == fd) {
      uint64_t expirations;
      // Empties the nonblocking timerfd, so several expirations since the last round still produce
      // only one callback.
      while (::read(fd, &expirations, sizeof expirations) > 0) {
      }
      pending.push_back(Item{Item::kTimer, generation, fd, 0, 0, 0});
    } else if (auto s = sockets.find(fd); s != sockets.end() && s->second.generation == generation) {
      pending.push_back(Item{Item::kSocket, generation, fd, events[i].events, 0, 0});
    }
  }
}

void MessageLoop::Impl::Dispatch(const Item& item) {
  try {
    switch (item.kind) {
      case Item::kMessage: {
        auto it = handlers.find(item.id);
        if (it == handlers.end()) return;
        Handler handler = it->second;  // the handler may replace itself
        handler(static_cast<WParam>(item.wparam), static_cast<LParam>(item.lparam));
        return;
      }
      case Item::kTimer: {
        auto it = timers.find(item.id);
        if (it == timers.end()) return;
        // Copied so that a callback which kills its own timer does not destroy the function while
        // it is running.
        std::function<void()> callback = it->second.callback;
        callback();
        return;
      }
      case Item::kTask: {
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        task();
        return;
      }
      case Item::kSocket: {
        // Calls HandleReady for steps 0 to 2 with the same readiness bits. The entry is looked up
        // again before each step, because a step's callback may remove the socket or re-add it
        // under a new generation, after which this item must stop.
        for (int step = 0; step < 3; ++step) {
          auto it = sockets.find(item.fd);
          if (it == sockets.end() || it->second.generation != item.id) return;
          it->second.socket->HandleReady(step, item.ready);
        }
        return;
      }
    }
  } catch (...) {
    // A handler's exception must never unwind through the loop.
  }
}

uint32_t MessageLoop::Impl::AddSocket(int fd, AsyncSocket* socket, uint32_t events) {
  // The generation is used up even when epoll_ctl fails and 0 is returned.
  uint32_t generation = next_generation++;
  if (next_generation == 0) next_generation = 1;
  // With no events, the socket is recorded but kept out of the epoll set.
  if (events != 0) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = Tag(generation, fd);
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  }
  sockets[fd] = SocketEntry{socket, generation, events != 0};
  return generation;
}

void MessageLoop::Impl::ModifySocket(int fd, uint32_t events) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  SocketEntry& entry = it->second;
  if (events == 0) {
    // Hang-ups and errors are reported whatever the mask: leave the set.
    if (entry.watched) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    entry.watched = false;
    return;
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = Tag(entry.generation, fd);
  // Uses ADD for a socket not yet in the set and MOD otherwise; if the call fails, watched keeps
  // its old value.
  if (::epoll_ctl(epoll_fd, entry.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) {
    entry.watched = true;
  }
}

void MessageLoop::Impl::RemoveSocket(int fd) {
  auto it = sockets.find(fd);
  if (it == sockets.end()) return;
  // Once the map entry is gone, any event for this fd still in pending fails its lookup in
  // Dispatch.
  if (it->second.watched) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
  sockets.erase(it);
}

}  // namespace tqx::platform
