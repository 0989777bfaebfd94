/*
 * Exercises CsvReader end to end. ReadAll drives the usual ReadHeader-then-Next loop over a string
 * and collects the result in an Outcome, so table-driven cases can compare the columns, each
 * record's start line and the formatted error at once. Further tests cover lookup by name and
 * stopping at the first error. With ChunkBuffer, a test also checks that each record is handed out
 * before the stream is asked for more input.
 */
#include "tools/common/csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace tqx::tools {
namespace {

using Fields = std::vector<std::string>;

struct Outcome {
  Fields columns;
  std::vector<std::pair<int, Fields>> records;  // line, fields
  std::string error;                            // empty when the input was read to its end
};

Outcome ReadAll(const std::string& text) {
  std::istringstream in(text);
  CsvReader reader(in);
  Outcome outcome;
  // The error text is collected even when ReadHeader fails, so header errors show up in
  // outcome.error with no columns.
  if (reader.ReadHeader()) {
    outcome.columns = reader.columns();
    CsvRecord record;
    while (reader.Next(&record)) outcome.records.emplace_back(record.line, record.fields);
  }
  if (reader.failed()) outcome.error = reader.error().ToString();
  return outcome;
}

TEST(CsvReaderTest, ReadsWellFormedInput) {
  struct Case {
    const char* name;
    std::string text;
    Fields columns;
    std::vector<std::pair<int, Fields>> records;
  };
  const Case kCases[] = {
      {"LF line ends", "a,b\n1,2\n3,4\n", {"a", "b"}, {{2, {"1", "2"}}, {3, {"3", "4"}}}},
      {"CRLF line ends", "a,b\r\n1,2\r\n3,4\r\n", {"a", "b"}, {{2, {"1", "2"}}, {3, {"3", "4"}}}},
      {"lone CR line ends", "a,b\r1,2\r", {"a", "b"}, {{2, {"1", "2"}}}},
      {"no final line end", "a,b\n1,2", {"a", "b"}, {{2, {"1", "2"}}}},
      {"header only", "a,b\n", {"a", "b"}, {}},
      {"quoted fields with doubled quotes and commas",
       "a,b\n\"x,\"\"y\"\"\",\"\"\n",
       {"a", "b"},
       {{2, {"x,\"y\"", ""}}}},
      {"line breaks inside quotes keep their bytes and count as lines",
       "a,b\n\"one\ntwo\",\"3\r\n4\"\r\n5,6\n",
       {"a", "b"},
       {{2, {"one\ntwo", "3\r\n4"}}, {5, {"5", "6"}}}},
      {"empty fields, also at the very end",
       "a,b,c\n,,\n1,2,",
       {"a", "b", "c"},
       {{2, {"", "", ""}}, {3, {"1", "2", ""}}}},
      {"empty lines are skipped",
       "\na,b\n\n1,2\r\n\r\n3,4\n\n",
       {"a", "b"},
       {{4, {"1", "2"}}, {6, {"3", "4"}}}},
      {"spaces and 8-bit bytes are data",
       "a,b\n 1 ,\xC3\xA9\n",
       {"a", "b"},
       {{2, {" 1 ", "\xC3\xA9"}}}},
      {"byte order mark before a quoted header",
       "\xEF\xBB\xBF\"a\",b\n1,2\n",
       {"a", "b"},
       {{2, {"1", "2"}}}},
      {"bytes like a byte order mark are kept",
       "\xEF\xBB"
       "a,b\n1,2\n",
       {"\xEF\xBB"
        "a",
        "b"},
       {{2, {"1", "2"}}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = ReadAll(c.text);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.columns, c.columns);
    EXPECT_EQ(outcome.records, c.records);
  }
}

TEST(CsvReaderTest, ReportsMalformedInputWithLineAndColumn) {
  struct Case {
    std::string text;
    size_t records_before;
    std::string error;
  };
  const Case kCases[] = {
      {"", 0, "line 1: no header row naming the columns"},
      {"\n\n", 0, "line 3: no header row naming the columns"},
      {"a,,c\n", 0, "line 1: column 2 of the header has no name"},
      {"a,b,a\n", 0, "line 1: the header names column \"a\" twice"},
      {"a,b\n1,2\n1,2,3\n", 1, "line 3: the record has 3 fields, the header 2 columns"},
      {"a,b\n1\n", 0, "line 2: the record has 1 fields, the header 2 columns"},
      {"a,b\n1,\"open\n2,3\n", 0,
       "line 2, column 3: the quote that opens this field is never closed"},
      {"a,b\n1,x\"y\n", 0,
       "line 2, column 4: stray quote in an unquoted field (quote the whole field and write "
       "each quote inside it as \"\")"},
      {"a,b\n\"l1\nl2\"x,2\n", 0,
       "line 3, column 4: a quoted field must end at its closing quote (write a quote inside it "
       "as \"\")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = ReadAll(c.text);
    EXPECT_EQ(outcome.records.size(), c.records_before);
    EXPECT_EQ(outcome.error, c.error);
  }
}

TEST(CsvReaderTest, StopsAtTheFirstErrorAndFindsFieldsByName) {
  std::istringstream in("symbol,tradePrice\nAAA,1\nBBB,2,x\nCCC,3\n");
  CsvReader reader(in);
  ASSERT_TRUE(reader.ReadHeader());
  EXPECT_EQ(reader.ColumnIndex("tradePrice"), 1);
  EXPECT_EQ(reader.ColumnIndex("tradeprice"), -1);  // names are exact

  CsvRecord record;
  ASSERT_TRUE(reader.Next(&record));
  ASSERT_NE(reader.Find(record, "symbol"), nullptr);
  EXPECT_EQ(*reader.Find(record, "symbol"), "AAA");
  EXPECT_EQ(reader.Find(record, "openPrice"), nullptr);

  EXPECT_FALSE(reader.Next(&record));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error().line, 3);
  EXPECT_FALSE(reader.Next(&record));  // CCC is never read
  EXPECT_EQ(reader.error().line, 3);
}

// Hands out its chunks one underflow at a time, the way a pipe or a terminal
// delivers lines, and counts how many were asked for.
class ChunkBuffer : public std::streambuf {
 public:
  explicit ChunkBuffer(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  int pulled() const { return next_; }

 protected:
  // Each underflow serves exactly one whole chunk and returns its first byte without consuming it,
  // so pulled() counts the chunks the reader has needed.
  int_type underflow() override {
    if (next_ == static_cast<int>(chunks_.size())) return traits_type::eof();
    std::string& chunk = chunks_[next_++];
    setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
    return traits_type::to_int_type(chunk[0]);
  }

 private:
  std::vector<std::string> chunks_;
  int next_ = 0;
};

// After each record the count equals the number of chunks holding the rows read so far. This shows
// that an LF-ended row is returned without peeking further, and that the CRLF is resolved inside
// its own chunk.
TEST(CsvReaderTest, HandsOutEachRecordBeforeReadingFurther) {
  ChunkBuffer buffer({"a,b\n", "1,2\n", "3,4\r\n", "5,6"});
  std::istream in(&buffer);
  CsvReader reader(in);
  ASSERT_TRUE(reader.ReadHeader());
  // The byte order mark check peeks only into the first chunk, and that chunk also holds the whole
  // header.
  EXPECT_EQ(buffer.pulled(), 1);

  CsvRecord record;
  ASSERT_TRUE(reader.Next(&record));
  EXPECT_EQ(record.fields, (Fields{"1", "2"}));
  EXPECT_EQ(buffer.pulled(), 2);
  ASSERT_TRUE(reader.Next(&record));
  EXPECT_EQ(record.fields, (Fields{"3", "4"}));
  EXPECT_EQ(buffer.pulled(), 3);
  // The last chunk has no line end, so its record comes at end of input, and the next call ends
  // without a failure.
  ASSERT_TRUE(reader.Next(&record));
  EXPECT_EQ(record.fields, (Fields{"5", "6"}));
  EXPECT_FALSE(reader.Next(&record));
  EXPECT_FALSE(reader.failed());
}

}  // namespace
}  // namespace tqx::tools
