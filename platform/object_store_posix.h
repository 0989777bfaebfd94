// Internal to the POSIX platform layer: where named objects live and how their
// lifetime is kept.
//
// Each object is a file in the namespace's folder, /dev/shm/tqx-<uid>/<ns>/
// (a memory file system, so mappings never touch a disk). Every holder keeps a
// shared flock on the object's file; the kernel drops it when the holder
// closes or dies. A creator that can take the exclusive flock knows nobody
// holds the object, so whatever the file holds is a dead leftover and is
// reset. Create, open and last-close decisions are serialised by an exclusive
// flock on the folder's guard file, so two creators never both reset one
// object. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tqx::platform::internal {

// The namespace in force now, without copying it.
std::string_view NamespaceName();

// This process's id, without a system call after the first (reset in a child
// after fork).
int32_t ProcessId();

// The folder of the current namespace, created (mode 0700) when missing.
Status NamespaceFolder(std::string* folder);

// One holder's claim on an object file.
struct ObjectClaim {
  int fd = -1;
  std::string path;
};

// Claims the object `kind`.`name`. With `create`, a missing or dead object is
// made afresh by `init(fd)` (the file is empty when it runs) and *existed is
// false; a live one is joined and *existed is true. Without `create`, a
// missing or dead object gives kNotFound.
Status ClaimObject(std::string_view kind, std::string_view name, bool create,
                   const std::function<Status(int fd)>& init, ObjectClaim* claim, bool* existed);

// Gives up the claim; the last holder removes the file.
void ReleaseObject(ObjectClaim* claim);

// Maps `size` bytes of an object file shared and writable; null on failure.
void* MapShared(int fd, size_t size);

// Initialises a process-shared, robust mutex in shared memory.
Status InitSharedMutex(void* mutex, bool recursive);

}  // namespace tqx::platform::internal
