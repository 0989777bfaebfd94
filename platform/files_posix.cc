#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace tqx::platform {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

namespace {

Status WriteAll(int fd, const std::string& path, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromSystemError(errno, "write " + path);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

// Opens for appending and takes the exclusive lock; -1 with *status on failure.
int OpenLocked(const std::string& path, Status* status) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *status = Status::FromSystemError(errno, "open " + path);
    return -1;
  }
  // Held by nobody else for the length of this write; a writer that cannot
  // have it drops its bytes rather than wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    *status = Status::FromSystemError(err == EWOULDBLOCK ? EAGAIN : err, "lock " + path);
    return -1;
  }
  return fd;
}

}  // namespace

Status AppendToFileExclusive(const std::string& path, std::string_view bytes) {
  Status status;
  int fd = OpenLocked(path, &status);
  if (fd < 0) return status;
  status = WriteAll(fd, path, bytes);
  ::close(fd);  // releases the lock
  return status;
}

Status AppendToFileExclusiveWithin(const std::string& path, std::string_view bytes,
                                   uint64_t size_limit, bool* over_limit) {
  *over_limit = false;
  Status status;
  int fd = OpenLocked(path, &status);
  if (fd < 0) return status;
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > size_limit) {
    *over_limit = true;
  } else {
    status = WriteAll(fd, path, bytes);
  }
  ::close(fd);
  return status;
}

Status MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return Status::FromSystemError(errno, "mkdir " + path);
  return Status::Ok();
}

Status MoveFile(const std::string& from, const std::string& to) {
  // Like the move of the original platform, never replace an existing target:
  // link the new name first, then drop the old one.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Status::FromSystemError(errno, "move " + from + " to " + to);
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return Status::FromSystemError(err, "move " + from);
  }
  return Status::Ok();
}

}  // namespace tqx::platform
