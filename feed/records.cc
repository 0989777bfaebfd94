#include "feed/records.h"

// Each Serialize is the record's wire order, item by item; FORMAT.md has the
// same order as a table.

namespace tqx::feed {

bool CDwordTick::Serialize(FeedArchive& ar) noexcept {
  ar.String(startMarker);
  ar.Int32(openPrice);
  ar.Int32(tradeVolume);
  ar.Int32(spare1);
  ar.Int32(totalVolume);
  ar.Int32(fieldMask);
  ar.String(symbol);
  ar.Int32(tradePrice);
  ar.Int32(lowPrice);
  ar.Int32(highPrice);
  ar.Int32(askPrice);
  ar.Int32(bidPrice);
  ar.Int32(spare2);
  ar.Int32(spare3);
  ar.Int32(year);
  ar.Int32(month);
  ar.Int32(day);
  ar.Int32(hour);
  ar.Int32(minute);
  ar.Int32(second);
  ar.Int32(priceBase);
  ar.String(endMarker);
  return ar.ok();
}

bool CTextTick::Serialize(FeedArchive& ar) noexcept {
  ar.String(openText);
  ar.String(tradeVolumeText);
  ar.String(extraText1);
  ar.String(totalVolumeText);
  ar.Int32(fieldMask);
  ar.String(symbol);
  ar.String(tradeText);
  ar.String(lowText);
  ar.String(highText);
  ar.String(askText);
  ar.String(bidText);
  ar.String(extraText2);
  ar.String(extraText3);
  ar.Int32(year);
  ar.Int32(month);
  ar.Int32(day);
  ar.Int32(hour);
  ar.Int32(minute);
  ar.Int32(second);
  return ar.ok();
}

bool CTextTickExt::Serialize(FeedArchive& ar) noexcept {
  ar.String(openText);
  ar.String(tradeVolumeText);
  ar.String(extraText1);
  ar.String(totalVolumeText);
  ar.Int32(fieldMask);
  ar.String(symbol);
  ar.String(tradeText);
  ar.String(lowText);
  ar.String(highText);
  ar.String(askText);
  ar.String(bidText);
  ar.String(extraText4);
  ar.String(extraText5);
  ar.Int32(year);
  ar.Int32(month);
  ar.Int32(day);
  ar.Int32(hour);
  ar.Int32(minute);
  ar.Int32(second);
  ar.String(extraText2);
  ar.String(extraText3);
  ar.String(extraPriceText);
  return ar.ok();
}

bool CDwordTickExt::Serialize(FeedArchive& ar) noexcept {
  ar.String(symbol);
  ar.Int32(tradePrice);
  ar.Int32(askPrice);
  ar.Int32(bidPrice);
  ar.Int32(openPrice);
  ar.Int32(highPrice);
  ar.Int32(lowPrice);
  ar.Int32(quoteValue7);
  ar.Int32(quoteValue8);
  ar.Int32(quoteValue9);
  ar.Int32(tradeVolume);
  ar.Int32(totalVolume);
  ar.Int32(quoteValue12);
  ar.Int32(askSize);
  ar.Int32(bidSize);
  ar.Int32(priceBase);
  ar.Int32(quoteValue16);
  ar.Int32(quoteValue17);
  ar.Int32(quoteValue18);
  ar.Int32(quoteValue19);
  ar.Int32(quoteValue20);
  ar.Byte(flagByte);
  ar.DateTime(stampB);
  ar.Word(year);
  ar.Word(month);
  ar.Word(day);
  ar.Word(hour);
  ar.Word(minute);
  ar.Word(second);
  ar.String(text1);
  ar.String(text2);
  ar.String(text3);
  ar.String(text4);
  ar.Int32(fieldMask);
  ar.Int32(tailValue);
  ar.DateTime(stampA);
  ar.Int32(headValue5);
  ar.Int32(headValue6);
  ar.Int32(headValue1);
  ar.Int32(headValue2);
  ar.Int32(headValue3);
  ar.Int32(headValue4);
  return ar.ok();
}

}  // namespace tqx::feed
