// LiveTable: what the live table shows, kept apart from the terminal that
// draws it. One row per symbol, in symbol order, with the latest values its
// updates brought; above the rows, the connection's state and the counts of
// frames and errors seen.
//
// A row takes bid and ask from any update that carries them (not 0), and the
// trade values (last, change, open, high, low, volumes) from trade updates,
// and from an order update only when it carries a last price, so that an
// order on one side does not blank the last trade. Prices are formatted
// through each update's own base when they are taken.
//
// Fed with FrameReassembler items; renders plain text lines, without escape
// sequences. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/tqxwatch/frame_format.h"

namespace tqx::tqxwatch {

class LiveTable {
 public:
  struct Row {
    std::string last, change, open, high, low;
    std::string bid, ask;  // empty until an update carries one
    int32_t trade_volume = 0;
    int32_t total_volume = 0;
    std::string base;  // the base, or "none"
    std::string time;  // the record's time of day, or "-"
    uint64_t updates = 0;
  };

  // `title` heads the first line, for example "tqxwatch  localhost:2189".
  explicit LiveTable(std::string title) : title_(std::move(title)) {}

  // Counts a frame or error; an update also fills its symbol's row.
  void Apply(const Item& item);
  // The connection's state, for the first line ("connected", "lost: ...").
  void SetState(std::string state);

  const std::map<std::string, Row>& rows() const { return rows_; }

  // The whole screen, at most `height` lines of at most `width` characters:
  // the title and state, the counts, the last error if any, a blank line, the
  // column heads and the rows. Rows that do not fit are counted in a last
  // line instead. Bid and ask columns appear once some row has one.
  std::vector<std::string> Render(size_t width, size_t height) const;

 private:
  void ApplyUpdate(const protocol::UpdateFrame& update);

  std::string title_;
  std::string state_ = "connecting";
  uint64_t frames_ = 0;
  uint64_t updates_ = 0;
  uint64_t statuses_ = 0;
  uint64_t errors_ = 0;
  std::string last_status_;
  std::string last_error_;
  std::map<std::string, Row> rows_;
};

}  // namespace tqx::tqxwatch
