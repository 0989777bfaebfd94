// The four record types that cross the feed channels.
//
// CDwordTick is what the thunk builds from each SendTick call; CTextTick,
// CTextTickExt and CDwordTickExt come from a feed source outside the system.
// All four are plain value types: construction gives the defaults below,
// copying copies every field (strings by value). Fields appear in declaration
// order, which is not the wire order.
//
// Serialize stores every item into a storing archive or overwrites every field
// from a loading one, always in the record's wire order (FORMAT.md), with no
// version, count or check of the markers. It returns the archive's ok(): false
// when the record did not fit the window, or the bytes ended or were malformed
// before the record was whole; the fields that a failed load did not reach keep
// their old values. A const record can only be stored: its Serialize fails on
// a loading archive.
//
// A record and the archive it serialises through belong to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "feed/feed_archive.h"
#include "feed/feed_date_time.h"

namespace tqx::feed {

// A tick from the host, prices as integers in units of 1/priceBase.
struct CDwordTick {
  std::string startMarker = "GGG";  // carried, never interpreted
  std::string endMarker = "HHH";    // carried, never interpreted
  int32_t openPrice = 0;
  int32_t tradeVolume = 0;
  int32_t spare1 = 0;
  int32_t totalVolume = 0;
  int32_t fieldMask = 0;  // bit 0x40: the tick carries a trade
  int32_t tradePrice = 0;
  int32_t lowPrice = 0;
  int32_t highPrice = 0;
  int32_t askPrice = 0;
  int32_t bidPrice = 0;
  int32_t spare2 = 0;
  int32_t spare3 = 0;
  int32_t priceBase = 0;
  std::string symbol;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;

  bool Serialize(FeedArchive& ar) noexcept;
  bool Serialize(FeedArchive& ar) const noexcept;  // stores only

  friend bool operator==(const CDwordTick&, const CDwordTick&) = default;
};

// A tick whose prices and volumes are decimal text as the feed source wrote them.
struct CTextTick {
  std::string openText;
  std::string tradeVolumeText;
  std::string extraText1;
  std::string totalVolumeText;
  int32_t fieldMask = 0;  // bit 0x40: a trade
  std::string tradeText;
  std::string lowText;
  std::string highText;
  std::string askText;
  std::string bidText;
  std::string extraText2;
  std::string extraText3;
  std::string symbol;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;

  bool Serialize(FeedArchive& ar) noexcept;
  bool Serialize(FeedArchive& ar) const noexcept;  // stores only

  friend bool operator==(const CTextTick&, const CTextTick&) = default;
};

// CTextTick with a further price and two more texts.
struct CTextTickExt {
  std::string openText;
  std::string tradeVolumeText;
  std::string extraText1;
  std::string totalVolumeText;
  int32_t fieldMask = 0;
  std::string tradeText;
  std::string lowText;
  std::string highText;
  std::string askText;
  std::string bidText;
  std::string extraText2;
  std::string extraText3;
  std::string extraPriceText;  // scaled together with the other prices
  std::string extraText4;
  std::string extraText5;
  std::string symbol;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;

  bool Serialize(FeedArchive& ar) noexcept;
  bool Serialize(FeedArchive& ar) const noexcept;  // stores only

  friend bool operator==(const CTextTickExt&, const CTextTickExt&) = default;
};

// A tick with the full set of quote values. Its destructor is virtual, its
// only virtual operation.
class CDwordTickExt {
 public:
  CDwordTickExt() = default;
  CDwordTickExt(const CDwordTickExt&) = default;
  CDwordTickExt(CDwordTickExt&&) noexcept = default;
  CDwordTickExt& operator=(const CDwordTickExt&) = default;
  CDwordTickExt& operator=(CDwordTickExt&&) noexcept = default;
  virtual ~CDwordTickExt() = default;

  bool Serialize(FeedArchive& ar) noexcept;
  bool Serialize(FeedArchive& ar) const noexcept;  // stores only

  friend bool operator==(const CDwordTickExt&, const CDwordTickExt&) = default;

  int32_t headValue1 = 0;
  int32_t headValue2 = 0;
  int32_t headValue3 = 0;
  int32_t headValue4 = 0;
  int32_t headValue5 = 0;
  int32_t headValue6 = 0;
  FeedDateTime stampA;
  std::string symbol;
  int32_t tradePrice = 0;
  int32_t askPrice = 0;
  int32_t bidPrice = 0;
  int32_t openPrice = 0;
  int32_t highPrice = 0;
  int32_t lowPrice = 0;
  int32_t quoteValue7 = 0;
  int32_t quoteValue8 = 0;  // sent in place of the open price when not 0
  int32_t quoteValue9 = 0;
  int32_t tradeVolume = 0;
  int32_t totalVolume = 0;
  int32_t quoteValue12 = 0;
  int32_t askSize = 0;
  int32_t bidSize = 0;
  int32_t priceBase = 0;
  int32_t quoteValue16 = 0;
  int32_t quoteValue17 = 0;
  int32_t quoteValue18 = 0;
  int32_t quoteValue19 = 0;
  int32_t quoteValue20 = 0;
  uint8_t flagByte = 0;
  FeedDateTime stampB;
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  int32_t tailValue = 0;
  int32_t fieldMask = 0;
};

}  // namespace tqx::feed
