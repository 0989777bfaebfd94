#include "server/protocol/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol/packets.h"
#include "server/protocol/protocol_test_util.h"

namespace tqx::protocol {
namespace {

using logs::DateValue;
using testing::Le32;

const DateValue kMoment = DateValue::FromFields(2001, 5, 9, 14, 3, 22);

template <typename T>
T DecodeAs(const std::vector<uint8_t>& bytes) {
  Frame frame;
  std::string error;
  EXPECT_TRUE(DecodeFrame(bytes.data(), bytes.size(), &frame, &error)) << error;
  EXPECT_TRUE(std::holds_alternative<T>(frame));
  return std::holds_alternative<T>(frame) ? std::get<T>(frame) : T{};
}

std::vector<uint8_t> Copy(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

class FrameDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildTemplates(t_); }

  std::vector<uint8_t> Update(std::string_view symbol, int32_t last = 12345) {
    EXPECT_TRUE(packet_.BuildQuoteUpdate(kOrderUpdateCode, kMoment, kMoment, symbol, last, 2, 3, 4,
                                         5, 7, 8, 9, 100, 10, 11, 12, 13, 0x6000));
    return Copy(packet_.data(), packet_.length());
  }
  std::vector<uint8_t> Status() {
    StampTime(t_.status);
    return Copy(t_.status, sizeof t_.status);
  }
  std::vector<uint8_t> OptionList() {
    StampTime(t_.option_list);
    return Copy(t_.option_list, sizeof t_.option_list);
  }
  std::vector<uint8_t> Echo(size_t size) {
    std::vector<uint8_t> hello(size, 0x11);
    MakeHelloEcho(t_, hello.data());
    return hello;
  }

  Templates t_;
  UpdatePacket packet_;
};

TEST_F(FrameDecoderTest, TemplatesRoundTrip) {
  const LongHelloFrame hello = DecodeAs<LongHelloFrame>(Copy(t_.long_hello, sizeof t_.long_hello));
  EXPECT_EQ(hello.banner, "Tolmar: 4.1 (Build 79) 09/16/98 ");
  EXPECT_EQ(hello.time_stamp, 0x373AB53Cu);
  EXPECT_EQ(hello.peer_name, "Local");
  EXPECT_EQ(hello.host_name, "Local");
  EXPECT_EQ(hello.address, "127.0.0.1");
  EXPECT_EQ(hello.identifier, "7E40C93A");

  const std::vector<uint8_t> echo_bytes = Echo(200);
  const HelloEchoFrame echo = DecodeAs<HelloEchoFrame>(echo_bytes);
  EXPECT_EQ(echo.declared_length, 172u);
  EXPECT_EQ(echo.time_stamp, Le32(echo_bytes.data() + 52));
  EXPECT_EQ(echo.client_bytes, std::vector<uint8_t>(128, 0x11));

  t_.status[12] = 9;  // as a broadcast leaves it
  const std::vector<uint8_t> status_bytes = Status();
  const StatusFrame status = DecodeAs<StatusFrame>(status_bytes);
  EXPECT_EQ(status.recipient_stamp, 9u);
  EXPECT_EQ(status.time_stamp, Le32(status_bytes.data() + 16));
  EXPECT_NE(status.time_stamp, 0u);
  EXPECT_EQ(status.name, "MESSAGE_STATUS");
  EXPECT_EQ(status.text, "Status. ");

  const OptionListFrame options = DecodeAs<OptionListFrame>(OptionList());
  EXPECT_EQ(options.recipient_stamp, 1u);
  EXPECT_EQ(options.command, "TOLCOMMAND_OP");
  EXPECT_EQ(options.options, std::vector<std::string>(kOptionTexts.begin(), kOptionTexts.end()));
  EXPECT_EQ(options.options.front(), "NEWS,Dow Jones News Alerts");
}

TEST_F(FrameDecoderTest, UpdatesRoundTrip) {
  ASSERT_TRUE(packet_.BuildExtTradeUpdate(kMoment, kMoment, "MSFT", 5, 2, 3, 4, -5, 7, 8, 9, 32, 0,
                                          11, 12, 13));
  packet_.data()[12] = 3;
  UpdateFrame u = DecodeAs<UpdateFrame>(Copy(packet_.data(), packet_.length()));
  EXPECT_EQ(u.recipient_stamp, 3u);
  EXPECT_EQ(u.time_stamp, 989417002u);
  EXPECT_EQ(u.symbol, "MSFT");
  EXPECT_EQ(u.packet_code, kTradeUpdateCode);
  EXPECT_EQ(u.flag_word, 0xFFB0);
  EXPECT_EQ((std::vector<int32_t>{u.last, u.bid, u.ask, u.high, u.low, u.open, u.open_again,
                                  u.third_price, u.net_change, u.trade_volume, u.total_volume,
                                  u.extra_value1, u.extra_value2, u.extra_value3}),
            (std::vector<int32_t>{5, 2, 3, 4, -5, 7, 7, 7, -2, 8, 9, 11, 12, 13}));
  EXPECT_EQ(u.base_code, 107);
  EXPECT_EQ(u.base_code_again, 107);
  EXPECT_EQ(u.base, 32);
  EXPECT_EQ(u.time, (UpdateTime{22, 3, 14, 9, 5, 2001}));

  u = DecodeAs<UpdateFrame>(Update(""));
  EXPECT_EQ(u.symbol, "");
  EXPECT_EQ(u.packet_code, kOrderUpdateCode);
  EXPECT_EQ(u.flag_word, 0x6000);
  EXPECT_EQ(u.third_price, 10);

  u = DecodeAs<UpdateFrame>(Update(std::string(kMaxUpdateSymbolLength, 'S')));
  EXPECT_EQ(u.symbol.size(), kMaxUpdateSymbolLength);

  UpdatePacket fresh;
  ASSERT_TRUE(fresh.BuildTradeUpdate(DateValue(0.0, logs::DateStatus::kInvalid), kMoment, "A", 1, 1,
                                     1, 1, 1, 1, 1, 1, 3));
  u = DecodeAs<UpdateFrame>(Copy(fresh.data(), fresh.length()));
  EXPECT_EQ(u.time, (UpdateTime{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFF}));
  EXPECT_EQ(u.base_code, 0) << "base 3 has no code; a fresh buffer held 0";
  EXPECT_FALSE(u.base);
}

TEST_F(FrameDecoderTest, CorruptFramesNameTheWrongByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t at;
    uint8_t value;
    const char* error;  // how the message begins
  };
  const std::vector<Case> cases = {
      {"status name", Status(), 45, 'X', "offset 45: "},
      {"option entry", OptionList(), 100, 'X', "offset 100: "},
      {"hello banner", Copy(t_.long_hello, sizeof t_.long_hello), 21, 'X', "offset 21: "},
      {"update flag", Update("AB"), 2 + 41, 0, "offset 43: flag bytes"},
      {"update symbol terminator", Update("AB"), 42, 'C', "offset 42: symbol terminator"},
      {"update trailer", Update("AB"), 2 + 147, 1, "offset 149: trailer"},
      {"update second time", Update("AB"), 2 + 162, 1, "offset 164: the second copy"},
      {"frame type", Update("AB"), 32, 2, "offset 32: unknown frame type"},
      {"frame length", Update("AB"), 8, 170, "offset 8: frame length"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    bytes[c.at] = c.value;
    Frame frame;
    std::string error;
    EXPECT_FALSE(DecodeFrame(bytes.data(), bytes.size(), &frame, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
  }
  std::string error;
  Frame frame;
  const std::vector<uint8_t> status = Status();
  EXPECT_FALSE(DecodeFrame(status.data(), 60, &frame, &error));
  EXPECT_FALSE(DecodeFrame(status.data(), 0, &frame, &error));
}

// What a reassembler yields, in a form that compares whole streams.
struct Yield {
  uint64_t offset;
  bool ok;
  size_t index;  // of the frame kind in Frame, for frames

  bool operator==(const Yield&) const = default;
};

std::vector<Yield> Reassemble(const std::vector<uint8_t>& stream, size_t chunk, size_t echo_length,
                              std::vector<std::string>* errors = nullptr) {
  FrameReassembler reassembler;
  reassembler.set_echo_length(echo_length);
  std::vector<Yield> yields;
  FrameReassembler::Item item;
  auto collect = [&] {
    yields.push_back({item.offset, item.ok(), item.ok() ? item.frame->index() : 0});
    EXPECT_EQ(item.ok(), !item.bytes.empty());
    if (!item.ok() && errors) errors->push_back(item.error);
  };
  for (size_t at = 0; at < stream.size(); at += chunk) {
    reassembler.Append(stream.data() + at, std::min(chunk, stream.size() - at));
    while (reassembler.Next(&item)) collect();
  }
  while (reassembler.Finish(&item)) collect();
  return yields;
}

TEST_F(FrameDecoderTest, ReassemblesAStreamInAnyChunks) {
  std::vector<uint8_t> stream;
  std::vector<Yield> expected;
  auto add = [&](const std::vector<uint8_t>& bytes, size_t index) {
    expected.push_back({stream.size(), true, index});
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  };
  add(Echo(200), 1);
  add(Copy(t_.long_hello, sizeof t_.long_hello), 0);
  add(OptionList(), 3);
  for (int i = 0; i < 20; ++i) {
    add(Update(std::string(static_cast<size_t>(i * 37), 'S'), i), 4);
    if (i % 7 == 0) add(Status(), 2);
  }
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{64}, size_t{1000}, stream.size()}) {
    EXPECT_EQ(Reassemble(stream, chunk, 200), expected) << "chunks of " << chunk;
  }
}

TEST_F(FrameDecoderTest, ReportsBadBytesWithTheirOffsetAndGoesOn) {
  std::vector<uint8_t> stream;
  std::vector<Yield> expected;
  auto add = [&](const std::vector<uint8_t>& bytes, bool ok, size_t index) {
    expected.push_back({stream.size(), ok, index});
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  };
  add(Status(), true, 2);
  std::vector<uint8_t> update = Update("MSFT");
  add(std::vector<uint8_t>(update.begin(), update.begin() + 100), false, 0);  // cut short
  add(OptionList(), true, 3);
  add(std::vector<uint8_t>(10, 0x11), false, 0);  // no frame at all
  std::vector<uint8_t> bad_status = Status();
  bad_status[45] = 'X';
  add(bad_status, false, 0);
  std::vector<uint8_t> huge = Status();
  huge[9] = 0x10;  // says 4190 bytes
  add(huge, false, 0);
  std::vector<uint8_t> odd_hello = Copy(t_.long_hello, sizeof t_.long_hello);
  odd_hello[9] = '9';
  add(odd_hello, false, 0);
  add(Update("IBM"), true, 4);
  add(std::vector<uint8_t>(update.begin(), update.begin() + 50), false, 0);  // the stream ends

  for (size_t chunk : {size_t{1}, size_t{5}, size_t{333}, stream.size()}) {
    std::vector<std::string> errors;
    EXPECT_EQ(Reassemble(stream, chunk, 172, &errors), expected) << "chunks of " << chunk;
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0].rfind("offset ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "no frame starts here");
    EXPECT_EQ(errors[2].rfind("offset 45: ", 0), 0u) << errors[2];
    EXPECT_EQ(errors[3], "implausible frame length 4190");
    EXPECT_EQ(errors[4], "a hello of a version the server does not send");
    EXPECT_EQ(errors[5], "the stream ended 50 bytes into a frame");
  }
}

}  // namespace
}  // namespace tqx::protocol
