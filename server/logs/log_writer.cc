#include "server/logs/log_writer.h"

#include "platform/files.h"

namespace tqx::logs {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

void Rotate(const std::string& file_name, const DateValue& moment) {
  // An existing folder is the usual case, and a folder that cannot be made
  // shows up as a failed move; either way the line still goes to the log.
  (void)platform::MakeDirectory(std::string(kRotationFolder));
  (void)platform::MoveFile(file_name, RotatedLogPath(file_name, moment));
}

}  // namespace

void AppendToFile(const std::string& file_name, std::string_view text) {
  (void)platform::AppendToFileExclusive(file_name, text);
}

void WriteLogLine(const std::string& file_name, std::string_view text) {
  const DateValue moment = DateValue::Now();
  WriteRotatedLine(file_name, StampedLogLine(moment, text), moment);
}

std::string StampedLogLine(const DateValue& moment, std::string_view text) {
  // Lines come many to a second; the stamp only changes with the second.
  thread_local DateValue stamped_moment(0.0, DateStatus::kNull);
  thread_local std::string stamp;
  if (moment.date() != stamped_moment.date() || moment.status() != stamped_moment.status()) {
    stamp = moment.Format("%d/%m/%Y - %H:%M:%S ");
    stamped_moment = moment;
  }
  std::string line = stamp;
  line.append(text);
  line.append(kLineEnd);
  return line;
}

void WriteRotatedLine(const std::string& file_name, std::string_view line,
                      const DateValue& moment) {
  // The size is looked at on the open file as the line is written; only a
  // file over the limit costs a second open, after its move.
  bool over_limit = false;
  (void)platform::AppendToFileExclusiveWithin(file_name, line, kRotationLimitBytes, &over_limit);
  if (!over_limit) return;
  Rotate(file_name, moment);
  (void)platform::AppendToFileExclusive(file_name, line);
}

std::string RotatedLogPath(const std::string& file_name, const DateValue& moment) {
  return platform::JoinPath(kRotationFolder, moment.Format("%d%m%Y %H%M%S ") + file_name);
}

std::string ErrorLogEntry(const DateValue& moment, std::string_view message) {
  std::string entry = moment.Format("%d/%m/%Y : %H:%M:%S");
  entry.append(message);
  entry.append(kLineEnd);
  return entry;
}

void WriteErrorLogEntry(std::string_view message) {
  AppendToFile(std::string(kErrorLogName), ErrorLogEntry(DateValue::Now(), message));
}

}  // namespace tqx::logs
