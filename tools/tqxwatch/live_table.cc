/*
 * LiveTable keeps a screen's worth of state from the reassembler's items: counts of frames,
 * updates, status frames and errors, the last error and status time, and one row per symbol built
 * from updates. Apply and SetState change that state; Render lays it out as lines fitted to a
 * terminal of the given width and height, without changing it.
 */
#include "tools/tqxwatch/live_table.h"

#include <algorithm>
#include <variant>

#include "server/protocol/packets.h"

namespace tqx::tqxwatch {

namespace {

struct Column {
  const char* head;
  bool left;  // left-aligned (the symbol), else right-aligned
};

// Text already as wide as the column is returned whole, never cut.
std::string Pad(const std::string& text, size_t width, bool left) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return left ? text + fill : fill + text;
}

std::string Fit(std::string line, size_t width) {
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace

void LiveTable::SetState(std::string state) { state_ = std::move(state); }

// Error items change only the error count and the last error. Ok frames other than updates and
// status frames are only counted.
void LiveTable::Apply(const Item& item) {
  if (!item.ok()) {
    ++errors_;
    last_error_ = "offset " + std::to_string(item.offset) + ": " + item.error;
    return;
  }
  ++frames_;
  if (const auto* update = std::get_if<protocol::UpdateFrame>(&*item.frame)) {
    ++updates_;
    ApplyUpdate(*update);
  } else if (const auto* status = std::get_if<protocol::StatusFrame>(&*item.frame)) {
    ++statuses_;
    last_status_ = FormatStamp(status->time_stamp);
  }
}

void LiveTable::ApplyUpdate(const protocol::UpdateFrame& u) {
  // operator[] makes an empty row the first time an escaped symbol is seen.
  Row& row = rows_[EscapeText(u.symbol)];
  ++row.updates;
  // A zero bid or ask keeps the last one shown.
  if (u.bid != 0) row.bid = FormatPrice(u.bid, u.base);
  if (u.ask != 0) row.ask = FormatPrice(u.ask, u.base);
  // An order update whose last is zero leaves the trade columns as they were, once the row has a
  // last. The first update of any kind fills them.
  if (u.packet_code != protocol::kOrderUpdateCode || u.last != 0 || row.last.empty()) {
    row.last = FormatPrice(u.last, u.base);
    row.change = FormatPrice(u.net_change, u.base);
    row.open = FormatPrice(u.open, u.base);
    row.high = FormatPrice(u.high, u.base);
    row.low = FormatPrice(u.low, u.base);
    row.trade_volume = u.trade_volume;
    row.total_volume = u.total_volume;
  }
  row.base = u.base ? std::to_string(*u.base) : "none";
  std::optional<std::string> time = FormatUpdateTime(u.time);
  // Only the part after 'T' is kept, "HH:MM:SS"; "-" when the update had no date.
  row.time = time ? time->substr(time->find('T') + 1) : "-";
}

std::vector<std::string> LiveTable::Render(size_t width, size_t height) const {
  std::vector<std::string> screen;
  screen.push_back(title_ + "  " + state_);
  std::string counts = "frames " + std::to_string(frames_) + "  updates " +
                       std::to_string(updates_) + "  symbols " + std::to_string(rows_.size()) +
                       "  status " + std::to_string(statuses_) + "  errors " +
                       std::to_string(errors_);
  if (!last_status_.empty()) counts += "  last status " + last_status_;
  screen.push_back(counts);
  if (!last_error_.empty()) screen.push_back("last error at " + last_error_);
  screen.emplace_back();

  // Bid and Ask columns appear only once some row has a quote. The same flag shapes each row
  // below, so every row has exactly as many cells as there are columns.
  const bool quotes = std::any_of(rows_.begin(), rows_.end(), [](const auto& entry) {
    return !entry.second.bid.empty() || !entry.second.ask.empty();
  });
  std::vector<Column> columns = {{"Symbol", true}, {"Last", false}, {"Change", false},
                                 {"Open", false},  {"High", false}, {"Low", false}};
  if (quotes) columns.insert(columns.end(), {{"Bid", false}, {"Ask", false}});
  columns.insert(
      columns.end(),
      {{"Volume", false}, {"Total", false}, {"Base", false}, {"Time", false}, {"Updates", false}});

  std::vector<std::vector<std::string>> cells;
  for (const auto& [symbol, row] : rows_) {
    std::vector<std::string> line = {symbol, row.last, row.change, row.open, row.high, row.low};
    if (quotes) line.insert(line.end(), {row.bid, row.ask});
    line.insert(line.end(), {std::to_string(row.trade_volume), std::to_string(row.total_volume),
                             row.base, row.time, std::to_string(row.updates)});
    cells.push_back(std::move(line));
  }
  // Each column is as wide as its head or its widest cell.
  std::vector<size_t> widths;
  for (const Column& c : columns) widths.push_back(std::string(c.head).size());
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  auto join = [&](const std::vector<std::string>& texts) {
    std::string line;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) line += "  ";
      line += Pad(texts[i], widths[i], columns[i].left);
    }
    // Trailing blanks of a left-aligned last column would only wrap.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  };
  std::vector<std::string> heads;
  for (const Column& c : columns) heads.emplace_back(c.head);
  screen.push_back(join(heads));

  // Rows get what height is left under the header lines. When they do not fit, one line goes to
  // the count of hidden rows: height 10 under four header lines leaves 6, so 8 rows show 5 and
  // "... 3 more symbols".
  const size_t room = height > screen.size() ? height - screen.size() : 0;
  const size_t shown = cells.size() <= room ? cells.size() : (room > 0 ? room - 1 : 0);
  for (size_t i = 0; i < shown; ++i) screen.push_back(join(cells[i]));
  if (shown < cells.size() && room > 0) {
    screen.push_back("... " + std::to_string(cells.size() - shown) + " more symbols");
  }

  // A height smaller than the header lines cuts them too; height 0 returns nothing.
  if (screen.size() > height) screen.resize(height);
  for (std::string& line : screen) line = Fit(std::move(line), width);
  return screen;
}

}  // namespace tqx::tqxwatch
