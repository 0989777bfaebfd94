// Log writers: plain appends, stamped lines, and size-based rotation.
//
// Every log is an 8-bit text file named without a folder, so it lives in the
// current folder of the host process. Each call opens, writes and closes its
// file; nothing is kept between calls. While a write is in progress the file is
// held exclusively (an advisory lock on this platform): a writer that cannot
// have it, or cannot open the file at all, drops its text. None of these
// functions reports failure, because a lost log line must never disturb the
// feed or the clients.
//
// A rotated log is one that has grown past kRotationLimitBytes; before the next
// stamped line it is moved into the folder "Logs" under a name that starts with
// the moment of that write, and a fresh file takes the line. The error log is
// written only by AppendToFile and is therefore never rotated.
//
// No state; any thread. Writers in one process rely on their callers to keep
// to one thread per file (the server thread); writers in different processes
// share a file through the lock or, for the thunk, through WriteDiagnosticLine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/logs/date_value.h"

namespace tqx::logs {

// A log larger than this is rotated before its next stamped line; a log of
// exactly this size is still appended to.
inline constexpr uint64_t kRotationLimitBytes = 1'200'000;
inline constexpr std::string_view kRotationFolder = "Logs";
inline constexpr std::string_view kErrorLogName = "tolmar.err";

// Appends `text` byte for byte, adding nothing, and creates the file when it is
// missing (an empty text only creates it). Never rotates.
void AppendToFile(const std::string& file_name, std::string_view text);

// Appends "dd/mm/YYYY - HH:MM:SS <text>\r\n", stamped with the moment of the
// call, rotating the file first when it is over the limit.
void WriteLogLine(const std::string& file_name, std::string_view text);

// The line that WriteLogLine writes for `text` at `moment`.
std::string StampedLogLine(const DateValue& moment, std::string_view text);

// The rotation and exclusive append shared by every rotated log: when the file
// is over the limit, moves it to RotatedLogPath(file_name, moment) (a failed
// move leaves it in place, to be tried again by the next line); then appends
// `line` as it stands. The data logs call this with lines of their own.
void WriteRotatedLine(const std::string& file_name, std::string_view line, const DateValue& moment);

// "Logs/ddmmYYYY HHMMSS <file_name>" for a rotation at `moment`.
std::string RotatedLogPath(const std::string& file_name, const DateValue& moment);

// "dd/mm/YYYY : HH:MM:SS<message>\r\n"; messages begin with " - ". The line
// end keeps one entry per line.
std::string ErrorLogEntry(const DateValue& moment, std::string_view message);

// Appends ErrorLogEntry(now, message) to the error log.
void WriteErrorLogEntry(std::string_view message);

}  // namespace tqx::logs
