// The two ways tqxwatch shows a watch.
//
// StreamOutput writes one record per frame or connection event to standard
// output in the chosen format (lines, JSON or hex), and notes for people
// (connection failures, retries, a lost connection, the summary) to standard
// error. TableOutput draws the live table in place on a terminal, in the
// terminal's alternate screen, at most ten times a second, and leaves the
// final table on the normal screen when it ends. Both belong to the thread
// that runs the watch.
#pragma once

#include <cstdio>
#include <string>

#include "tools/tqxwatch/live_table.h"
#include "tools/tqxwatch/watch.h"

namespace tqx::tqxwatch {

class StreamOutput : public WatchOutput {
 public:
  // `target` is "host:port", for the notes.
  StreamOutput(OutputFormat format, std::FILE* out, std::FILE* notes, bool quiet,
               std::string target);

  void Connected(const ConnectedEvent& event) override;
  void Received(const Item& item) override;
  void Lost(uint64_t offset, const std::string& reason) override;
  void ConnectFailed(const std::string& reason, std::optional<uint32_t> retry_ms) override;
  void External(uint32_t host_window, const uint8_t* reply) override;
  void Flush() override;
  void Finish(const WatchResult& result, double elapsed_s) override;

 private:
  void Write(const std::string& text);
  void Note(const std::string& text);

  const OutputFormat format_;
  std::FILE* const out_;
  std::FILE* const notes_;
  const bool quiet_;
  const std::string target_;
  uint64_t frames_ = 0;
  uint64_t statuses_ = 0;
};

class TableOutput : public WatchOutput {
 public:
  TableOutput(std::FILE* out, std::FILE* notes, bool quiet, std::string target, std::string client);
  ~TableOutput() override;

  void Connected(const ConnectedEvent& event) override;
  void Received(const Item& item) override;
  void Lost(uint64_t offset, const std::string& reason) override;
  void ConnectFailed(const std::string& reason, std::optional<uint32_t> retry_ms) override;
  void External(uint32_t host_window, const uint8_t* reply) override;
  void Flush() override;
  void Finish(const WatchResult& result, double elapsed_s) override;

 private:
  void Draw();
  void LeaveScreen();

  std::FILE* const out_;
  std::FILE* const notes_;
  const bool quiet_;
  const std::string target_;
  LiveTable table_;
  bool on_screen_ = false;
  bool dirty_ = true;
  uint64_t last_draw_ms_ = 0;
  bool lost_ = false;    // the last connection was lost, and none made since
  std::string failure_;  // the reason of a last failed connection attempt
};

}  // namespace tqx::tqxwatch
