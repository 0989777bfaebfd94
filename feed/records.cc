/*
 * Binds the four tick record types to FeedArchive with one item list per record: a template over
 * the record's constness and the cursor type. The mutable Serialize runs the list through
 * FeedArchive::Serialize, which stores or loads by the archive's direction; the const one runs it
 * through FeedArchive::Store, which only stores. Consecutive 32-bit fields go through Int32s, so a
 * run costs one bounds check. A record that fails partway leaves its earlier items processed
 * (loaded fields assigned) and position() past them.
 */
#include "feed/records.h"

// Each item list is the record's wire order, item by item (Int32s takes a run
// of integers in order); FORMAT.md has the same order as a table. A list is
// written once for both a mutable record (stored or loaded) and a const one
// (stored only).

namespace tqx::feed {
namespace {

// Record is deduced const for the const overloads; that compiles only with the store cursor, whose
// methods take const references, which is why those overloads go through Store.
template <typename Record, typename Io>
[[gnu::always_inline]] inline void DwordTickItems(Record& r, Io& io) {
  io.String(r.startMarker);
  // Every field in an Int32s run must be int32_t; the static_assert in the cursors rejects any
  // other type.
  io.Int32s(r.openPrice, r.tradeVolume, r.spare1, r.totalVolume, r.fieldMask);
  io.String(r.symbol);
  io.Int32s(r.tradePrice, r.lowPrice, r.highPrice, r.askPrice, r.bidPrice, r.spare2, r.spare3,  //
            r.year, r.month, r.day, r.hour, r.minute, r.second, r.priceBase);
  io.String(r.endMarker);
}

// The first eleven items, the same in both text kinds.
template <typename Record, typename Io>
[[gnu::always_inline]] inline void TextTickHead(Record& r, Io& io) {
  io.String(r.openText);
  io.String(r.tradeVolumeText);
  io.String(r.extraText1);
  io.String(r.totalVolumeText);
  // The field mask is the only integer among the head items, so it goes on its own.
  io.Int32(r.fieldMask);
  io.String(r.symbol);
  io.String(r.tradeText);
  io.String(r.lowText);
  io.String(r.highText);
  io.String(r.askText);
  io.String(r.bidText);
}

template <typename Record, typename Io>
[[gnu::always_inline]] inline void TextTickItems(Record& r, Io& io) {
  TextTickHead(r, io);
  io.String(r.extraText2);
  io.String(r.extraText3);
  // The six date and time fields close the plain text record.
  io.Int32s(r.year, r.month, r.day, r.hour, r.minute, r.second);
}

template <typename Record, typename Io>
[[gnu::always_inline]] inline void TextTickExtItems(Record& r, Io& io) {
  // After the shared head, the extended text record orders things differently: extraText4 and
  // extraText5 come before the date, and extraText2 and extraText3 after it.
  TextTickHead(r, io);
  io.String(r.extraText4);
  io.String(r.extraText5);
  io.Int32s(r.year, r.month, r.day, r.hour, r.minute, r.second);
  io.String(r.extraText2);
  io.String(r.extraText3);
  io.String(r.extraPriceText);
}

template <typename Record, typename Io>
[[gnu::always_inline]] inline void DwordTickExtItems(Record& r, Io& io) {
  io.String(r.symbol);
  io.Int32s(r.tradePrice, r.askPrice, r.bidPrice, r.openPrice, r.highPrice, r.lowPrice,  //
            r.quoteValue7, r.quoteValue8, r.quoteValue9, r.tradeVolume, r.totalVolume,   //
            r.quoteValue12, r.askSize, r.bidSize, r.priceBase,                           //
            r.quoteValue16, r.quoteValue17, r.quoteValue18, r.quoteValue19, r.quoteValue20);
  io.Byte(r.flagByte);
  // A DateTime takes 12 bytes: the status as a 32-bit integer, then the double.
  io.DateTime(r.stampB);
  // The date and time here are 16-bit Words, not the 32-bit integers the other records use.
  io.Word(r.year);
  io.Word(r.month);
  io.Word(r.day);
  io.Word(r.hour);
  io.Word(r.minute);
  io.Word(r.second);
  io.String(r.text1);
  io.String(r.text2);
  io.String(r.text3);
  io.String(r.text4);
  io.Int32s(r.fieldMask, r.tailValue);
  io.DateTime(r.stampA);
  // The head values follow the wire order, 5 and 6 before 1 to 4.
  io.Int32s(r.headValue5, r.headValue6, r.headValue1, r.headValue2, r.headValue3, r.headValue4);
}

}  // namespace

bool CDwordTick::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) { DwordTickItems(*this, io); });
}
// A const record given a loading archive fails it without reading any byte.
bool CDwordTick::Serialize(FeedArchive& ar) const noexcept {
  return ar.Store([&](auto& io) { DwordTickItems(*this, io); });
}

bool CTextTick::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) { TextTickItems(*this, io); });
}
bool CTextTick::Serialize(FeedArchive& ar) const noexcept {
  return ar.Store([&](auto& io) { TextTickItems(*this, io); });
}

bool CTextTickExt::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) { TextTickExtItems(*this, io); });
}
bool CTextTickExt::Serialize(FeedArchive& ar) const noexcept {
  return ar.Store([&](auto& io) { TextTickExtItems(*this, io); });
}

bool CDwordTickExt::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) { DwordTickExtItems(*this, io); });
}
bool CDwordTickExt::Serialize(FeedArchive& ar) const noexcept {
  return ar.Store([&](auto& io) { DwordTickExtItems(*this, io); });
}

}  // namespace tqx::feed
