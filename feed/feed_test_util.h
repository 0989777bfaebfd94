// Helpers for the feed tests: readable hex and one-call encode and decode.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feed/feed_archive.h"

namespace tqx::feed::testing {

using Bytes = std::vector<uint8_t>;

// Bytes from hex written for people: spaces and line breaks are ignored.
inline Bytes FromHex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int nibble = std::isdigit(static_cast<unsigned char>(c))
                     ? c - '0'
                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return bytes;
}

// "03 47 47 47": one spaced form, so that a mismatch shows where it starts.
inline std::string ToHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// Readable hex in the spaced form of ToHex.
inline std::string Hex(std::string_view text) { return ToHex(FromHex(text)); }

inline std::string Repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// The record's encoding; empty when it does not fit `limit` bytes.
template <typename Record>
Bytes Encode(Record record, size_t limit = 1 << 20) {
  Bytes window(limit);
  FeedArchive ar = FeedArchive::ForStoring(window.data(), window.size());
  if (!record.Serialize(ar)) return {};
  window.resize(ar.position());
  return window;
}

// Decodes one record from exactly `bytes`; `consumed` receives the bytes used.
template <typename Record>
bool Decode(const Bytes& bytes, Record* record, size_t* consumed = nullptr) {
  FeedArchive ar = FeedArchive::ForLoading(bytes.data(), bytes.size());
  bool ok = record->Serialize(ar);
  if (consumed) *consumed = ar.position();
  return ok;
}

}  // namespace tqx::feed::testing
