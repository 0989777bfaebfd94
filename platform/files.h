// The few file operations of the logs, with this platform's paths.
//
// Paths are relative to the current folder unless absolute. Code above the
// layer joins folder and file names with JoinPath and never spells a
// separator. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tqx::platform {

std::string JoinPath(std::string_view folder, std::string_view name);

// Appends `bytes` at the end of the file, creating it when missing and never
// truncating it. The file is held exclusively for the length of the write:
// when another writer holds it, nothing is written and kWouldBlock returns.
// Empty `bytes` still create the file.
Status AppendToFileExclusive(const std::string& path, std::string_view bytes);

// As AppendToFileExclusive, but when the file is already larger than
// `size_limit` bytes nothing is written and *over_limit is set, so that the
// caller can deal with the file first. The size is read on the open, locked
// file, so no other writer can change it between the look and the write.
Status AppendToFileExclusiveWithin(const std::string& path, std::string_view bytes,
                                   uint64_t size_limit, bool* over_limit);

// Creates a folder; an existing folder gives kAlreadyExists.
Status MakeDirectory(const std::string& path);

// Moves a file; fails (kAlreadyExists) rather than replace an existing target.
Status MoveFile(const std::string& from, const std::string& to);

}  // namespace tqx::platform
