/*
 * Implements named mappings, mutexes and events on POSIX by claiming a descriptor per name through
 * ClaimObject and building each type on it. A mapping sizes its file with ftruncate when created
 * and maps views of it. A mutex file holds a marker and a process-shared recursive pthread mutex,
 * set up by the create callback and checked by every opener. An event is only the claim. Each
 * Create and Open closes the handle first and installs new state only after every step has
 * succeeded, releasing the claim on failure.
 */
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/named_object.h"
#include "platform/object_store_posix.h"

namespace tqx::platform {

using internal::ClaimObject;
using internal::ObjectClaim;
using internal::ReleaseObject;

// ---- NamedMapping -----------------------------------------------------------

struct NamedMapping::State {
  // Holds the descriptor (claim.fd) that views are mapped from.
  ObjectClaim claim;
  // The real size as read by fstat, which MapView checks against.
  size_t size = 0;
};

NamedMapping::NamedMapping() = default;
NamedMapping::~NamedMapping() { Close(); }

Status NamedMapping::Create(std::string_view name, size_t size, bool* existed) {
  Close();
  // Zero is refused before anything is claimed.
  if (size == 0) return Status::Error(ErrorCode::kInvalidArgument, "mapping of size 0");
  auto state = std::make_unique<State>();
  bool was_there = false;
  // A fresh file of `size` bytes reads as zeros.
  Status s = ClaimObject(
      "map", name, true,
      [size](int fd) {
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
          return Status::FromSystemError(errno, "size mapping");
        }
        return Status::Ok();
      },
      &state->claim, &was_there);
  if (!s.ok()) return s;
  struct stat st;
  if (::fstat(state->claim.fd, &st) != 0) {
    Status err = Status::FromSystemError(errno, "stat mapping");
    ReleaseObject(&state->claim);
    return err;
  }
  // The size is read back from the file rather than taken from `size`. Creating "X" at 64 bytes
  // and then calling Create("X", 4096) on another handle leaves 64 here.
  state->size = static_cast<size_t>(st.st_size);
  state_ = std::move(state);
  // *existed is written only on success.
  if (existed != nullptr) *existed = was_there;
  return Status::Ok();
}

Status NamedMapping::Open(std::string_view name) {
  Close();
  auto state = std::make_unique<State>();
  Status s = ClaimObject("map", name, false, nullptr, &state->claim, nullptr);
  if (!s.ok()) return s;
  struct stat st;
  if (::fstat(state->claim.fd, &st) != 0) {
    Status err = Status::FromSystemError(errno, "stat mapping");
    ReleaseObject(&state->claim);
    return err;
  }
  state->size = static_cast<size_t>(st.st_size);
  state_ = std::move(state);
  return Status::Ok();
}

Status NamedMapping::MapView(size_t size) {
  if (!state_) return Status::Error(ErrorCode::kNotOpen, "mapping not open");
  // A 65535-byte mapping accepts a view of 65535 bytes and refuses one of 65536.
  if (size == 0 || size > state_->size) {
    return Status::Error(ErrorCode::kInvalidArgument, "view larger than the mapping");
  }
  // Any earlier view is unmapped first, so each handle has at most one view, and pointers into the
  // old view go stale.
  UnmapView();
  void* p = internal::MapShared(state_->claim.fd, size);
  if (p == nullptr) return Status::FromSystemError(errno, "map view");
  view_ = static_cast<uint8_t*>(p);
  view_size_ = size;
  return Status::Ok();
}

void NamedMapping::UnmapView() {
  if (view_ != nullptr) ::munmap(view_, view_size_);
  view_ = nullptr;
  view_size_ = 0;
}

void NamedMapping::Close() {
  // The view is unmapped before the claim is released, so no view outlives the handle's hold.
  UnmapView();
  if (state_) {
    ReleaseObject(&state_->claim);
    state_.reset();
  }
}

// ---- NamedMutex -------------------------------------------------------------

namespace {

// The creator stores this marker last, and an opener that reads any other value treats the object
// as not set up.
constexpr uint32_t kMutexMagic = 0x5451584Du;  // "TQXM"

// The layout of the mutex file: the marker first, then the pthread mutex shared between processes.
struct SharedMutex {
  uint32_t magic;
  pthread_mutex_t mutex;
};

}  // namespace

struct NamedMutex::State {
  ObjectClaim claim;
  // Points into this handle's own mapping of the mutex file, which Close unmaps.
  SharedMutex* shared = nullptr;
  // Ownership as seen through this handle, so that Close can give back what
  // this thread still holds; only the owning thread touches these.
  pthread_t owner{};
  // Counts the successful Waits through this handle that are not yet released, and Close unlocks
  // that many times.
  uint32_t depth = 0;
};

NamedMutex::NamedMutex() = default;
NamedMutex::~NamedMutex() { Close(); }

namespace {

// Maps an existing mutex file and accepts it only when the marker is set. On a mismatch it unmaps
// and returns kSystem, and the caller then releases its claim.
Status MapMutex(int fd, SharedMutex** out) {
  void* p = internal::MapShared(fd, sizeof(SharedMutex));
  if (p == nullptr) return Status::FromSystemError(errno, "map mutex");
  auto* m = static_cast<SharedMutex*>(p);
  if (m->magic != kMutexMagic) {
    ::munmap(p, sizeof(SharedMutex));
    return Status::Error(ErrorCode::kSystem, "mutex object is not initialised");
  }
  *out = m;
  return Status::Ok();
}

// The create callback. It sizes the file to one SharedMutex, which reads as zeros, sets up the
// recursive mutex, and stores the marker with release ordering only if that set-up worked. The
// mapping is dropped either way, and the mutex lives on in the file.
Status InitMutexFile(int fd) {
  if (::ftruncate(fd, sizeof(SharedMutex)) != 0) return Status::FromSystemError(errno, "size mutex");
  void* p = internal::MapShared(fd, sizeof(SharedMutex));
  if (p == nullptr) return Status::FromSystemError(errno, "map mutex");
  auto* m = static_cast<SharedMutex*>(p);
  Status s = internal::InitSharedMutex(&m->mutex, /*recursive=*/true);
  if (s.ok()) __atomic_store_n(&m->magic, kMutexMagic, __ATOMIC_RELEASE);
  ::munmap(p, sizeof(SharedMutex));
  return s;
}

}  // namespace

Status NamedMutex::Create(std::string_view name, bool* existed) { return Claim(name, true, existed); }

Status NamedMutex::Open(std::string_view name) { return Claim(name, false, nullptr); }

Status NamedMutex::Claim(std::string_view name, bool create, bool* existed) {
  Close();
  auto state = std::make_unique<State>();
  // Only Create passes InitMutexFile, so Open never sets a mutex up.
  Status s = ClaimObject("mtx", name, create, create ? InitMutexFile : nullptr, &state->claim,
                         existed);
  if (!s.ok()) return s;
  if (s = MapMutex(state->claim.fd, &state->shared); !s.ok()) {
    ReleaseObject(&state->claim);
    return s;
  }
  state_ = std::move(state);
  return Status::Ok();
}

WaitResult NamedMutex::Wait(uint32_t timeout_ms) {
  if (!state_) return WaitResult::kFailed;
  pthread_mutex_t* m = &state_->shared->mutex;
  // A free mutex is taken without reading the clock.
  int rc = pthread_mutex_trylock(m);
  // The trylock result is kept when the mutex was not busy (0, EOWNERDEAD or an error), or when
  // timeout 0 allows no wait, in which case EBUSY becomes kTimedOut.
  if (rc != EBUSY || timeout_ms == 0) {
    // taken, abandoned to us, or failed; or no time to wait
  } else if (timeout_ms == kInfinite) {
    rc = pthread_mutex_lock(m);
  } else {
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    // For 1500 ms this adds 1 s and 500,000,000 ns. If tv_nsec was 700,000,000, the sum of
    // 1,200,000,000 carries into one more second with 200,000,000 ns left.
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  }
  WaitResult result;
  switch (rc) {
    case 0:
      result = WaitResult::kAcquired;
      break;
    case EOWNERDEAD:
      // The owner ended holding it. We own it now; whatever it guarded may be
      // half-written, which is for the caller to judge.
      pthread_mutex_consistent(m);
      result = WaitResult::kAbandoned;
      break;
    case ETIMEDOUT:
    case EBUSY:
      // The mutex is not held here, so this returns before the ownership count is touched.
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
  // The count rises on every success, so two Waits need two Releases.
  state_->owner = pthread_self();
  ++state_->depth;
  return result;
}

Status NamedMutex::Release() {
  if (!state_) return Status::Error(ErrorCode::kNotOpen, "mutex not open");
  // The pthread mutex itself decides ownership, and a failed unlock returns before the count
  // changes.
  int rc = pthread_mutex_unlock(&state_->shared->mutex);
  if (rc != 0) return Status::FromSystemError(rc, "release mutex");
  if (state_->depth > 0) --state_->depth;
  return Status::Ok();
}

void NamedMutex::Close() {
  if (!state_) return;
  // A handle that goes away can never release again: give back what this
  // thread still holds through it instead of leaving the mutex stuck.
  if (state_->depth > 0 && pthread_equal(state_->owner, pthread_self())) {
    while (state_->depth > 0 && pthread_mutex_unlock(&state_->shared->mutex) == 0) --state_->depth;
  }
  ::munmap(state_->shared, sizeof(SharedMutex));
  ReleaseObject(&state_->claim);
  state_.reset();
}

// ---- NamedEvent -------------------------------------------------------------

struct NamedEvent::State {
  ObjectClaim claim;
};

NamedEvent::NamedEvent() = default;
NamedEvent::~NamedEvent() { Close(); }

Status NamedEvent::Create(std::string_view name, bool* existed) {
  Close();
  auto state = std::make_unique<State>();
  // An event needs no set-up, so its create callback does nothing, and the claim alone makes it
  // exist.
  Status s = ClaimObject(
      "evt", name, true, [](int) { return Status::Ok(); }, &state->claim, existed);
  if (!s.ok()) return s;
  state_ = std::move(state);
  return Status::Ok();
}

Status NamedEvent::Open(std::string_view name) {
  Close();
  auto state = std::make_unique<State>();
  Status s = ClaimObject("evt", name, false, nullptr, &state->claim, nullptr);
  if (!s.ok()) return s;
  state_ = std::move(state);
  return Status::Ok();
}

void NamedEvent::Close() {
  if (!state_) return;
  ReleaseObject(&state_->claim);
  state_.reset();
}

}  // namespace tqx::platform
