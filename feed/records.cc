#include "feed/records.h"

// Each Serialize is the record's wire order, item by item; FORMAT.md has the
// same order as a table.

namespace tqx::feed {

bool CDwordTick::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(startMarker);
    io.Int32(openPrice);
    io.Int32(tradeVolume);
    io.Int32(spare1);
    io.Int32(totalVolume);
    io.Int32(fieldMask);
    io.String(symbol);
    io.Int32(tradePrice);
    io.Int32(lowPrice);
    io.Int32(highPrice);
    io.Int32(askPrice);
    io.Int32(bidPrice);
    io.Int32(spare2);
    io.Int32(spare3);
    io.Int32(year);
    io.Int32(month);
    io.Int32(day);
    io.Int32(hour);
    io.Int32(minute);
    io.Int32(second);
    io.Int32(priceBase);
    io.String(endMarker);
  });
}

bool CTextTick::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(openText);
    io.String(tradeVolumeText);
    io.String(extraText1);
    io.String(totalVolumeText);
    io.Int32(fieldMask);
    io.String(symbol);
    io.String(tradeText);
    io.String(lowText);
    io.String(highText);
    io.String(askText);
    io.String(bidText);
    io.String(extraText2);
    io.String(extraText3);
    io.Int32(year);
    io.Int32(month);
    io.Int32(day);
    io.Int32(hour);
    io.Int32(minute);
    io.Int32(second);
  });
}

bool CTextTickExt::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(openText);
    io.String(tradeVolumeText);
    io.String(extraText1);
    io.String(totalVolumeText);
    io.Int32(fieldMask);
    io.String(symbol);
    io.String(tradeText);
    io.String(lowText);
    io.String(highText);
    io.String(askText);
    io.String(bidText);
    io.String(extraText4);
    io.String(extraText5);
    io.Int32(year);
    io.Int32(month);
    io.Int32(day);
    io.Int32(hour);
    io.Int32(minute);
    io.Int32(second);
    io.String(extraText2);
    io.String(extraText3);
    io.String(extraPriceText);
  });
}

bool CDwordTickExt::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(symbol);
    io.Int32(tradePrice);
    io.Int32(askPrice);
    io.Int32(bidPrice);
    io.Int32(openPrice);
    io.Int32(highPrice);
    io.Int32(lowPrice);
    io.Int32(quoteValue7);
    io.Int32(quoteValue8);
    io.Int32(quoteValue9);
    io.Int32(tradeVolume);
    io.Int32(totalVolume);
    io.Int32(quoteValue12);
    io.Int32(askSize);
    io.Int32(bidSize);
    io.Int32(priceBase);
    io.Int32(quoteValue16);
    io.Int32(quoteValue17);
    io.Int32(quoteValue18);
    io.Int32(quoteValue19);
    io.Int32(quoteValue20);
    io.Byte(flagByte);
    io.DateTime(stampB);
    io.Word(year);
    io.Word(month);
    io.Word(day);
    io.Word(hour);
    io.Word(minute);
    io.Word(second);
    io.String(text1);
    io.String(text2);
    io.String(text3);
    io.String(text4);
    io.Int32(fieldMask);
    io.Int32(tailValue);
    io.DateTime(stampA);
    io.Int32(headValue5);
    io.Int32(headValue6);
    io.Int32(headValue1);
    io.Int32(headValue2);
    io.Int32(headValue3);
    io.Int32(headValue4);
  });
}

}  // namespace tqx::feed
