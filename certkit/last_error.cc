/*
 * Keeps one last-error code per thread in a thread-local variable and maps errno of failed file
 * calls onto the service's codes, falling back to kErrFileError for any errno not listed.
 */
#include "certkit/last_error.h"

#include <cerrno>

namespace certkit {
namespace {

thread_local uint32_t t_last_error = 0;

}  // namespace

void SetLastError(uint32_t code) { t_last_error = code; }

uint32_t LastError() { return t_last_error; }

uint32_t ErrnoToCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kErrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrAccessDenied;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EWOULDBLOCK:
      return kErrSharingViolation;
    default:
      return kErrFileError;
  }
}

}  // namespace certkit
