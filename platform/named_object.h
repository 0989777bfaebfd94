// Named kernel objects: file mappings, mutexes and events shared by name.
//
// Every process of the same user that uses the same namespace sees the same
// object under the same name. The namespace is the environment variable
// TQX_NAMESPACE when set (read at each create or open), otherwise "default".
// Names are case-sensitive; a name that is empty, holds '/' or a NUL byte, or
// is longer than kMaxObjectNameLength fails with kInvalidArgument and is never
// truncated.
//
// Lifetime: an object lives while some process holds a handle to it, and is
// gone once its last holder closes it or ends, by a crash too. Creating a name
// whose last holder died therefore creates a fresh object.
//
// A handle object (NamedMapping, NamedMutex, NamedEvent) is owned by one thread
// at a time; different handles to one object may be used from any threads and
// processes. Handles are not inherited by programs started with exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>
#include <string_view>

#include "platform/status.h"

namespace tqx::platform {

constexpr size_t kMaxObjectNameLength = 200;

// The namespace in force for this process now, and whether `name` is usable.
std::string CurrentNamespace();
Status ValidateObjectName(std::string_view name);

// A named file mapping: a fixed-size block of memory, zero-filled when first
// created, backed by memory rather than a disk file.
class NamedMapping {
 public:
  NamedMapping();
  ~NamedMapping();  // closes
  NamedMapping(const NamedMapping&) = delete;
  NamedMapping& operator=(const NamedMapping&) = delete;

  // Creates the mapping with `size` bytes, or opens it when it exists already
  // (*existed tells which; an existing mapping keeps its own size and content).
  Status Create(std::string_view name, size_t size, bool* existed);
  // Opens an existing mapping: kNotFound when there is none.
  Status Open(std::string_view name);

  // Maps a view of the first `size` bytes with read and write access.
  // The view stays valid until UnmapView or Close.
  Status MapView(size_t size);
  void UnmapView();
  uint8_t* view() const { return view_; }
  size_t view_size() const { return view_size_; }

  void Close();  // unmaps and gives up this handle
  bool is_open() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint8_t* view_ = nullptr;
  size_t view_size_ = 0;
};

enum class WaitResult {
  kAcquired,   // the caller owns the mutex
  kTimedOut,   // not acquired in time
  kAbandoned,  // the owner ended without releasing; the caller owns it now
  kFailed,     // not open, or the service failed
};

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A named mutex that works across processes. Recursive: the owner may wait on
// it again and then releases it as often. Only the owner releases it.
class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();  // closes (a mutex still owned is then abandoned)
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, not owned, or opens it when it exists (*existed tells).
  Status Create(std::string_view name, bool* existed);
  // Opens an existing mutex: kNotFound when there is none.
  Status Open(std::string_view name);

  // Waits at most `timeout_ms` milliseconds (kInfinite: no limit).
  WaitResult Wait(uint32_t timeout_ms);
  // kNotOwner when the calling thread does not own the mutex.
  Status Release();

  void Close();
  bool is_open() const { return state_ != nullptr; }

 private:
  Status Claim(std::string_view name, bool create, bool* existed);

  struct State;
  std::unique_ptr<State> state_;
};

// A named event. Nothing in the system signals or waits on it: its existence
// is the marker. Created manual-reset and not signalled.
class NamedEvent {
 public:
  NamedEvent();
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  Status Create(std::string_view name, bool* existed);
  Status Open(std::string_view name);  // kNotFound when there is none
  void Close();
  bool is_open() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tqx::platform
