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

Status AppendToFileExclusive(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Status::FromSystemError(errno, "open " + path);
  // Held by nobody else for the length of this write; a writer that cannot
  // have it drops its bytes rather than wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    return Status::FromSystemError(err == EWOULDBLOCK ? EAGAIN : err, "lock " + path);
  }
  Status result;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Status::FromSystemError(errno, "write " + path);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);  // releases the lock
  return result;
}

bool GetFileSize(const std::string& path, uint64_t* size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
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
