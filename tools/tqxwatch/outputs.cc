/*
 * Implements the two WatchOutput sinks. StreamOutput renders each event to a Record right away,
 * writes it to `out`, and counts frames and status packets for the summary it notes at the end.
 * TableOutput only feeds events into its LiveTable and marks it dirty; the drawing happens in
 * Flush, which is throttled by the monotonic clock. From construction until LeaveScreen,
 * TableOutput holds the terminal's alternate screen and hands kLeaveScreen to SetLastWords; the
 * destructor, External and Finish all call LeaveScreen.
 */
#include "tools/tqxwatch/outputs.h"

#include <variant>

#include "platform/thread.h"
#include "tools/tqxwatch/requests.h"
#include "tools/tqxwatch/watch_system.h"

namespace tqx::tqxwatch {

namespace {

// The alternate screen with a hidden cursor, and the way back.
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l";
constexpr char kLeaveScreen[] = "\x1b[?25h\x1b[?1049l";
// Flush draws when there are changes and 100 ms have passed, or when 1000 ms have passed
// regardless, so frames every 10 ms still give at most ten draws a second.
constexpr uint64_t kRedrawMs = 100;    // at most this often when frames arrive
constexpr uint64_t kRefreshMs = 1000;  // at least this often, for the state line

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

std::string Summary(const WatchResult& result, uint64_t frames, uint64_t statuses,
                    double elapsed_s) {
  return std::to_string(result.updates) + " updates, " + std::to_string(statuses) +
         " status packets, " + std::to_string(frames) + " frames, " +
         std::to_string(result.errors) + " malformed, in " + Seconds(elapsed_s);
}

// item.frame is read only after ok() confirms the item decoded.
bool IsStatus(const Item& item) {
  return item.ok() && std::holds_alternative<protocol::StatusFrame>(*item.frame);
}

}  // namespace

// ---- StreamOutput -------------------------------------------------------

StreamOutput::StreamOutput(OutputFormat format, std::FILE* out, std::FILE* notes, bool quiet,
                           std::string target)
    : format_(format), out_(out), notes_(notes), quiet_(quiet), target_(std::move(target)) {}

void StreamOutput::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
}

void StreamOutput::Note(const std::string& text) {
  std::fprintf(notes_, "tqxwatch: %s\n", text.c_str());
  std::fflush(notes_);
}

void StreamOutput::Connected(const ConnectedEvent& event) {
  Write(Render(format_, ConnectedRecord(event)));
}

void StreamOutput::Received(const Item& item) {
  // Only decoded items count as frames, so malformed ones show up only in result.errors.
  if (item.ok()) ++frames_;
  if (IsStatus(item)) ++statuses_;
  Write(Render(format_, FrameRecord(item), item.bytes.data(), item.bytes.size()));
}

void StreamOutput::Lost(uint64_t offset, const std::string& reason) {
  Write(Render(format_, LostRecord(offset, reason)));
  // Output is flushed before the note, so the record comes before the note when both go to one
  // terminal.
  std::fflush(out_);
  if (!quiet_) Note("connection to " + target_ + " lost: " + reason);
}

void StreamOutput::ConnectFailed(const std::string& reason, std::optional<uint32_t> retry_ms) {
  // A final failure with no retry is noted even with --quiet, as the help text says.
  if (!retry_ms) {
    Note("cannot connect to " + target_ + ": " + reason);
  } else if (!quiet_) {
    Note("cannot connect to " + target_ + ": " + reason + "; trying again in " +
         Seconds(*retry_ms / 1000.0));
  }
}

void StreamOutput::External(uint32_t host_window, const uint8_t* reply) {
  Write(Render(format_, ExternalRecord(host_window), reply, kExternalReplySize));
}

void StreamOutput::Flush() { std::fflush(out_); }

void StreamOutput::Finish(const WatchResult& result, double elapsed_s) {
  std::fflush(out_);
  // No summary is printed for --external, or for a watch that never connected.
  if (!quiet_ && result.connected && !result.got_external) {
    Note(Summary(result, frames_, statuses_, elapsed_s));
  }
}

// ---- TableOutput --------------------------------------------------------

TableOutput::TableOutput(std::FILE* out, std::FILE* notes, bool quiet, std::string target,
                         std::string client)
    : out_(out),
      notes_(notes),
      quiet_(quiet),
      target_(target),
      table_("tqxwatch  " + target + "  as " + client) {
  // The screen is entered here, so the destructor's LeaveScreen has something to undo.
  std::fputs(kEnterScreen, out_);
  std::fflush(out_);
  on_screen_ = true;
  SetLastWords(kLeaveScreen);
}

TableOutput::~TableOutput() { LeaveScreen(); }

void TableOutput::LeaveScreen() {
  // LeaveScreen can run more than once, from External, Finish and the destructor; only the first
  // call writes anything.
  if (!on_screen_) return;
  std::fputs(kLeaveScreen, out_);
  std::fflush(out_);
  on_screen_ = false;
  SetLastWords(nullptr);
}

void TableOutput::Connected(const ConnectedEvent& event) {
  // A new connection clears the earlier failure and loss, so Finish neither reports a connect
  // failure nor keeps the "lost" state.
  failure_.clear();
  lost_ = false;
  table_.SetState(event.option_request ? "connected, option request sent" : "connected");
  dirty_ = true;
}

void TableOutput::Received(const Item& item) {
  table_.Apply(item);
  dirty_ = true;
}

void TableOutput::Lost(uint64_t, const std::string& reason) {
  lost_ = true;
  table_.SetState("lost: " + reason);
  dirty_ = true;
}

void TableOutput::ConnectFailed(const std::string& reason, std::optional<uint32_t> retry_ms) {
  failure_ = reason;
  table_.SetState("cannot connect: " + reason +
                  (retry_ms ? "; trying again in " + Seconds(*retry_ms / 1000.0) : ""));
  dirty_ = true;
}

void TableOutput::External(uint32_t host_window, const uint8_t* reply) {
  // The alternate screen is left first so that the answer, printed in lines format, stays on the
  // normal screen.
  LeaveScreen();
  const std::string text =
      Render(OutputFormat::kLines, ExternalRecord(host_window), reply, kExternalReplySize);
  std::fwrite(text.data(), 1, text.size(), out_);
}

void TableOutput::Flush() {
  const uint64_t now = platform::MonotonicMs();
  // With last_draw_ms_ starting at 0 and dirty_ starting true, the first draw happens once the
  // clock reads 100 ms or more.
  const uint64_t since = now - last_draw_ms_;
  if ((dirty_ && since >= kRedrawMs) || since >= kRefreshMs) {
    Draw();
    last_draw_ms_ = now;
  }
}

void TableOutput::Draw() {
  if (!on_screen_) return;
  size_t columns = 0;
  size_t lines = 0;
  TerminalSize(&columns, &lines);
  // The cursor goes home, each line gets an erase-to-end-of-line and the screen ends with an
  // erase-below, so a shorter table leaves nothing of the last draw behind.
  std::string screen = "\x1b[H";
  const std::vector<std::string> text = table_.Render(columns, lines);
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0) screen += "\r\n";
    screen += text[i];
    screen += "\x1b[K";
  }
  screen += "\x1b[J";
  std::fwrite(screen.data(), 1, screen.size(), out_);
  std::fflush(out_);
  dirty_ = false;
}

void TableOutput::Finish(const WatchResult& result, double elapsed_s) {
  LeaveScreen();
  if (result.connected && !result.got_external) {
    size_t columns = 0;
    size_t lines = 0;
    TerminalSize(&columns, &lines);
    // A lost connection keeps its "lost: reason" state in the final table.
    if (!lost_) table_.SetState("ended");
    // SIZE_MAX as the height prints every row on the normal screen; only the width follows the
    // terminal.
    for (const std::string& line : table_.Render(columns, SIZE_MAX)) {
      std::fprintf(out_, "%s\n", line.c_str());
    }
    std::fflush(out_);
  }
  // A connect failure is reported even with --quiet, but only when no connection was ever made.
  if (!failure_.empty() && !result.connected) {
    std::fprintf(notes_, "tqxwatch: cannot connect to %s: %s\n", target_.c_str(), failure_.c_str());
  } else if (!quiet_ && result.connected && !result.got_external) {
    std::fprintf(notes_, "tqxwatch: %llu updates, %llu malformed, in %s\n",
                 static_cast<unsigned long long>(result.updates),
                 static_cast<unsigned long long>(result.errors), Seconds(elapsed_s).c_str());
  }
  std::fflush(notes_);
}

}  // namespace tqx::tqxwatch
