// CsvReader: reads comma-separated records with a header row, as in RFC 4180.
//
// The first row names the columns; every later row is one record with exactly
// as many fields. A field may be quoted: inside quotes a doubled quote stands
// for one quote, and commas and line breaks are part of the field. Lines end
// in LF or CRLF (a lone CR also ends a line); the last line may lack its end.
// Empty lines between records are skipped, and a UTF-8 byte order mark before
// the header is ignored.
//
// Records come one at a time, each as soon as its line end has been read, so
// a tool can act on rows typed on a terminal or piped from a slow producer.
// Each record carries the line on which it starts. The first malformed row
// stops the reader with an error that names line, column (1-based characters
// within the line, counted in bytes) and cause: a quote that is never closed (reported where it
// opened), a quote inside an unquoted field, a character after a closing quote,
// or a record whose field count differs from the header's.
//
// The reader borrows the stream, which must outlive it. One thread.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace tqx::tools {

struct CsvError {
  int line = 0;
  int column = 0;  // 0 when the error concerns the record as a whole
  std::string message;

  // "line 3, column 7: <message>", or "line 3: <message>" without a column.
  std::string ToString() const;
};

struct CsvRecord {
  int line = 0;  // where the record starts
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  explicit CsvReader(std::istream& in);

  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the header row. False when there is none, when a column name is
  // empty or repeated, or when the row is malformed; error() says which.
  bool ReadHeader();

  const std::vector<std::string>& columns() const { return columns_; }
  // The index of the column of that exact name, or -1.
  int ColumnIndex(std::string_view name) const;

  // Reads the next record. True when `record` holds one; false at the end of
  // the input, or when the reader failed (failed() tells them apart). After a
  // failure, or without a header, it reads nothing more.
  bool Next(CsvRecord* record);

  // The field of the named column in a record of this reader, or null when
  // there is no such column.
  const std::string* Find(const CsvRecord& record, std::string_view name) const;

  bool failed() const { return failed_; }
  const CsvError& error() const { return error_; }

 private:
  enum class RowResult { kRow, kEnd, kError };

  RowResult ReadRow(std::vector<std::string>* fields, int* row_line);
  void SkipByteOrderMark();
  // The next byte (as unsigned char) or EOF; Get advances the column.
  int Peek();
  int Get();
  // After a CR or LF has been read: takes the LF of a CRLF and moves to the
  // next line. Returns the break as it stood.
  std::string_view EndLine(int c);
  void Fail(int line, int column, std::string message);

  std::istream& in_;
  std::string pending_;  // bytes read ahead and given back
  std::vector<std::string> columns_;
  bool header_read_ = false;
  bool failed_ = false;
  CsvError error_;
  // Position of the next character.
  int line_ = 1;
  int column_ = 1;
};

}  // namespace tqx::tools
