/*
 * Keeps named objects as files in a per-user, per-namespace folder and tracks their holders with
 * flocks. NamespaceFolder builds and checks that folder. ClaimObject and ReleaseObject each hold
 * the folder's guard flock while they decide whether to reset, join or remove an object file. A
 * claim keeps a shared flock on its file, so an exclusive non-blocking flock that succeeds proves
 * no other holder is left. MapShared and InitSharedMutex then work on the descriptor of a claimed
 * file.
 */
#include "platform/object_store_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/named_object.h"

namespace tqx::platform {

// Copies the view into an owned string, because the text it points at lives in the process
// environment.
std::string CurrentNamespace() { return std::string(internal::NamespaceName()); }

Status ValidateObjectName(std::string_view name) {
  if (name.empty()) return Status::Error(ErrorCode::kInvalidArgument, "empty object name");
  if (name.size() > kMaxObjectNameLength) {
    return Status::Error(ErrorCode::kInvalidArgument,
                         "object name longer than " + std::to_string(kMaxObjectNameLength));
  }
  // The name becomes one path component: a '/' would reach outside the folder, and a NUL would cut
  // the C path short in open, so "a/b" is refused here.
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return Status::Error(ErrorCode::kInvalidArgument, "object name holds '/' or NUL");
  }
  return Status::Ok();
}

namespace internal {

std::string_view NamespaceName() {
  const char* ns = std::getenv("TQX_NAMESPACE");
  // An unset or empty TQX_NAMESPACE both give "default".
  return (ns != nullptr && *ns != '\0') ? std::string_view(ns) : std::string_view("default");
}

namespace {

// Cached process id; 0 means not known yet.
std::atomic<int32_t> g_process_id{0};
void ForgetProcessId() { g_process_id.store(0, std::memory_order_relaxed); }
// Registered during static initialisation as a child-only fork handler, so a forked child reads
// its own pid on its next ProcessId call.
[[maybe_unused]] const int g_process_id_atfork = pthread_atfork(nullptr, nullptr, ForgetProcessId);

}  // namespace

int32_t ProcessId() {
  int32_t id = g_process_id.load(std::memory_order_relaxed);
  // Two threads may both miss the cache here; both store the same pid, so the race is harmless.
  if (id == 0) {
    id = static_cast<int32_t>(::getpid());
    g_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

namespace {

// The private root of this user: its own folder, not reachable by others.
Status EnsurePrivateFolder(const std::string& path) {
  // EEXIST is accepted, so the lstat below decides. It does not follow a symlink, so a link placed
  // at the path fails S_ISDIR, and a folder owned by another user fails the uid check.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::FromSystemError(errno, "mkdir " + path);
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::FromSystemError(errno, "stat " + path);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Status::Error(ErrorCode::kSystem, path + " is not a folder of this user");
  }
  return Status::Ok();
}

std::string BaseFolder() {
  struct stat st;
  // /dev/shm is used only when it is a writable directory. Otherwise XDG_RUNTIME_DIR is used, but
  // only if it is an absolute path, and /tmp is the last choice.
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') return runtime;
  return "/tmp";
}

// Holds the namespace's guard flock for its lifetime.
class GuardLock {
 public:
  explicit GuardLock(const std::string& folder) {
    std::string path = folder + "/.guard";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      status_ = Status::FromSystemError(errno, "open " + path);
      return;
    }
    // The blocking exclusive lock is retried when a signal interrupts it. Any other failure is
    // kept in status_, and the descriptor stays for the destructor to close.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = Status::FromSystemError(errno, "lock " + path);
        return;
      }
    }
  }
  // Closing the descriptor drops the guard flock, so the lock lasts exactly as long as this
  // object's scope.
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  const Status& status() const { return status_; }

 private:
  // Stays -1 when the open failed.
  int fd_ = -1;
  Status status_;
};

}  // namespace

// The namespace passes the same checks as an object name because it becomes a path component. With
// euid 1000, TQX_NAMESPACE unset and /dev/shm usable, the result is "/dev/shm/tqx-1000/default".
// *folder is written only on success.
Status NamespaceFolder(std::string* folder) {
  std::string ns = CurrentNamespace();
  if (Status s = ValidateObjectName(ns); !s.ok()) {
    return Status::Error(ErrorCode::kInvalidArgument, "TQX_NAMESPACE: " + s.message());
  }
  std::string root = BaseFolder() + "/tqx-" + std::to_string(::geteuid());
  if (Status s = EnsurePrivateFolder(root); !s.ok()) return s;
  std::string path = root + "/" + ns;
  if (Status s = EnsurePrivateFolder(path); !s.ok()) return s;
  *folder = path;
  return Status::Ok();
}

Status ClaimObject(std::string_view kind, std::string_view name, bool create,
                   const std::function<Status(int fd)>& init, ObjectClaim* claim, bool* existed) {
  if (Status s = ValidateObjectName(name); !s.ok()) return s;
  std::string folder;
  if (Status s = NamespaceFolder(&folder); !s.ok()) return s;
  // With kind "k" and name "n" the path is "<folder>/k.n".
  std::string path = folder + "/" + std::string(kind) + "." + std::string(name);

  // The guard is taken only after the folder exists. Its scope runs to every return below, so the
  // open, the liveness test, the reset and the shared lock happen as one step.
  GuardLock guard(folder);
  if (!guard.status().ok()) return guard.status();

  // O_NOFOLLOW refuses a symlink at the object path. Without `create`, a missing file gives
  // ENOENT, which is reported as kNotFound.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno == ENOENT) return Status::Error(ErrorCode::kNotFound, "no object " + std::string(name));
    return Status::FromSystemError(errno, "open " + path);
  }
  bool live;
  // The exclusive lock is granted only when no descriptor holds any flock on the file. EWOULDBLOCK
  // means at least one holder keeps its shared lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    live = false;  // nobody holds it: new, or left behind by holders that are gone
  } else if (errno == EWOULDBLOCK) {
    live = true;
  } else {
    Status s = Status::FromSystemError(errno, "lock " + path);
    ::close(fd);
    return s;
  }
  if (!live) {
    // Without `create`, a leftover with no holder is removed, so it is reported the same way as a
    // missing file.
    if (!create) {
      ::unlink(path.c_str());
      ::close(fd);
      return Status::Error(ErrorCode::kNotFound, "no object " + std::string(name));
    }
    Status s;
    // Truncation gives init an empty file. If the truncation or init fails, the file is unlinked,
    // so the next claimer never finds a half-built object.
    if (::ftruncate(fd, 0) != 0) s = Status::FromSystemError(errno, "reset " + path);
    if (s.ok()) s = init(fd);
    if (!s.ok()) {
      ::unlink(path.c_str());
      ::close(fd);
      return s;
    }
  }
  // Under the guard nobody else holds the exclusive lock, so this is granted
  // at once; it turns our exclusive claim (if any) into a shared one.
  if (::flock(fd, LOCK_SH) != 0) {
    Status s = Status::FromSystemError(errno, "lock " + path);
    ::close(fd);
    return s;
  }
  claim->fd = fd;
  claim->path = std::move(path);
  // true only when another holder kept the file alive at the moment of the claim.
  if (existed != nullptr) *existed = live;
  return Status::Ok();
}

void ReleaseObject(ObjectClaim* claim) {
  // A released or never-filled claim has fd -1, so a second release does nothing.
  if (claim->fd < 0) return;
  // The guard folder is recovered by cutting the path at its last '/'.
  std::string folder = claim->path.substr(0, claim->path.rfind('/'));
  {
    GuardLock guard(folder);
    // Our own shared lock goes away in the attempt; we close right after.
    if (guard.status().ok() && ::flock(claim->fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(claim->path.c_str());
    }
    ::close(claim->fd);
  }
  claim->fd = -1;
  claim->path.clear();
}

void* MapShared(int fd, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // mmap reports failure as MAP_FAILED, not null; it is turned into nullptr here.
  return p == MAP_FAILED ? nullptr : p;
}

// The attributes are set in order and the first nonzero result stops the rest. pthread calls
// return an error number instead of setting errno, so rc goes straight into FromSystemError. On
// the error-checking type, an unlock by a thread that does not own the mutex returns EPERM, which
// FromSystemError maps to kNotOwner.
Status InitSharedMutex(void* mutex, bool recursive) {
  pthread_mutexattr_t attr;
  if (int rc = pthread_mutexattr_init(&attr); rc != 0) return Status::FromSystemError(rc, "mutex");
  int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) {
    rc = pthread_mutexattr_settype(&attr,
                                   recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
  }
  if (rc == 0) rc = pthread_mutex_init(static_cast<pthread_mutex_t*>(mutex), &attr);
  // Destroyed on every path once init of the attributes succeeded.
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return Status::FromSystemError(rc, "mutex init");
  return Status::Ok();
}

}  // namespace internal
}  // namespace tqx::platform
