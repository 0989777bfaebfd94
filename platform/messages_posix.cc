/*
 * Implements posting of thread messages, the consumer end of each thread's shared queue, and the
 * file that assigns registered message ids. A consumer's Open binds its abstract wake socket,
 * claims and maps the named queue object, and holds `alive`. PostThreadMessage reaches that queue
 * through a per-process cache of mapped views and appends under the posters' lock. It wakes the
 * consumer only when Take marked it sleeping: by eventfd inside the consumer's process, by
 * datagram from any other. RegisterMessage keeps names one per line in a namespace file under
 * flock, with a per-process cache in front.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/message_queue_posix.h"
#include "platform/messages.h"
#include "platform/named_object.h"

namespace tqx::platform {
namespace internal {

void LockRobust(pthread_mutex_t* mutex) {
  if (pthread_mutex_lock(mutex) == EOWNERDEAD) {
    // A poster died in the middle of a push; it never advanced `tail`, so the
    // ring is whole.
    pthread_mutex_consistent(mutex);
  }
}

namespace {

// Hashes the namespace name into the wake socket name, so the same thread id in different
// namespaces gets different addresses.
uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool WakeAddress(ThreadId thread, sockaddr_un* addr, socklen_t* len) {
  std::string name = WakeSocketName(thread);
  // The name plus its leading NUL must fit in sun_path, or no address is made.
  if (name.size() + 1 > sizeof(addr->sun_path)) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract address: a leading NUL, gone with the socket, never on disk.
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// Initialiser handed to ClaimObject for a new queue object. It sizes the file, sets up both
// mutexes and stores the magic last with release, so a reader that sees the magic with acquire
// also sees the mutexes ready. The mapping serves only this setup and is dropped again.
Status InitQueueFile(int fd) {
  if (::ftruncate(fd, sizeof(SharedQueue)) != 0) return Status::FromSystemError(errno, "size queue");
  void* p = MapShared(fd, sizeof(SharedQueue));
  if (p == nullptr) return Status::FromSystemError(errno, "map queue");
  auto* q = static_cast<SharedQueue*>(p);
  Status s = InitSharedMutex(&q->lock, false);
  if (s.ok()) s = InitSharedMutex(&q->alive, false);
  if (s.ok()) __atomic_store_n(&q->magic, kQueueMagic, __ATOMIC_RELEASE);
  ::munmap(p, sizeof(SharedQueue));
  return s;
}

// A poster's view of one consumer's queue, kept open between posts.
struct QueueView {
  ObjectClaim claim;
  SharedQueue* queue = nullptr;
  // Unmaps and releases the claim when the last holder lets go; a poster using a view that was
  // dropped from the cache keeps it alive through its shared_ptr.
  ~QueueView() {
    if (queue != nullptr) ::munmap(queue, sizeof(SharedQueue));
    ReleaseObject(&claim);
  }
};

class PosterCache {
 public:
  std::shared_ptr<QueueView> Get(ThreadId thread, Status* status) {
    std::string_view ns = NamespaceName();
    std::lock_guard<std::mutex> lock(mu_);
    // A cached view counts only when it was opened in the current namespace; otherwise a fresh
    // view replaces it.
    if (auto it = views_.find(thread); it != views_.end() && it->second.name_space == ns) {
      return it->second.view;
    }
    auto view = std::make_shared<QueueView>();
    // Claims the existing object with false and no initialiser, so a missing object means the
    // thread has no queue.
    Status s = ClaimObject("queue", std::to_string(thread), false, nullptr, &view->claim, nullptr);
    if (!s.ok()) {
      *status = s.code() == ErrorCode::kNotFound
                    ? Status::Error(ErrorCode::kNoQueue, "thread " + std::to_string(thread) +
                                                             " has no message queue")
                    : s;
      // Failures are not cached, so the next post tries again.
      return nullptr;
    }
    void* p = MapShared(view->claim.fd, sizeof(SharedQueue));
    if (p == nullptr) {
      *status = Status::FromSystemError(errno, "map queue");
      return nullptr;
    }
    view->queue = static_cast<SharedQueue*>(p);
    // A queue whose magic is not yet stored is reported as no queue rather than used half set up.
    if (__atomic_load_n(&view->queue->magic, __ATOMIC_ACQUIRE) != kQueueMagic) {
      *status = Status::Error(ErrorCode::kNoQueue, "queue not ready");
      return nullptr;
    }
    views_[thread] = Entry{std::string(ns), view};
    return view;
  }

  void Drop(ThreadId thread, const std::shared_ptr<QueueView>& view) {
    std::lock_guard<std::mutex> lock(mu_);
    // Erases the entry only if it still holds this view, so a newer view stored by another thread
    // is kept.
    if (auto it = views_.find(thread); it != views_.end() && it->second.view == view) {
      views_.erase(it);
    }
  }

 private:
  // One view per thread id, of the namespace it was opened in.
  struct Entry {
    std::string name_space;
    std::shared_ptr<QueueView> view;
  };
  std::mutex mu_;
  std::unordered_map<ThreadId, Entry> views_;
};

PosterCache& Posters() {
  static PosterCache cache;
  return cache;
}

Status RemoteWake(ThreadId thread) {
  // One unbound datagram socket per process, made on the first call and shared by every poster; if
  // creating it failed, the failure stays.
  static int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return Status::FromSystemError(errno, "socket");
  sockaddr_un addr;
  socklen_t len;
  if (!WakeAddress(thread, &addr, &len)) return Status::Error(ErrorCode::kSystem, "wake address");
  char byte = 1;
  if (::sendto(sock, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               len) < 0) {
    if (errno == EAGAIN) return Status::Ok();  // wake-ups already pending
    // Any other send failure, such as no socket bound at that address, is reported as the consumer
    // being gone.
    return Status::Error(ErrorCode::kNoQueue, "thread " + std::to_string(thread) + " has gone",
                         errno);
  }
  return Status::Ok();
}

}  // namespace

std::string WakeSocketName(ThreadId thread) {
  char buf[96];
  // Combines the effective uid, the namespace hash and the thread id. For example, uid 1000 and
  // thread 4242 give tqx-q/1000/ followed by 16 hex digits and /4242.
  std::snprintf(buf, sizeof buf, "tqx-q/%u/%016llx/%u", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(Fnv1a(NamespaceName())),
                static_cast<unsigned>(thread));
  return buf;
}

ConsumerQueue::~ConsumerQueue() { Close(); }

Status ConsumerQueue::Open(ThreadId self) {
  // The fds are made before the queue object; if a later step fails they stay open until Close,
  // which MessageLoop calls on failure.
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) return Status::FromSystemError(errno, "eventfd");
  wake_socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (wake_socket_ < 0) return Status::FromSystemError(errno, "socket");
  sockaddr_un addr;
  socklen_t len;
  if (!WakeAddress(self, &addr, &len)) return Status::Error(ErrorCode::kSystem, "wake address");
  // Binding fails while another socket holds the same abstract name.
  if (::bind(wake_socket_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    return Status::FromSystemError(errno, "bind wake socket");
  }
  Status s = ClaimObject("queue", std::to_string(self), true, InitQueueFile, &claim_, nullptr);
  if (!s.ok()) return s;
  void* p = MapShared(claim_.fd, sizeof(SharedQueue));
  if (p == nullptr) return Status::FromSystemError(errno, "map queue");
  queue_ = static_cast<SharedQueue*>(p);
  if (__atomic_load_n(&queue_->magic, __ATOMIC_ACQUIRE) != kQueueMagic) {
    return Status::Error(ErrorCode::kSystem, "queue object is not initialised");
  }
  // A thread that had this id before us may have died holding it.
  if (pthread_mutex_lock(&queue_->alive) == EOWNERDEAD) pthread_mutex_consistent(&queue_->alive);
  // Under the posters' lock, the ring and wake state are reset so nothing left from an earlier
  // consumer of this thread id is delivered. open is stored last, with release.
  LockRobust(&queue_->lock);
  __atomic_store_n(&queue_->head, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&queue_->tail, 0, __ATOMIC_RELAXED);
  queue_->consumer_pid = ProcessId();
  queue_->wake_fd = wake_fd_;
  __atomic_store_n(&queue_->sleeping, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&queue_->local_wakers, 0, __ATOMIC_RELAXED);
  queue_->generation++;
  __atomic_store_n(&queue_->open, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&queue_->lock);
  return Status::Ok();
}

void ConsumerQueue::Close() {
  if (queue_ != nullptr) {
    LockRobust(&queue_->lock);
    // Cleared under the posters' lock, so each poster either published before this point or sees
    // the queue closed.
    __atomic_store_n(&queue_->open, 0, __ATOMIC_SEQ_CST);
    queue_->wake_fd = -1;
    pthread_mutex_unlock(&queue_->lock);
    // A poster that saw us asleep may still be writing our eventfd.
    while (__atomic_load_n(&queue_->local_wakers, __ATOMIC_ACQUIRE) != 0) sched_yield();
    // open is already 0 by now, so posters no longer probe alive.
    pthread_mutex_unlock(&queue_->alive);
    ::munmap(queue_, sizeof(SharedQueue));
    queue_ = nullptr;
  }
  // Also runs after a partial Open, when queue_ is null but a claim or fds may still exist.
  ReleaseObject(&claim_);
  if (wake_socket_ >= 0) ::close(wake_socket_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  // Reset to -1 so a second Close, as from the destructor, closes nothing twice.
  wake_socket_ = wake_fd_ = -1;
}

void ConsumerQueue::Take(std::vector<QueuedMessage>* out, bool about_to_sleep) {
  // head is written only by the consumer, so a relaxed load is enough; tail is read with acquire
  // to see the slots posters filled before publishing.
  uint64_t head = __atomic_load_n(&queue_->head, __ATOMIC_RELAXED);
  uint64_t tail = __atomic_load_n(&queue_->tail, __ATOMIC_ACQUIRE);
  if (head == tail && about_to_sleep) {
    // Say we sleep, then look again: a poster publishes, then looks at
    // `sleeping`; with both orders total, one of us sees the other.
    __atomic_store_n(&queue_->sleeping, 1, __ATOMIC_SEQ_CST);
    tail = __atomic_load_n(&queue_->tail, __ATOMIC_SEQ_CST);
    if (head != tail) __atomic_store_n(&queue_->sleeping, 0, __ATOMIC_SEQ_CST);
  } else if (!about_to_sleep) {
    // The Take after a wait clears the mark whether or not a poster already did.
    __atomic_store_n(&queue_->sleeping, 0, __ATOMIC_SEQ_CST);
  }
  // head and tail count messages since Open and only grow; a slot is the count modulo capacity.
  // For example, head 8190 and tail 8193 read slots 8190, 8191 and 0.
  for (; head != tail; ++head) out->push_back(queue_->slots[head % kQueueCapacity]);
  // The slots are read before posters may reuse them.
  __atomic_store_n(&queue_->head, head, __ATOMIC_RELEASE);
}

void ConsumerQueue::DrainEventWakeups() {
  uint64_t count;
  ssize_t ignored = ::read(wake_fd_, &count, sizeof count);  // one read resets the counter
  (void)ignored;
}

void ConsumerQueue::DrainSocketWakeups() {
  char buf[64];
  // Empties every pending wake datagram; their number does not matter, because Take reads the ring
  // itself.
  while (::recv(wake_socket_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace internal

// ---- Registered messages ----------------------------------------------------

MessageId RegisterMessage(std::string_view name) {
  // Names are newline-delimited lines in the table, so empty names, newlines and NULs are refused,
  // as are names over 255 bytes.
  if (name.empty() || name.size() > 255 || name.find('\n') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return 0;
  }
  static std::mutex mu;
  // Per-process cache keyed by namespace and name; only successful ids are stored.
  static std::map<std::pair<std::string, std::string>, MessageId> ids;
  auto* cache = &ids;
  std::string ns = CurrentNamespace();
  // The process mutex is held across the file work too, so threads of one process register one at
  // a time; flock does the same between processes.
  std::lock_guard<std::mutex> lock(mu);
  auto key = std::make_pair(ns, std::string(name));
  if (auto it = cache->find(key); it != cache->end()) return it->second;

  std::string folder;
  if (!internal::NamespaceFolder(&folder).ok()) return 0;
  std::string path = folder + "/messages";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  MessageId id = 0;
  // Waits for the exclusive lock; if it cannot be had, id stays 0.
  if (::flock(fd, LOCK_EX) == 0) {
    std::string table;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) table.append(buf, static_cast<size_t>(n));
    // One name per line; a name's id is its line number past the first id.
    uint32_t index = 0;
    // After the scan, start is the offset just past the last complete line, which is where a new
    // name is written.
    size_t start = 0;
    while (start < table.size()) {
      size_t end = table.find('\n', start);
      if (end == std::string::npos) break;  // a torn last line is ignored
      // For example, with lines A and B in the table, looking up B stops at index 1 and yields
      // 0xC001.
      if (std::string_view(table).substr(start, end - start) == name) {
        id = kFirstRegisteredMessage + index;
        break;
      }
      ++index;
      start = end + 1;
    }
    // The range 0xC000 to 0xFFFF holds 16384 names; once index reaches that, the name gets 0.
    if (id == 0 && kFirstRegisteredMessage + index <= kLastRegisteredMessage) {
      std::string line = std::string(name) + "\n";
      if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) >= 0 &&
          ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        id = kFirstRegisteredMessage + index;
      }
    }
  }
  ::close(fd);
  if (id != 0) (*cache)[key] = id;
  return id;
}

// ---- Posting ----------------------------------------------------------------

Status PostThreadMessage(ThreadId target, MessageId message, WParam wparam, LParam lparam) {
  using namespace internal;
  Status status;
  // A cached view may belong to a consumer that has since gone, so open and alive are checked
  // under the lock on every post.
  std::shared_ptr<QueueView> view = Posters().Get(target, &status);
  if (!view) return status;
  SharedQueue* q = view->queue;
  LockRobust(&q->lock);
  bool open = q->open != 0;
  if (open) {
    // The consumer holds alive while its queue is open. Locking it, or getting EOWNERDEAD from a
    // dead owner, means the consumer ended without Close.
    int rc = pthread_mutex_trylock(&q->alive);
    if (rc == 0 || rc == EOWNERDEAD) {
      // Nobody holds it: the consumer ended without closing its queue.
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&q->alive);
      pthread_mutex_unlock(&q->alive);
      __atomic_store_n(&q->open, 0, __ATOMIC_SEQ_CST);
      open = false;
    }
  }
  if (!open) {
    pthread_mutex_unlock(&q->lock);
    // Dropping the cached view makes the next post claim and map the object afresh.
    Posters().Drop(target, view);
    return Status::Error(ErrorCode::kNoQueue, "thread " + std::to_string(target) + " has no queue");
  }
  uint64_t tail = __atomic_load_n(&q->tail, __ATOMIC_RELAXED);
  // tail minus head is the number of unread messages; at 8192 the post is refused rather than
  // overwriting an unread slot.
  if (tail - __atomic_load_n(&q->head, __ATOMIC_ACQUIRE) >= kQueueCapacity) {
    pthread_mutex_unlock(&q->lock);
    return Status::Error(ErrorCode::kWouldBlock, "queue of thread " + std::to_string(target) + " is full");
  }
  q->slots[tail % kQueueCapacity] =
      QueuedMessage{message, 0, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)};
  // Publish the slot, then see whether the consumer sleeps (see Take).
  __atomic_store_n(&q->tail, tail + 1, __ATOMIC_SEQ_CST);
  // The exchange lets only one of the posters that saw sleeping set send the wake-up; the others
  // return without a system call.
  bool wake = __atomic_load_n(&q->sleeping, __ATOMIC_SEQ_CST) != 0 &&
              __atomic_exchange_n(&q->sleeping, 0, __ATOMIC_SEQ_CST) != 0;
  // consumer_pid and wake_fd are read under the lock, where Open and Close write them.
  bool local = q->consumer_pid == ProcessId();
  int wake_fd = q->wake_fd;
  // The consumer closes wake_fd only once no local waker is left, so the
  // number cannot be reused under us between the unlock and the write.
  if (wake && local) __atomic_add_fetch(&q->local_wakers, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&q->lock);
  if (!wake) return Status::Ok();
  // A poster in another process cannot use the consumer's eventfd number, so it wakes the consumer
  // through the abstract socket.
  if (!local) return RemoteWake(target);
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd, &one, sizeof one);
  (void)ignored;
  // Lowering the count lets a consumer spinning in Close go on to close the eventfd.
  __atomic_sub_fetch(&q->local_wakers, 1, __ATOMIC_SEQ_CST);
  return Status::Ok();
}

}  // namespace tqx::platform
