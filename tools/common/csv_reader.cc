/*
 * Parses comma-separated text byte by byte from a borrowed stream. ReadHeader must run first: it
 * skips a leading byte order mark and stores the column names. After that, each Next call reads
 * exactly one row through ReadRow's state machine. Peek and Get read from pending_ (bytes handed
 * back) before the stream, and they keep line_ and column_ on the next character, which is where
 * every error position comes from. The first error goes through Fail, which sets failed_ and
 * stores error_; after that ReadHeader and Next return false without reading.
 */
#include "tools/common/csv_reader.h"

#include <utility>

namespace tqx::tools {

namespace {
constexpr int kEnd = std::char_traits<char>::eof();
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
}  // namespace

std::string CsvError::ToString() const {
  std::string text = "line " + std::to_string(line);
  if (column > 0) text += ", column " + std::to_string(column);
  return text + ": " + message;
}

CsvReader::CsvReader(std::istream& in) : in_(in) {}

bool CsvReader::ReadHeader() {
  // A second call also returns false, but it leaves error_ and failed() untouched.
  if (failed_ || header_read_) return false;
  SkipByteOrderMark();
  int line = 0;
  switch (ReadRow(&columns_, &line)) {
    case RowResult::kError:
      return false;
    case RowResult::kEnd:
      Fail(line_, 0, "no header row naming the columns");
      return false;
    case RowResult::kRow:
      break;
  }
  // Each name is compared only with the names before it, so the first repeat found is the one
  // reported.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].empty()) {
      Fail(line, 0, "column " + std::to_string(i + 1) + " of the header has no name");
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (columns_[j] == columns_[i]) {
        Fail(line, 0, "the header names column \"" + columns_[i] + "\" twice");
        return false;
      }
    }
  }
  header_read_ = true;
  return true;
}

int CsvReader::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

const std::string* CsvReader::Find(const CsvRecord& record, std::string_view name) const {
  int index = ColumnIndex(name);
  // The size check matters only for records not filled by Next, since Next already rejects rows
  // whose field count differs from the header's.
  if (index < 0 || static_cast<size_t>(index) >= record.fields.size()) return nullptr;
  return &record.fields[index];
}

bool CsvReader::Next(CsvRecord* record) {
  if (failed_ || !header_read_) return false;
  int line = 0;
  // kEnd and kError both return false here; only kError has set failed_.
  if (ReadRow(&record->fields, &line) != RowResult::kRow) return false;
  record->line = line;
  if (record->fields.size() != columns_.size()) {
    Fail(line, 0,
         "the record has " + std::to_string(record->fields.size()) + " fields, the header " +
             std::to_string(columns_.size()) + " columns");
    return false;
  }
  return true;
}

// *row_line is written once, at the first byte of a non-empty line, so a record whose quoted field
// spans several lines reports the line it starts on.
CsvReader::RowResult CsvReader::ReadRow(std::vector<std::string>* fields, int* row_line) {
  enum class State { kFieldStart, kUnquoted, kQuoted, kAfterQuote };
  fields->clear();
  std::string field;
  State state = State::kFieldStart;
  bool row_started = false;
  int open_line = 0;
  int open_column = 0;

  for (;;) {
    // The position is taken before Get advances it, so an error points at the offending byte
    // itself.
    const int line = line_;
    const int column = column_;
    const int c = Get();

    // At end of input an unfinished row is still a record: "1,2" with no line end yields fields 1
    // and 2, and "1,2," yields an empty last field.
    if (c == kEnd) {
      if (state == State::kQuoted) {
        Fail(open_line, open_column, "the quote that opens this field is never closed");
        return RowResult::kError;
      }
      if (!row_started) return RowResult::kEnd;
      fields->push_back(std::move(field));
      return RowResult::kRow;
    }

    if (!row_started) {
      if (c == '\n' || c == '\r') {  // an empty line between records
        EndLine(c);
        continue;
      }
      row_started = true;
      *row_line = line;
    }

    if (state == State::kQuoted) {
      if (c == '"') {
        // A doubled quote becomes one literal quote, while a single quote closes the field; after
        // that only a comma or a line end may follow.
        if (Peek() == '"') {
          Get();
          field += '"';
        } else {
          state = State::kAfterQuote;
        }
      } else if (c == '\n' || c == '\r') {
        // Breaks inside quotes are kept byte for byte, CRLF included, while EndLine still advances
        // line_ so that later errors name the right line.
        field += EndLine(c);
      } else {
        field += static_cast<char>(c);
      }
      continue;
    }

    if (state == State::kFieldStart) {
      if (c == '"') {
        state = State::kQuoted;
        open_line = line;
        open_column = column;
        continue;
      }
      state = State::kUnquoted;
    }

    if (c == ',') {
      fields->push_back(std::move(field));
      field.clear();
      state = State::kFieldStart;
      continue;
    }
    if (c == '\n' || c == '\r') {
      EndLine(c);
      fields->push_back(std::move(field));
      return RowResult::kRow;
    }
    if (state == State::kAfterQuote) {
      Fail(line, column,
           "a quoted field must end at its closing quote (write a quote inside it as \"\")");
      return RowResult::kError;
    }
    if (c == '"') {
      Fail(line, column,
           "stray quote in an unquoted field (quote the whole field and write "
           "each quote inside it as \"\")");
      return RowResult::kError;
    }
    field += static_cast<char>(c);
  }
}

void CsvReader::SkipByteOrderMark() {
  // Bytes that start like the mark but are not one are given back whole.
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    int c = Peek();
    if (c != static_cast<unsigned char>(kByteOrderMark[i])) break;
    seen += static_cast<char>(Get());
  }
  // Only a complete mark is dropped; its three Get calls moved column_ to 4, so it is set back to
  // 1.
  if (seen.size() == 3) {
    column_ = 1;
  } else {
    pending_ = seen + pending_;
    // The given-back bytes pass through Get again, which advances the column a second time, so the
    // column is wound back by their count here.
    column_ -= static_cast<int>(seen.size());
  }
}

int CsvReader::Peek() {
  if (!pending_.empty()) return static_cast<unsigned char>(pending_.front());
  return in_.peek();
}

int CsvReader::Get() {
  int c;
  if (!pending_.empty()) {
    c = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
  } else {
    c = in_.get();
    if (c == kEnd) return kEnd;
  }
  // Reaching EOF leaves the column where it was.
  ++column_;
  return c;
}

std::string_view CsvReader::EndLine(int c) {
  ++line_;
  column_ = 1;
  // A CR followed by an LF is a single break; the extra Get moved the column, so it is reset
  // again.
  if (c == '\r' && Peek() == '\n') {
    Get();
    column_ = 1;
    return "\r\n";
  }
  return c == '\r' ? "\r" : "\n";
}

void CsvReader::Fail(int line, int column, std::string message) {
  failed_ = true;
  error_ = CsvError{line, column, std::move(message)};
}

}  // namespace tqx::tools
