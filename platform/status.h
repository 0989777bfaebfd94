// Status: the result of a platform call.
//
// Every call of the platform layer reports failure through its result; none
// throws and none aborts. A Status is either ok or carries a code that callers
// may branch on, the system's own error number where there was one, and a short
// text for logs. The system error is turned into a Status in one place
// (Status::FromSystemError), so callers never look at errno themselves.
//
// Value type; any thread.
#pragma once

#include <string>
#include <string_view>

namespace tqx::platform {

enum class ErrorCode {
  kOk = 0,
  kInvalidArgument,  // a name the service cannot take, a bad size, a null pointer
  kNotFound,         // no object, file, module or export of that name
  kAlreadyExists,
  kNoQueue,          // the target thread has no message queue (or no longer exists)
  kWouldBlock,       // the operation would have to wait
  kTimedOut,
  kNotOpen,          // the object is not open
  kNotOwner,         // release of a mutex the caller does not own
  kNoMemory,
  kSystem,           // any other failure of the underlying service
};

class Status {
 public:
  Status() = default;  // ok

  static Status Ok() { return Status(); }
  static Status Error(ErrorCode code, std::string message, int system_error = 0);
  // Maps a system error number (errno) to a code; `what` names the failed step.
  static Status FromSystemError(int system_error, std::string_view what);

  bool ok() const { return code_ == ErrorCode::kOk; }
  ErrorCode code() const { return code_; }
  int system_error() const { return system_error_; }
  const std::string& message() const { return message_; }
  std::string ToString() const;

 private:
  ErrorCode code_ = ErrorCode::kOk;
  int system_error_ = 0;
  std::string message_;
};

}  // namespace tqx::platform
