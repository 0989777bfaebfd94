// The service's last-error code: one per thread, as the original platform
// keeps it, so that an export can return "the code at the moment of failure"
// after several internal steps. Every internal step that fails sets it; the
// exports read it. Any thread; each sees only its own value.
#pragma once

#include <cstdint>

#include "include/certkit.h"

namespace certkit {

// Service codes by name, as uint32_t (the include/certkit.h macros are int32_t).
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrNotEnoughMemory = 8;
inline constexpr uint32_t kErrSharingViolation = 32;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrMoreData = 234;
inline constexpr uint32_t kErrInvalidArg = 0x80070057u;
inline constexpr uint32_t kErrBadUid = 0x80090001u;
inline constexpr uint32_t kErrBadKey = 0x80090003u;
inline constexpr uint32_t kErrBadData = 0x80090005u;
inline constexpr uint32_t kErrBadSignature = 0x80090006u;
inline constexpr uint32_t kErrBadAlgId = 0x80090008u;
inline constexpr uint32_t kErrNoKey = 0x8009000Du;
inline constexpr uint32_t kErrNoMemory = 0x8009000Eu;
inline constexpr uint32_t kErrBadPublicKey = 0x80090015u;
inline constexpr uint32_t kErrBadKeyset = 0x80090016u;
inline constexpr uint32_t kErrFail = 0x80090020u;
inline constexpr uint32_t kErrMsgError = 0x80091001u;
inline constexpr uint32_t kErrUnknownAlgo = 0x80091002u;
inline constexpr uint32_t kErrInvalidMsgType = 0x80091004u;
inline constexpr uint32_t kErrHashValue = 0x80091007u;
inline constexpr uint32_t kErrBadEncode = 0x80092002u;
inline constexpr uint32_t kErrFileError = 0x80092003u;
inline constexpr uint32_t kErrNotFound = 0x80092004u;
inline constexpr uint32_t kErrUnexpectedMsgType = 0x8009200Au;
inline constexpr uint32_t kErrNoKeyProperty = 0x8009200Bu;
inline constexpr uint32_t kErrBadMsg = 0x8009200Du;
inline constexpr uint32_t kErrAsn1Eod = 0x80093102u;
inline constexpr uint32_t kErrAsn1Corrupt = 0x80093103u;
inline constexpr uint32_t kErrAsn1BadTag = 0x8009310Bu;

void SetLastError(uint32_t code);
uint32_t LastError();

// Sets the code and returns false, for `return Fail(kErrNotFound);`.
inline bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

// The last error as an export's result; never 0 (a step that failed without
// naming a cause reports the generic failure).
inline int32_t LastErrorResult() {
  uint32_t code = LastError();
  return static_cast<int32_t>(code != 0 ? code : kErrFail);
}

// Maps errno of a failed file operation to the service's code.
uint32_t ErrnoToCode(int err);

}  // namespace certkit
