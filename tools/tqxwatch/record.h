// Record: one frame or event of the watch as an ordered list of named fields,
// and its two renderings, a "type key=value ..." line and a JSON object.
//
// Keeping one list for both renderings keeps the line and JSON outputs in step:
// a field is added once and shows up in both, unless it is marked for one of
// them only (a raw stamp in JSON, a repeat of a default left out of the line).
// Texts from the wire are 8-bit; a line shows bytes outside printable ASCII
// with C escapes, JSON with \u00XX, so both stay plain ASCII. Value types and
// plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tqx::tqxwatch {

struct Field {
  enum class Kind { kNumber, kText, kNull, kBool, kTextList };
  std::string key;
  Kind kind = Kind::kText;
  std::string value;              // a JSON number's text, a text, "true"/"false"
  std::string line_value;         // a number's text in a line when not `value` (hex)
  std::vector<std::string> list;  // kTextList
  bool in_lines = true;
  bool in_json = true;
};

class Record {
 public:
  explicit Record(std::string type) : type_(std::move(type)) { fields_.reserve(kTypicalFields); }

  const std::string& type() const { return type_; }
  const std::vector<Field>& fields() const { return fields_; }

  // Each adds a field and returns it, so that the caller may restrict it.
  Field& Number(std::string key, int64_t value);
  Field& Number(std::string key, uint64_t value);
  Field& Number(std::string key, int32_t value) { return Number(std::move(key), int64_t{value}); }
  Field& Number(std::string key, uint32_t value) { return Number(std::move(key), uint64_t{value}); }
  // A number already written as decimal text (a price).
  Field& Decimal(std::string key, std::string text);
  // A number shown in hexadecimal in a line, as a plain number in JSON.
  Field& Hex(std::string key, uint32_t value, int digits);
  Field& Text(std::string key, std::string_view text);
  Field& Null(std::string key);
  Field& Bool(std::string key, bool value);
  Field& TextList(std::string key, std::vector<std::string> items);

 private:
  // An update has about thirty fields; growing the list step by step would
  // cost more than the fields themselves.
  static constexpr size_t kTypicalFields = 32;

  Field& Add(std::string key, Field::Kind kind, std::string value);

  std::string type_;
  std::vector<Field> fields_;
};

// "type key=value key=value", no line end. Texts are bare when they are
// printable ASCII without blanks, quotes or backslashes, quoted with C escapes
// otherwise; a null reads "none"; a list is ["a","b"].
std::string RenderLine(const Record& record);

// {"type":"...","key":value,...}, no line end.
std::string RenderJson(const Record& record);

// `text` between double quotes with C escapes (\" \\ \n \t \xHH).
std::string QuoteText(std::string_view text);
// `text` with C escapes but no quotes, for the table.
std::string EscapeText(std::string_view text);
// `text` as a JSON string, with its quotes.
std::string JsonString(std::string_view text);

}  // namespace tqx::tqxwatch
