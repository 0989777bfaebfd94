/*
 * Turns what the frame reassembler yields, and the connection's own events, into Records and then
 * into the text of one output format. FrameRecord checks for an error item first, then visits the
 * decoded frame variant with a Builder that holds the item, so every frame record opens with the
 * item's offset and byte length. Prices go through FormatPrice, which asks DecimalPlaces how many
 * places the base needs. Stamps are broken down as plain UTC calendar time through std::chrono.
 * Render picks JSON, hex dump or one line per record.
 */
#include "tools/tqxwatch/frame_format.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <variant>

#include "server/protocol/packets.h"

namespace tqx::tqxwatch {

namespace {

using protocol::HelloEchoFrame;
using protocol::LongHelloFrame;
using protocol::OptionListFrame;
using protocol::StatusFrame;
using protocol::UpdateFrame;

// The places that make 1/base exact in decimal, when there are few enough: 0
// for base 1, 2 for 100, 3 for 8, 8 for 256.
std::optional<int> DecimalPlaces(int32_t base) {
  // A zero or negative base has no places, so FormatPrice prints the raw integer.
  if (base <= 0) return std::nullopt;
  int64_t scale = 1;
  // Tries 10^0 up to 10^9 and stops at the first that base divides: base 100 fails at 1 and 10 and
  // returns 2 at 100. Base 3 never divides a power of ten, so it gives nothing after ten tries.
  for (int places = 0; places <= 9; ++places) {
    if (scale % base == 0) return places;
    scale *= 10;
  }
  return std::nullopt;
}

// Appends `value` with at least `width` digits.
void AppendDigits(std::string& out, uint64_t value, int width) {
  // Zeros go out before the digits, so 7 at width 2 becomes "07". A value longer than width is
  // never cut.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;  // 24 places hold any 64-bit value
  for (int n = static_cast<int>(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}

// Twenty bytes hold the 19 characters of a four-digit year; a longer year only grows the string.
std::string FormatFields(unsigned year, unsigned month, unsigned day, unsigned hour,
                         unsigned minute, unsigned second) {
  std::string text;
  text.reserve(20);
  AppendDigits(text, year, 4);
  text += '-';
  AppendDigits(text, month, 2);
  text += '-';
  AppendDigits(text, day, 2);
  text += 'T';
  AppendDigits(text, hour, 2);
  text += ':';
  AppendDigits(text, minute, 2);
  text += ':';
  AppendDigits(text, second, 2);
  return text;
}

// The version is the raw bytes of the hello header between the magic and the end of the header,
// read from the item rather than from the decoded frame.
std::string Version(const Item& item) {
  return std::string(item.bytes.begin() + protocol::kHelloMagic.size(),
                     item.bytes.begin() + protocol::kHelloHeaderSize);
}

void AddPrice(Record& r, const char* key, int32_t value, std::optional<int32_t> base) {
  r.Decimal(key, FormatPrice(value, base));
}

void AddSent(Record& r, uint32_t stamp) {
  r.Text("sent", FormatStamp(stamp));
  // The formatted time stays in every format. The raw number is marked out of the line rendering.
  r.Number("sent_stamp", stamp).in_lines = false;
}

void AddUpdate(Record& r, const UpdateFrame& u) {
  r.Text("symbol", u.symbol);
  const char* kind = UpdateKind(u.packet_code);
  r.Text("kind", kind);
  // The packet code is worth showing in lines only when UpdateKind did not recognise it.
  r.Hex("packet_code", u.packet_code, 4).in_lines = kind == std::string_view("unknown");
  AddPrice(r, "last", u.last, u.base);
  AddPrice(r, "bid", u.bid, u.base);
  AddPrice(r, "ask", u.ask, u.base);
  AddPrice(r, "high", u.high, u.base);
  AddPrice(r, "low", u.low, u.base);
  AddPrice(r, "open", u.open, u.base);
  if (u.open_again != u.open) AddPrice(r, "open_again", u.open_again, u.base);
  // The third price is always in the record but shown in lines only when it differs from the open.
  r.Decimal("third", FormatPrice(u.third_price, u.base)).in_lines = u.third_price != u.open;
  AddPrice(r, "change", u.net_change, u.base);
  r.Number("trade_volume", u.trade_volume);
  r.Number("total_volume", u.total_volume);
  // The three extras are shown together or not at all: any one nonzero brings all three into the
  // lines.
  const bool extras = u.extra_value1 != 0 || u.extra_value2 != 0 || u.extra_value3 != 0;
  r.Number("extra1", u.extra_value1).in_lines = extras;
  r.Number("extra2", u.extra_value2).in_lines = extras;
  r.Number("extra3", u.extra_value3).in_lines = extras;
  // Bytes 2 and 3 of kUpdateFlagBytes make a little-endian word; flag_word is shown in lines only
  // when an update's word differs from it.
  const uint16_t trade_flags =
      static_cast<uint16_t>(protocol::kUpdateFlagBytes[2] | (protocol::kUpdateFlagBytes[3] << 8));
  r.Hex("flag_word", u.flag_word, 4).in_lines = u.flag_word != trade_flags;
  if (u.base) {
    r.Number("base", *u.base);
  } else {
    r.Null("base");
  }
  // The base code is shown in lines when it gave no base, the case where prices print as raw
  // integers.
  r.Number("base_code", u.base_code).in_lines = !u.base;
  if (u.base_code_again != u.base_code) r.Number("base_code_again", u.base_code_again);
  if (std::optional<std::string> time = FormatUpdateTime(u.time)) {
    r.Text("time", *time);
  } else {
    r.Null("time");
  }
  AddSent(r, u.time_stamp);
  r.Number("counter", u.recipient_stamp);
}

}  // namespace

// 1250 at base 100 gives places 2 and scale 100, so scaled is 1250, 1250/100 = 12 and 1250%100 =
// 50, giving "12.50". Base 1 gives places 0 and the plain integer.
std::string FormatPrice(int32_t value, std::optional<int32_t> base) {
  std::optional<int> places = base ? DecimalPlaces(*base) : std::nullopt;
  if (!places || *places == 0) return std::to_string(value);
  uint64_t scale = 1;
  for (int i = 0; i < *places; ++i) scale *= 10;
  // Exact: base divides scale, and |value| * scale stays far below 2^63.
  const int64_t scaled =
      int64_t{value} * static_cast<int64_t>(scale / static_cast<uint64_t>(*base));
  // Negating in unsigned arithmetic yields the magnitude without signed overflow. -5 at base 100
  // gives magnitude 5, then "0" and "05", so the sign survives a zero integer part: "-0.05".
  const uint64_t magnitude =
      scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string text;
  if (scaled < 0) text += '-';
  AppendDigits(text, magnitude / scale, 1);
  text += '.';
  AppendDigits(text, magnitude % scale, *places);
  return text;
}

// floor to days splits the stamp into a date and the seconds left that day. 86399 gives 1970-01-01
// and 23:59:59.
std::string FormatStamp(uint32_t stamp) {
  using namespace std::chrono;
  const sys_seconds when{seconds{stamp}};
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss clock{when - day};
  return FormatFields(static_cast<unsigned>(static_cast<int>(date.year())),
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                      static_cast<unsigned>(clock.hours().count()),
                      static_cast<unsigned>(clock.minutes().count()),
                      static_cast<unsigned>(clock.seconds().count()));
}

std::optional<std::string> FormatUpdateTime(const protocol::UpdateTime& t) {
  // Every field at its largest value marks an update with no date.
  if (t.year == 0xFFFF && t.month == 0xFF && t.day == 0xFF && t.hour == 0xFF && t.minute == 0xFF &&
      t.second == 0xFF) {
    return std::nullopt;
  }
  return FormatFields(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

const char* UpdateKind(uint16_t packet_code) {
  if (packet_code == protocol::kTradeUpdateCode) return "trade";
  if (packet_code == protocol::kOrderUpdateCode) return "order";
  return "unknown";
}

// An error item has no frame, so its record carries only the offset and the reassembler's message.
Record FrameRecord(const Item& item) {
  if (!item.ok()) {
    Record r("error");
    r.Number("offset", item.offset);
    r.Text("message", item.error);
    return r;
  }
  struct Builder {
    const Item& item;
    Record operator()(const UpdateFrame& u) const {
      Record r = Start("update");
      AddUpdate(r, u);
      return r;
    }
    Record operator()(const StatusFrame& s) const {
      Record r = Start("status");
      r.Text("name", s.name);
      r.Text("text", s.text);
      AddSent(r, s.time_stamp);
      r.Number("counter", s.recipient_stamp);
      return r;
    }
    Record operator()(const OptionListFrame& o) const {
      Record r = Start("option_list");
      r.Text("command", o.command);
      r.Number("count", static_cast<uint64_t>(o.options.size()));
      r.TextList("options", o.options);
      AddSent(r, o.time_stamp);
      r.Number("counter", o.recipient_stamp);
      return r;
    }
    Record operator()(const LongHelloFrame& h) const {
      Record r = Start("hello");
      r.Text("reply", "long");
      r.Text("version", Version(item));
      r.Text("banner", h.banner);
      r.Text("stamp", FormatStamp(h.time_stamp));
      r.Text("peer", h.peer_name);
      r.Text("host", h.host_name);
      r.Text("address", h.address);
      r.Text("identifier", h.identifier);
      return r;
    }
    Record operator()(const HelloEchoFrame& h) const {
      Record r = Start("hello");
      r.Text("reply", "echo");
      r.Text("version", Version(item));
      r.Number("declared_length", h.declared_length);
      r.Text("banner", h.banner);
      AddSent(r, h.time_stamp);
      return r;
    }
    Record Start(const char* type) const {
      Record r(type);
      r.Number("offset", item.offset);
      r.Number("length", static_cast<uint64_t>(item.bytes.size()));
      return r;
    }
  };
  // Only reached for ok items, whose frame is set.
  return std::visit(Builder{item}, *item.frame);
}

Record ConnectedRecord(const ConnectedEvent& event) {
  Record r("connected");
  r.Text("host", event.host);
  r.Number("port", uint64_t{event.port});
  r.Text("name", event.name);
  r.Text("version", event.version);
  r.Bool("option_request", event.option_request);
  return r;
}

Record LostRecord(uint64_t offset, const std::string& reason) {
  Record r("lost");
  r.Number("offset", offset);
  r.Text("reason", reason);
  return r;
}

Record ExternalRecord(uint32_t host_window) {
  Record r("external");
  r.Number("host_window", host_window);
  // The hex form is for reading only; JSON keeps just the number.
  r.Hex("hex", host_window, 8).in_json = false;
  return r;
}

// Each line is an 8-digit hex offset, sixteen bytes with an extra space before bytes 0 and 8, then
// the printable ones between bars. A short last line pads missing bytes with three spaces to keep
// the ASCII column aligned. Zero bytes give an empty string.
std::string HexDump(const uint8_t* data, size_t size) {
  std::string out;
  char text[32];
  for (size_t line = 0; line < size; line += 16) {
    std::snprintf(text, sizeof text, "%08zx ", line);
    out += text;
    std::string ascii;
    for (size_t i = line; i < line + 16; ++i) {
      if (i % 8 == 0) out += ' ';
      if (i < size) {
        std::snprintf(text, sizeof text, "%02x ", data[i]);
        out += text;
        ascii += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
      } else {
        out += "   ";
      }
    }
    out += " |" + ascii + "|\n";
  }
  return out;
}

// The table format has its own screen (LiveTable), so here it falls back to the one-line form, as
// lines does. Hex prints the line after "# " and dumps bytes only when some were given.
std::string Render(OutputFormat format, const Record& record, const uint8_t* bytes, size_t size) {
  switch (format) {
    case OutputFormat::kJson:
      return RenderJson(record) + '\n';
    case OutputFormat::kHex:
      return "# " + RenderLine(record) + '\n' + (bytes ? HexDump(bytes, size) : std::string());
    case OutputFormat::kLines:
    case OutputFormat::kTable:
      break;
  }
  return RenderLine(record) + '\n';
}

}  // namespace tqx::tqxwatch
