#include "feed/records.h"

// Each Serialize is the record's wire order, item by item (Int32s takes a run
// of integers in order); FORMAT.md has the same order as a table.

namespace tqx::feed {

bool CDwordTick::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(startMarker);
    io.Int32s(openPrice, tradeVolume, spare1, totalVolume, fieldMask);
    io.String(symbol);
    io.Int32s(tradePrice, lowPrice, highPrice, askPrice, bidPrice, spare2, spare3,  //
              year, month, day, hour, minute, second, priceBase);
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
    io.Int32s(year, month, day, hour, minute, second);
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
    io.Int32s(year, month, day, hour, minute, second);
    io.String(extraText2);
    io.String(extraText3);
    io.String(extraPriceText);
  });
}

bool CDwordTickExt::Serialize(FeedArchive& ar) noexcept {
  return ar.Serialize([&](auto& io) {
    io.String(symbol);
    io.Int32s(tradePrice, askPrice, bidPrice, openPrice, highPrice, lowPrice,   //
              quoteValue7, quoteValue8, quoteValue9, tradeVolume, totalVolume,  //
              quoteValue12, askSize, bidSize, priceBase,                        //
              quoteValue16, quoteValue17, quoteValue18, quoteValue19, quoteValue20);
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
    io.Int32s(fieldMask, tailValue);
    io.DateTime(stampA);
    io.Int32s(headValue5, headValue6, headValue1, headValue2, headValue3, headValue4);
  });
}

}  // namespace tqx::feed
