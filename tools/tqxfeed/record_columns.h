// RecordColumns: turns CSV rows into feed records, column by field name.
//
// Each record kind the tool writes has a table of its fields, named as the
// records name them (symbol, tradeText, fieldMask, stampA, ...). A CSV header
// picks any of them, in any order; a field without a column keeps its default,
// and so does a field whose cell is empty. Numbers are parsed strictly:
// integers must fit their field (32-bit signed, 16-bit and 8-bit unsigned), a
// date-time cell holds the date number (days since 30 December 1899, the
// fraction being the time of day) and the value counts as valid. Texts are
// taken byte for byte.
//
// Plain data and functions; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/records.h"
#include "tools/common/csv_reader.h"

namespace tqx::tools {

template <typename Record>
struct RecordField {
  std::string name;
  // Sets the field from a non-empty cell; on failure leaves it and says why.
  std::function<bool(Record&, std::string_view, std::string*)> set;
};

// The fields of each kind the tool writes, in the records' declaration order.
template <typename Record>
const std::vector<RecordField<Record>>& FieldsOf();
template <>
const std::vector<RecordField<feed::CTextTick>>& FieldsOf<feed::CTextTick>();
template <>
const std::vector<RecordField<feed::CTextTickExt>>& FieldsOf<feed::CTextTickExt>();
template <>
const std::vector<RecordField<feed::CDwordTickExt>>& FieldsOf<feed::CDwordTickExt>();

// The field names of a kind, comma-separated, for help and errors.
template <typename Record>
std::string FieldNames() {
  std::string names;
  for (const auto& field : FieldsOf<Record>()) {
    if (!names.empty()) names += ", ";
    names += field.name;
  }
  return names;
}

template <typename Record>
class RecordColumns {
 public:
  // Binds the header's columns to fields. False, with a sentence in *error,
  // when a column names no field of this kind.
  bool Bind(const std::vector<std::string>& columns, std::string* error) {
    setters_.clear();
    names_ = columns;
    for (size_t i = 0; i < columns.size(); ++i) {
      const RecordField<Record>* found = nullptr;
      for (const auto& field : FieldsOf<Record>()) {
        if (field.name == columns[i]) found = &field;
      }
      if (found == nullptr) {
        *error = "line 1, column " + std::to_string(i + 1) + " (" + columns[i] +
                 "): no such field; the fields are " + FieldNames<Record>();
        return false;
      }
      setters_.push_back(found);
    }
    return true;
  }

  // Fills `record` (from its defaults) with the row. False, with "line L,
  // column C (name): why" in *error, at the first cell that does not parse.
  bool Parse(const CsvRecord& row, Record* record, std::string* error) const {
    *record = Record{};
    for (size_t i = 0; i < setters_.size() && i < row.fields.size(); ++i) {
      if (row.fields[i].empty()) continue;
      std::string why;
      if (!setters_[i]->set(*record, row.fields[i], &why)) {
        *error = "line " + std::to_string(row.line) + ", column " + std::to_string(i + 1) + " (" +
                 names_[i] + "): " + why;
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<std::string> names_;
  std::vector<const RecordField<Record>*> setters_;
};

}  // namespace tqx::tools
