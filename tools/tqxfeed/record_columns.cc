/*
 * Builds, for each record kind the tool writes, a table that maps a field name to a setter which
 * parses one CSV cell into that member. The member is reached through a pointer-to-member, and the
 * overload of Field picked by the member's type decides how the cell is read. Each table is a
 * function-local static built on the first call and handed out by reference. RecordColumns keeps
 * pointers into it, so it must stay unchanged afterwards. Both text kinds share one base list, the
 * extended text kind appends three fields to it, and the dword kind lists its own.
 */
#include "tools/tqxfeed/record_columns.h"

#include <cstdint>

#include "feed/records.h"
#include "tools/common/parse_number.h"

namespace tqx::tools {
namespace {

using feed::CDwordTickExt;
using feed::CTextTick;
using feed::CTextTickExt;
using feed::FeedDateTime;

// A text member takes the cell's bytes as they are and never fails, so the error pointer is not
// used.
template <typename Record>
RecordField<Record> Field(const char* name, std::string Record::*member) {
  return {name, [member](Record& r, std::string_view text, std::string*) {
            (r.*member).assign(text);
            return true;
          }};
}

// The range and syntax rules for 32-bit signed cells are those of ParseInt32, which also writes
// the reason into *error.
template <typename Record>
RecordField<Record> Field(const char* name, int32_t Record::*member) {
  return {name, [member](Record& r, std::string_view text, std::string* error) {
            return ParseInt32(text, &(r.*member), error);
          }};
}

// The same scheme for 16-bit unsigned members, so a cell such as 70000 is refused by ParseUInt16
// rather than truncated.
template <typename Record>
RecordField<Record> Field(const char* name, uint16_t Record::*member) {
  return {name, [member](Record& r, std::string_view text, std::string* error) {
            return ParseUInt16(text, &(r.*member), error);
          }};
}

// 8-bit unsigned members go through ParseUInt8, so 255 is the largest cell value accepted.
template <typename Record>
RecordField<Record> Field(const char* name, uint8_t Record::*member) {
  return {name, [member](Record& r, std::string_view text, std::string* error) {
            return ParseUInt8(text, &(r.*member), error);
          }};
}

// A date-time cell is a plain number of days. For example, "1.5" means one day and a half after 30
// December 1899, that is, noon on 31 December 1899.
template <typename Record>
RecordField<Record> Field(const char* name, FeedDateTime Record::*member) {
  return {name, [member](Record& r, std::string_view text, std::string* error) {
            double days = 0;
            // On a parse failure the member is left as it was, which is the record's default
            // because Parse resets the record first.
            if (!ParseDouble(text, &days, error)) return false;
            // Any number that parses is marked valid; a cell cannot produce another status.
            r.*member = FeedDateTime{FeedDateTime::Status::kValid, days};
            return true;
          }};
}

// The fields both text kinds share, in declaration order.
template <typename Record>
std::vector<RecordField<Record>> TextFields() {
  // The order here is the order FieldNames prints for both text kinds, and it also sets where the
  // extended kind's three extra fields appear: at the end.
  return {
      Field("symbol", &Record::symbol),
      Field("openText", &Record::openText),
      Field("tradeVolumeText", &Record::tradeVolumeText),
      Field("extraText1", &Record::extraText1),
      Field("totalVolumeText", &Record::totalVolumeText),
      Field("fieldMask", &Record::fieldMask),
      Field("tradeText", &Record::tradeText),
      Field("lowText", &Record::lowText),
      Field("highText", &Record::highText),
      Field("askText", &Record::askText),
      Field("bidText", &Record::bidText),
      Field("extraText2", &Record::extraText2),
      Field("extraText3", &Record::extraText3),
      Field("year", &Record::year),
      Field("month", &Record::month),
      Field("day", &Record::day),
      Field("hour", &Record::hour),
      Field("minute", &Record::minute),
      Field("second", &Record::second),
  };
}

}  // namespace

template <>
const std::vector<RecordField<CTextTick>>& FieldsOf<CTextTick>() {
  // Static const so that the element addresses stored by RecordColumns::Bind stay good for the
  // whole program.
  static const std::vector<RecordField<CTextTick>> fields = TextFields<CTextTick>();
  return fields;
}

template <>
const std::vector<RecordField<CTextTickExt>>& FieldsOf<CTextTickExt>() {
  // Built once by an immediately called lambda, because the shared list has to be extended before
  // it is frozen as a static const.
  static const std::vector<RecordField<CTextTickExt>> fields = [] {
    auto all = TextFields<CTextTickExt>();
    all.push_back(Field("extraPriceText", &CTextTickExt::extraPriceText));
    all.push_back(Field("extraText4", &CTextTickExt::extraText4));
    all.push_back(Field("extraText5", &CTextTickExt::extraText5));
    return all;
  }();
  return fields;
}

template <>
const std::vector<RecordField<CDwordTickExt>>& FieldsOf<CDwordTickExt>() {
  using R = CDwordTickExt;
  // Its own list, since this kind shares no field layout with the text kinds. The order of the
  // entries is only the order of help output and lookups; a CSV header may use any order.
  static const std::vector<RecordField<R>> fields{
      Field("symbol", &R::symbol),
      Field("tradePrice", &R::tradePrice),
      Field("askPrice", &R::askPrice),
      Field("bidPrice", &R::bidPrice),
      Field("openPrice", &R::openPrice),
      Field("highPrice", &R::highPrice),
      Field("lowPrice", &R::lowPrice),
      Field("quoteValue7", &R::quoteValue7),
      Field("quoteValue8", &R::quoteValue8),
      Field("quoteValue9", &R::quoteValue9),
      Field("tradeVolume", &R::tradeVolume),
      Field("totalVolume", &R::totalVolume),
      Field("quoteValue12", &R::quoteValue12),
      Field("askSize", &R::askSize),
      Field("bidSize", &R::bidSize),
      Field("priceBase", &R::priceBase),
      Field("quoteValue16", &R::quoteValue16),
      Field("quoteValue17", &R::quoteValue17),
      Field("quoteValue18", &R::quoteValue18),
      Field("quoteValue19", &R::quoteValue19),
      Field("quoteValue20", &R::quoteValue20),
      Field("flagByte", &R::flagByte),
      Field("stampB", &R::stampB),
      Field("year", &R::year),
      Field("month", &R::month),
      Field("day", &R::day),
      Field("hour", &R::hour),
      Field("minute", &R::minute),
      Field("second", &R::second),
      Field("text1", &R::text1),
      Field("text2", &R::text2),
      Field("text3", &R::text3),
      Field("text4", &R::text4),
      Field("fieldMask", &R::fieldMask),
      Field("tailValue", &R::tailValue),
      Field("stampA", &R::stampA),
      Field("headValue1", &R::headValue1),
      Field("headValue2", &R::headValue2),
      Field("headValue3", &R::headValue3),
      Field("headValue4", &R::headValue4),
      Field("headValue5", &R::headValue5),
      Field("headValue6", &R::headValue6),
  };
  return fields;
}

}  // namespace tqx::tools
