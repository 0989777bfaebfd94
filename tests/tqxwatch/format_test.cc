// tqxwatch's decoding and formatting, fed with frames from the protocol's own
// builders: every frame type in every output format, prices through the base,
// escaping, malformed streams, the live table, and the command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "feed/coding.h"
#include "server/protocol/frame_decoder.h"
#include "server/protocol/packets.h"
#include "server/protocol/session_rules.h"
#include "tests/tqxwatch/json_value.h"
#include "tools/tqxwatch/frame_format.h"
#include "tools/tqxwatch/live_table.h"
#include "tools/tqxwatch/options.h"
#include "tools/tqxwatch/requests.h"

namespace tqx::tqxwatch {
namespace {

using logs::DateValue;
using protocol::FrameReassembler;
using protocol::Templates;
using protocol::UpdatePacket;
using testing::JsonReader;
using testing::JsonValue;

// Distinct record and send times, so the output shows which of the two each field carries; kSent
// is kSendTime as the renderers write it.
const DateValue kRecordTime = DateValue::FromFields(2001, 5, 9, 14, 3, 22);
const DateValue kSendTime = DateValue::FromFields(2024, 3, 15, 9, 30, 5);
constexpr char kSent[] = "2024-03-15T09:30:05";

std::vector<uint8_t> Copy(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// The last update built, stamped for a recipient whose counter is `counter`.
std::vector<uint8_t> Sent(UpdatePacket& packet, uint32_t counter) {
  // Writes the counter into the packet's own buffer at the recipient stamp offset, then copies the
  // whole frame.
  feed::EncodeFixed32(packet.data() + protocol::kRecipientStampOffset, counter);
  return Copy(packet.data(), packet.length());
}

// Fixed fields in the order last, bid 0, ask 0, high 1300, low 1100, open 1200, trade volume 10,
// total 1000, then the base; with base 100 they render as 13.00, 11.00, 12.00 and so on.
std::vector<uint8_t> TradeUpdate(const std::string& symbol, int32_t last, int32_t base = 100,
                                 uint32_t counter = 7) {
  UpdatePacket p;
  EXPECT_TRUE(p.BuildTradeUpdate(kRecordTime, kSendTime, symbol, last, 0, 0, 1300, 1100, 1200, 10,
                                 1000, base));
  return Sent(p, counter);
}

std::vector<uint8_t> OrderUpdate(const std::string& symbol, int32_t bid, int32_t ask) {
  UpdatePacket p;
  // The values 1, 2, 3 and 0x2000 after the base come back as extra1 to extra3 and flag_word in
  // the order line.
  EXPECT_TRUE(p.BuildQuoteUpdate(protocol::kOrderUpdateCode, kRecordTime, kSendTime, symbol, 0, bid,
                                 ask, 1300, 1100, 1200, 0, 1000, 100, 0, 1, 2, 3, 0x2000));
  return Sent(p, 8);
}

// Every item the reassembler yields for `stream`, fed `chunk` bytes at a time,
// the end of the stream included.
std::vector<Item> Decode(const std::vector<uint8_t>& stream, size_t chunk = 1 << 20) {
  FrameReassembler r;
  r.set_echo_length(kClientHelloSize);
  std::vector<Item> items;
  Item item;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    // Next drains each complete frame after every chunk; Finish then yields what is left when the
    // stream ends, such as an error for a frame that was cut off.
    r.Append(stream.data() + at, std::min(chunk, stream.size() - at));
    while (r.Next(&item)) items.push_back(item);
  }
  while (r.Finish(&item)) items.push_back(item);
  return items;
}

std::string Line(const Item& item) { return RenderLine(FrameRecord(item)); }

// On a parse failure an empty value is returned, so the failure is reported once and the test goes
// on.
JsonValue Json(const Item& item) {
  const std::string text = RenderJson(FrameRecord(item));
  std::optional<JsonValue> v = JsonReader::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(JsonValue{});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One of each frame the server sends, as one stream.
struct EveryFrame {
  std::vector<uint8_t> stream;
  std::vector<size_t> starts;
  std::vector<std::string> types;

  void Add(const std::vector<uint8_t>& frame, const std::string& type) {
    starts.push_back(stream.size());
    types.push_back(type);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }

  EveryFrame() {
    Templates t;
    protocol::BuildTemplates(t);
    Add(Copy(t.long_hello, sizeof t.long_hello), "hello");
    std::vector<uint8_t> echo = HelloFrame(kDefaultName, kDefaultVersion);
    // The echo is made from a client hello built the same way tqxwatch builds it.
    protocol::MakeHelloEcho(t, echo.data());
    Add(echo, "hello");
    // Stamped before copying, since the copy takes the buffer as it stands.
    protocol::StampTime(t.status);
    Add(Copy(t.status, sizeof t.status), "status");
    protocol::StampTime(t.option_list);
    Add(Copy(t.option_list, sizeof t.option_list), "option_list");
    Add(TradeUpdate("ABC", 1250), "update");
    Add(OrderUpdate("XYZ", 1249, 1251), "update");
    UpdatePacket ext;
    // Base 8: last 9, high 10, low 8, open 8, and 7 as the extra price.
    EXPECT_TRUE(ext.BuildExtTradeUpdate(kRecordTime, kSendTime, "EIGHTHS", 9, 0, 0, 10, 8, 8, 1, 2,
                                        8, 7, 0, 0, 0));
    Add(Sent(ext, 9), "update");
  }
};

TEST(FrameFormatTest, EveryFrameTypeDecodesAndRendersInEachFormat) {
  const EveryFrame all;
  // A chunk of 61 bytes splits most frames across reads, so reassembly is tested along with
  // decoding.
  const std::vector<Item> items = Decode(all.stream, 61);  // frames split across reads
  ASSERT_EQ(all.types.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(all.types[i] + " at " + std::to_string(all.starts[i]));
    ASSERT_TRUE(items[i].ok()) << items[i].error;
    const Record record = FrameRecord(items[i]);
    const std::string offset = " offset=" + std::to_string(all.starts[i]);

    const std::string line = Render(OutputFormat::kLines, record);
    EXPECT_EQ(all.types[i] + offset, line.substr(0, all.types[i].size() + offset.size()));
    EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
    EXPECT_EQ('\n', line.back());

    const std::string json = Render(OutputFormat::kJson, record);
    std::optional<JsonValue> v = JsonReader::Parse(json);
    ASSERT_TRUE(v) << json;
    EXPECT_EQ(all.types[i], (*v)["type"].string);
    EXPECT_EQ(std::to_string(all.starts[i]), (*v)["offset"].number);
    EXPECT_EQ(std::to_string(items[i].bytes.size()), (*v)["length"].number);

    const std::string hex =
        Render(OutputFormat::kHex, record, items[i].bytes.data(), items[i].bytes.size());
    EXPECT_EQ("# " + line, hex.substr(0, line.size() + 2));
    // One dump line per 16 bytes rounded up, plus the "# " header line: a 172-byte frame gives
    // (172 + 15) / 16 = 11 dump lines and 12 line breaks.
    const size_t dump_lines = (items[i].bytes.size() + 15) / 16;
    EXPECT_EQ(static_cast<long>(dump_lines + 1), std::count(hex.begin(), hex.end(), '\n'));
  }

  // What each kind of frame says beyond its type.
  EXPECT_TRUE(Contains(Line(items[0]), "reply=long version=0300"));
  EXPECT_TRUE(Contains(Line(items[0]), "identifier=7E40C93A"));
  EXPECT_TRUE(Contains(Line(items[1]), "reply=echo version=0140 declared_length=172"));
  EXPECT_EQ("Status. ", Json(items[2])["text"].string);
  const JsonValue options = Json(items[3]);
  // 21 options; only the first and the last are checked word for word.
  ASSERT_EQ(21u, options["options"].array.size());
  EXPECT_EQ("NEWS,Dow Jones News Alerts", options["options"].array[0].string);
  EXPECT_EQ(",Reserved for HIST", options["options"].array[20].string);
  EXPECT_EQ("1", options["counter"].number);
  EXPECT_TRUE(Contains(Line(items[3]), "options=[\"NEWS,Dow Jones News Alerts\",\"EQ,"));
}

TEST(FrameFormatTest, UpdatesShowEveryFieldInLinesAndJson) {
  const EveryFrame all;
  const std::vector<Item> items = Decode(all.stream);
  ASSERT_EQ(7u, items.size());

  // Offset 1326 is the combined size of the four frames before it. The change is last minus open:
  // 1250 − 1200 = 50, shown as 0.50 through base 100.
  EXPECT_EQ(
      "update offset=1326 length=172 symbol=ABC kind=trade last=12.50 bid=0.00 ask=0.00 "
      "high=13.00 low=11.00 open=12.00 change=0.50 trade_volume=10 total_volume=1000 base=100 "
      "time=2001-05-09T14:03:22 sent=2024-03-15T09:30:05 counter=7",
      Line(items[4]));
  const JsonValue trade = Json(items[4]);
  EXPECT_EQ("ABC", trade["symbol"].string);
  EXPECT_EQ("trade", trade["kind"].string);
  EXPECT_EQ("18016", trade["packet_code"].number);  // 0x4660
  EXPECT_EQ("12.50", trade["last"].number);
  EXPECT_EQ("12.00", trade["third"].number);
  EXPECT_EQ("0.50", trade["change"].number);
  EXPECT_EQ("100", trade["base"].number);
  EXPECT_EQ("109", trade["base_code"].number);
  EXPECT_EQ("2001-05-09T14:03:22", trade["time"].string);
  EXPECT_EQ(kSent, trade["sent"].string);
  EXPECT_EQ(std::to_string(kSendTime.ToEpochSeconds()), trade["sent_stamp"].number);
  EXPECT_EQ("7", trade["counter"].number);
  EXPECT_EQ("65456", trade["flag_word"].number);  // B0 FF

  // An order update: bid and ask, its field mask and the extra values, which
  // the line shows only when they say something.
  const std::string order = Line(items[5]);
  // The order update has no last price, so its change is 0 − 1200 = −1200, shown as -12.00.
  for (const char* part : {"symbol=XYZ kind=order last=0.00 bid=12.49 ask=12.51", "change=-12.00",
                           "extra1=1 extra2=2 extra3=3 flag_word=0x2000"}) {
    EXPECT_TRUE(Contains(order, part)) << part << " in " << order;
  }
  // The extra values are left out of a line when all of them are 0.
  EXPECT_FALSE(Contains(Line(items[4]), "extra1=")) << "all 0 in a trade update";
  EXPECT_EQ("order", Json(items[5])["kind"].string);
  EXPECT_EQ("8192", Json(items[5])["flag_word"].number);

  // Eighths: three places, and the extra price as the third price.
  const std::string eighths = Line(items[6]);
  // Base 8 needs three places: 9/8 = 1.125, 10/8 = 1.250, 7/8 = 0.875, and the change is 9 − 8 =
  // 1, giving 0.125.
  EXPECT_TRUE(Contains(eighths,
                       "last=1.125 bid=0.000 ask=0.000 high=1.250 low=1.000 open=1.000 "
                       "third=0.875 change=0.125"))
      << eighths;
  EXPECT_TRUE(Contains(eighths, "base=8 "));
}

// The cases show as many places as 1/base needs to be exact: 2 for 100, 3 for 8 (0.125), 5 for 32
// (0.03125), 8 for 256, none for 1. The extremes of int32 convert without overflow.
TEST(FrameFormatTest, PricesAreDecimalsThroughTheBase) {
  const struct {
    int32_t value;
    std::optional<int32_t> base;
    const char* text;
  } cases[] = {
      {1250, 100, "12.50"},
      {-1250, 100, "-12.50"},
      {5, 100, "0.05"},
      {-5, 100, "-0.05"},
      {0, 100, "0.00"},
      {9, 8, "1.125"},
      {1, 256, "0.00390625"},
      {3, 32, "0.09375"},
      {1250, 1, "1250"},
      {123456, 100000, "1.23456"},
      {INT32_MIN, 100000, "-21474.83648"},
      {INT32_MAX, 10, "214748364.7"},
      {1250, std::nullopt, "1250"},  // no base: the raw value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, FormatPrice(c.value, c.base)) << c.value;
  }
}

TEST(FrameFormatTest, BaseOutsideTheTableAndMissingDateShowRawValues) {
  // Base 3 has no code in the table, so every price stays a raw integer (change 1300 − 1250 = 50)
  // and base shows as none; the invalid record date shows as none, and as null in JSON.
  UpdatePacket p;  // fresh: the code bytes hold 0
  ASSERT_TRUE(p.BuildTradeUpdate(DateValue(0.0, logs::DateStatus::kInvalid), kSendTime, "ABC", 1250,
                                 0, 0, 1300, 1100, 1200, 10, 1000, 3));
  const std::vector<Item> items = Decode(Sent(p, 1));
  ASSERT_EQ(1u, items.size());
  ASSERT_TRUE(items[0].ok()) << items[0].error;

  const std::string line = Line(items[0]);
  for (const char* part :
       {"last=1250 ", "high=1300 ", "change=50 ", "base=none base_code=0 ", "time=none "}) {
    EXPECT_TRUE(Contains(line, part)) << part << " in " << line;
  }
  const JsonValue v = Json(items[0]);
  EXPECT_EQ(JsonValue::Kind::kNull, v["base"].kind);
  EXPECT_EQ("1250", v["last"].number);
  EXPECT_EQ(JsonValue::Kind::kNull, v["time"].kind);
}

TEST(FrameFormatTest, TextsAreEscapedInLinesAndJson) {
  const std::string symbol = "A \"B\"\\\xE9\t";
  const std::vector<Item> items = Decode(TradeUpdate(symbol, 1250));
  ASSERT_EQ(1u, items.size());
  ASSERT_TRUE(items[0].ok()) << items[0].error;
  EXPECT_TRUE(Contains(Line(items[0]), R"(symbol="A \"B\"\\\xE9\t" kind=trade)")) << Line(items[0]);
  const std::string json = RenderJson(FrameRecord(items[0]));
  EXPECT_TRUE(Contains(json, R"("symbol":"A \"B\"\\\u00E9\t")")) << json;
  EXPECT_EQ(symbol, Json(items[0])["symbol"].string);
  for (char c : json) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  // A text is bare in a line only when nothing in it needs quoting.
  Record r("note");
  r.Text("bare", "ABC,1");
  r.Text("empty", "");
  r.Text("blank", "a b");
  EXPECT_EQ(R"(note bare=ABC,1 empty="" blank="a b")", RenderLine(r));
}

TEST(FrameFormatTest, MalformedFramesAreReportedWithTheirOffsetAndTheStreamGoesOn) {
  const std::vector<uint8_t> first = TradeUpdate("ABC", 1250);
  std::vector<uint8_t> corrupt = TradeUpdate("BAD", 1300);
  // The damaged frame is reported as an error at its own offset. The five garbage bytes after it
  // yield no item of their own, and DEF is then found at its true offset.
  corrupt[3 + protocol::kUpdBaseMarker] = 'X';
  const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> second = TradeUpdate("DEF", 1400);
  const std::vector<uint8_t> cut = TradeUpdate("GHI", 1500);

  std::vector<uint8_t> stream;
  for (const std::vector<uint8_t>* part :
       std::initializer_list<const std::vector<uint8_t>*>{&first, &corrupt, &garbage, &second}) {
    stream.insert(stream.end(), part->begin(), part->end());
  }
  // Only the first 100 bytes of GHI; Finish reports them as a frame cut off 100 bytes in, at the
  // offset where GHI starts.
  stream.insert(stream.end(), cut.begin(), cut.begin() + 100);  // the connection ends here

  const std::vector<Item> items = Decode(stream, 7);
  ASSERT_EQ(4u, items.size());
  EXPECT_TRUE(Contains(Line(items[0]), "symbol=ABC"));
  ASSERT_FALSE(items[1].ok());
  EXPECT_EQ(first.size(), items[1].offset);
  ASSERT_TRUE(items[2].ok()) << items[2].error;
  EXPECT_EQ(first.size() + corrupt.size() + garbage.size(), items[2].offset);
  EXPECT_TRUE(Contains(Line(items[2]), "symbol=DEF"));
  ASSERT_FALSE(items[3].ok());
  EXPECT_EQ(stream.size() - 100, items[3].offset);

  const std::string corrupt_line = Line(items[1]);
  const std::string head = "error offset=" + std::to_string(first.size()) + " message=";
  EXPECT_EQ(head, corrupt_line.substr(0, head.size()));
  EXPECT_TRUE(Contains(corrupt_line, "base marker")) << corrupt_line;
  const JsonValue error = Json(items[3]);
  EXPECT_EQ("error", error["type"].string);
  EXPECT_EQ(std::to_string(items[3].offset), error["offset"].number);
  EXPECT_TRUE(Contains(error["message"].string, "100 bytes into a frame"));
}

TEST(FrameFormatTest, ConnectionEventsAndTheExternalReply) {
  // The last field renders as option_request=true.
  const Record connected = ConnectedRecord({"localhost", 2189, "EQUIS", "0140", true});
  EXPECT_EQ("connected host=localhost port=2189 name=EQUIS version=0140 option_request=true",
            RenderLine(connected));
  EXPECT_EQ("lost offset=1234 reason=\"closed by the server\"",
            RenderLine(LostRecord(1234, "closed by the server")));
  const Record external = ExternalRecord(0x1234);
  // 0x1234 is 4660 in decimal; the line also shows it as eight hex digits, which the JSON leaves
  // out.
  EXPECT_EQ("external host_window=4660 hex=0x00001234", RenderLine(external));
  EXPECT_EQ(R"({"type":"external","host_window":4660})", RenderJson(external));
  for (const Record& r : {connected, LostRecord(0, "x\"y"), external}) {
    EXPECT_TRUE(JsonReader::Parse(RenderJson(r))) << RenderJson(r);
  }
}

// Three 172-byte updates put the stray byte at offset 3 × 172 = 516, and it is not counted as a
// frame. XYZ gets one row with 2 updates and the latest last price; changes are last minus open
// 1200, so ABC gives 990 − 1200 = −210, shown as -2.10.
TEST(LiveTableTest, OneRowPerSymbolUpdatedInPlace) {
  LiveTable table("tqxwatch  localhost:2189");
  std::vector<uint8_t> stream;
  for (const auto& frame :
       {TradeUpdate("XYZ", 1250), TradeUpdate("ABC", 990), TradeUpdate("XYZ", 1275)}) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  stream.push_back(0xEE);  // a stray byte, reported at the end
  for (const Item& item : Decode(stream)) table.Apply(item);
  table.SetState("connected");

  ASSERT_EQ(2u, table.rows().size());
  EXPECT_EQ("12.75", table.rows().at("XYZ").last);
  EXPECT_EQ(2u, table.rows().at("XYZ").updates);
  std::vector<std::string> screen = table.Render(200, 50);
  // Title, counts, last error, a blank line, the column header, and one row for each symbol in
  // symbol order.
  ASSERT_EQ(7u, screen.size());
  EXPECT_EQ("tqxwatch  localhost:2189  connected", screen[0]);
  EXPECT_TRUE(Contains(screen[1], "frames 3  updates 3  symbols 2")) << screen[1];
  EXPECT_TRUE(Contains(screen[2], "last error at offset 516")) << screen[2];
  EXPECT_EQ("", screen[3]);
  EXPECT_EQ("Symbol   Last  Change   Open   High    Low  Volume  Total  Base      Time  Updates",
            screen[4]);
  EXPECT_EQ("ABC      9.90   -2.10  12.00  13.00  11.00      10   1000   100  14:03:22        1",
            screen[5]);
  EXPECT_EQ("XYZ     12.75    0.75  12.00  13.00  11.00      10   1000   100  14:03:22        2",
            screen[6]);

  // An order brings the bid and ask columns, and keeps the row's last trade.
  for (const Item& item : Decode(OrderUpdate("XYZ", 1270, 1280))) table.Apply(item);
  screen = table.Render(200, 50);
  EXPECT_TRUE(Contains(screen[4], "Low    Bid    Ask  Volume")) << screen[4];
  EXPECT_TRUE(Contains(screen[6], "XYZ     12.75")) << screen[6];
  EXPECT_TRUE(Contains(screen[6], "11.00  12.70  12.80      10")) << screen[6];
  EXPECT_TRUE(Contains(screen[5], "11.00                    10")) << screen[5];  // ABC has none

  // A small terminal: lines cut to its width, rows that do not fit counted.
  screen = table.Render(30, 6);
  // With six lines the five heading lines leave room for no row, so the sixth counts both symbols
  // as hidden.
  ASSERT_EQ(6u, screen.size());
  EXPECT_EQ("... 2 more symbols", screen[5]);
  for (const std::string& line : screen) EXPECT_LE(line.size(), 30u);
}

TEST(RequestsTest, HelloAndRequestsAreWhatTheServerReads) {
  const std::vector<uint8_t> hello = HelloFrame("EQUIS 72", "0300");
  // The length field inside the hello also holds kClientHelloSize, and the client name can be read
  // back from the frame.
  ASSERT_EQ(kClientHelloSize, hello.size());
  EXPECT_EQ("DBCQSHdr0300", std::string(hello.begin(), hello.begin() + 12));
  EXPECT_EQ(kClientHelloSize, feed::DecodeFixed16(hello.data() + protocol::kHelloLengthOffset));
  EXPECT_EQ("EQUIS 72", protocol::ClientName(hello.data(), hello.size()));

  const std::vector<uint8_t> status = StatusRequest();
  EXPECT_EQ(0xABCD, feed::DecodeFixed16(status.data()));
  // A single byte holds the frame's whole size, so the request is shorter than 256 bytes.
  EXPECT_EQ(status.size(), status[protocol::kFrameLengthOffset]);
  EXPECT_EQ("MESSA", std::string(status.begin() + 20, status.begin() + 25));
  const std::vector<uint8_t> options = OptionRequest();
  EXPECT_EQ("TOLCO", std::string(options.begin() + 20, options.begin() + 25));

  // The option request goes out only for a charting name the hello leaves inactive.
  const struct {
    const char* name;
    const char* version;
    bool needs;
  } cases[] = {
      {"TQXWATCH", "0140", false}, {"EQUIS", "0140", true},     {"EQUIS", "0300", false},
      {"EQUIS 7", "0300", true},   {"equis 72", "0300", false}, {"EQDBC", "0300", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.needs, NeedsOptionRequest(HelloFrame(c.name, c.version))) << c.name << c.version;
  }
}

TEST(OptionsTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // part of the error, or null when the line is good
  };
  const Case cases[] = {
      {{}, nullptr},
      {{"example.net:4000", "--json", "--count", "3", "--name", "EQUIS 72"}, nullptr},
      {{"--lines", "--json"}, "cannot be combined"},
      {{"--name", "TOOLONGNAME"}, "1 to 8"},
      {{"--client-version", "14"}, "4 printable"},
      {{"--count", "0"}, "1 or more"},
      {{"--duration", "-1"}, "out of range"},
      {{"--status-every", "0.001"}, "out of range"},
      {{"--port", "70000"}, "1 to 65535"},
      {{"host:1", "--port", "2"}, "two different ports"},
      {{":2189"}, "names no host"},
      {{"--external", "--count", "1"}, "does not apply to --external"},
      {{"--bogus"}, "unknown option"},
      {{"--count"}, "needs a value"},
  };
  for (const Case& c : cases) {
    WatchOptions options;
    std::string error;
    // 3000 is the default port, used when the command line gives none.
    const ParseOutcome outcome = ParseOptions(c.args, 3000, &options, &error);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    if (c.error == nullptr) {
      EXPECT_EQ(ParseOutcome::kRun, outcome) << shown << ": " << error;
    } else {
      EXPECT_EQ(ParseOutcome::kError, outcome) << shown;
      EXPECT_TRUE(Contains(error, c.error)) << shown << ": " << error;
    }
  }

  WatchOptions options;
  std::string error;
  ASSERT_EQ(ParseOutcome::kRun, ParseOptions({}, 3000, &options, &error));
  EXPECT_EQ("localhost", options.host);
  EXPECT_EQ(3000, options.port);  // the default port given (TQX_PORT's)
  EXPECT_EQ("TQXWATCH", options.name);
  EXPECT_EQ("0140", options.version);
  EXPECT_FALSE(options.format_given);
  // The same options object is parsed again; "host:port" sets both, and "--duration=2.5" shows the
  // joined form of an option and its value.
  ASSERT_EQ(ParseOutcome::kRun,
            ParseOptions({"example.net:4000", "--json", "--duration=2.5"}, 3000, &options, &error));
  EXPECT_EQ("example.net", options.host);
  EXPECT_EQ(4000, options.port);
  EXPECT_EQ(OutputFormat::kJson, options.format);
  EXPECT_EQ(2.5, options.duration_s);
}

TEST(OptionsTest, ExitStatusSaysWhetherTheWatchGotWhatItWasAskedFor) {
  WatchOptions plain;
  WatchOptions counted;
  counted.count = 3;
  WatchOptions external;
  external.external = true;
  // Each case pairs the options asked for with what the watch got, and the status the two must
  // give: a counted watch that falls short, or a lost connection, gives kExitIncomplete.
  const struct {
    const WatchOptions* options;
    WatchResult result;
    int status;
  } cases[] = {
      {&plain, {false, 0, 0, false, false}, kExitNoConnection},
      {&plain, {true, 0, 0, false, false}, kExitOk},         // ended by --duration or a signal
      {&plain, {true, 5, 0, false, true}, kExitIncomplete},  // lost, no --reconnect
      {&plain, {true, 5, 1, false, false}, kExitMalformed},
      {&counted, {true, 3, 0, false, false}, kExitOk},
      {&counted, {true, 2, 0, false, false}, kExitIncomplete},
      {&counted, {true, 3, 2, false, false}, kExitMalformed},
      {&counted, {true, 1, 2, false, true}, kExitIncomplete},
      {&external, {true, 0, 0, true, false}, kExitOk},
      {&external, {true, 0, 0, false, false}, kExitIncomplete},
      {&external, {false, 0, 0, false, false}, kExitNoConnection},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].status, ExitStatusFor(*cases[i].options, cases[i].result)) << "case " << i;
  }
}

}  // namespace
}  // namespace tqx::tqxwatch
