/*
 * Builds Status values. Error stores a code, a message and a system error number. FromSystemError
 * picks the closest ErrorCode for an errno value and writes "<what>: <system text>" as the
 * message.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace tqx::platform {

Status Status::Error(ErrorCode code, std::string message, int system_error) {
  Status s;
  // kOk given as an error code becomes kSystem, so a result built by Error never reads as ok.
  s.code_ = code == ErrorCode::kOk ? ErrorCode::kSystem : code;
  s.message_ = std::move(message);
  s.system_error_ = system_error;
  return s;
}

Status Status::FromSystemError(int system_error, std::string_view what) {
  ErrorCode code;
  // Several numbers share one code, for example ENOENT and ESRCH both give kNotFound. Numbers not
  // listed give kSystem. system_error_ always keeps the original number.
  switch (system_error) {
    case ENOENT:
    case ESRCH:
      code = ErrorCode::kNotFound;
      break;
    case EEXIST:
    case EADDRINUSE:
      code = ErrorCode::kAlreadyExists;
      break;
    case EAGAIN:
    case EINPROGRESS:
      code = ErrorCode::kWouldBlock;
      break;
    case ETIMEDOUT:
      code = ErrorCode::kTimedOut;
      break;
    case ENOMEM:
    case ENOSPC:
      code = ErrorCode::kNoMemory;
      break;
    case EINVAL:
    case ENAMETOOLONG:
    case EBADF:
      code = ErrorCode::kInvalidArgument;
      break;
    case EPERM:
      code = ErrorCode::kNotOwner;
      break;
    case ECONNREFUSED:
      code = ErrorCode::kNoQueue;
      break;
    default:
      code = ErrorCode::kSystem;
  }
  std::string message(what);
  message += ": ";
  message += std::strerror(system_error);
  return Error(code, std::move(message), system_error);
}

std::string Status::ToString() const {
  if (ok()) return "ok";
  // An error with an empty message prints "error".
  return message_.empty() ? "error" : message_;
}

}  // namespace tqx::platform
