// The server as its clients and its host see it: started through the thunk,
// spoken to over loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "feed/channel_format.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "server/module/start_export.h"
#include "tests/server/server_fixture.h"

namespace tqx::testing {
namespace {

// Seconds since 1970 on the local wall clock, as the server stamps them.
int64_t LocalEpochNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  ::localtime_r(&now, &tm);
  return static_cast<int64_t>(now) + tm.tm_gmtoff;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TQX_STATUS_PERIOD_MS", "200", 1); }
  ::testing::AssertionResult Connect(QuoteClient& client) { return client.Connect(env_.port()); }

  TestEnvironment env_;
  HostThunk host_;
};

TEST_F(ServerTest, HelloThenOptionRequestInOneBlockActivatesACharter) {
  ASSERT_NE(0u, host_.Start());
  QuoteClient client;
  ASSERT_TRUE(Connect(client));
  client.Send(Join({HelloFrame("EQUIS", "0140", 200), OptionRequest()}));

  std::vector<uint8_t> echo = client.Read(200);
  ASSERT_EQ(200u, echo.size());
  EXPECT_EQ("DBCQSHdr0140", Text(echo, 0, 12));
  EXPECT_EQ(172u, U32(echo, 16));  // whatever the client's own length
  EXPECT_NEAR(LocalEpochNow(), U32(echo, 52), 2);
  EXPECT_EQ(100, echo[100]);  // the client's own bytes from 72 on
  std::vector<uint8_t> options = client.ReadMessage();
  ASSERT_EQ(592u, options.size());
  EXPECT_EQ(101, options[32]);
  // Active now: the minute status reaches it.
  std::vector<uint8_t> status = client.ReadMessage();
  ASSERT_EQ(94u, status.size());
  EXPECT_EQ(7, status[32]);
}

TEST_F(ServerTest, RecognitionDecidesWhoHearsBroadcasts) {
  ASSERT_NE(0u, host_.Start());
  struct Case {
    const char* name;
    const char* version;
    size_t reply;  // hello reply length
    bool active;   // receives the minute status without an option request
  } cases[] = {
      {"CHARTER", "0140", 172, true},  // anybody else is active at once
      {"eqUIS 72", "0300", 468, true},  // names compare in upper case
      {"EQUIS 7", "0300", 468, false},
      {"EQUIS", "0300", 468, true},
      {"EQUIS", "0140", 172, false},
      {"EQDBC", "0300", 468, false},
  };
  std::vector<QuoteClient> clients(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(Connect(clients[i]));
    clients[i].Send(HelloFrame(cases[i].name, cases[i].version));
    ASSERT_EQ(cases[i].reply, clients[i].Read(cases[i].reply).size()) << cases[i].name;
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].active) {
      EXPECT_EQ(94u, clients[i].ReadMessage().size()) << cases[i].name;
    } else {
      EXPECT_TRUE(clients[i].Silent(500)) << cases[i].name;
    }
  }
  // A charting client that was not active becomes so with its option request.
  clients[5].Send(OptionRequest());
  EXPECT_EQ(592u, clients[5].ReadMessage().size());
  EXPECT_EQ(94u, clients[5].ReadMessage().size());
}

TEST_F(ServerTest, StatusRequestsAreEachStampedAndCounted) {
  ::setenv("TQX_STATUS_PERIOD_MS", "600000", 1);
  ASSERT_NE(0u, host_.Start());
  QuoteClient client;
  ASSERT_TRUE(Connect(client));
  client.Send(Join({StatusRequest(), StatusRequest()}));
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> status = client.ReadMessage();
    ASSERT_EQ(94u, status.size());
    EXPECT_EQ(0u, U32(status, 12));  // no broadcast has stamped it yet
    EXPECT_NEAR(LocalEpochNow(), U32(status, 16), 2);
    EXPECT_EQ("MESSAGE_STATUS", Text(status, 40, 14));
  }
  EXPECT_TRUE(client.Silent(200));
}

TEST_F(ServerTest, ExternalRequestAnswersTheHostWindow) {
  ASSERT_NE(0u, host_.Start(reinterpret_cast<void*>(0xABCDEF12)));
  QuoteClient asks, almost;
  ASSERT_TRUE(Connect(asks));
  ASSERT_TRUE(Connect(almost));
  asks.Send(std::string("EXTERNALREQUEST"));
  std::vector<uint8_t> window = asks.Read(4);
  ASSERT_EQ(4u, window.size());
  EXPECT_EQ(0xABCDEF12u, U32(window, 0));
  almost.Send(std::string("EXTERNALREQUES"));
  EXPECT_TRUE(almost.Silent(300));
}

TEST_F(ServerTest, MalformedFramesNeverStopTheServer) {
  ::setenv("TQX_STATUS_PERIOD_MS", "600000", 1);  // only replies on this line
  ASSERT_NE(0u, host_.Start());
  QuoteClient client;
  ASSERT_TRUE(Connect(client));
  // A hello that claims more than arrived, a frame of length 0, a lone byte.
  std::vector<uint8_t> short_hello = HelloFrame("X", "0140", 40);
  feed::EncodeFixed16(short_hello.data() + 16, 900);
  client.Send(short_hello);
  std::vector<uint8_t> echo = client.Read(72);  // never more than arrived, our header included
  ASSERT_EQ(72u, echo.size());
  EXPECT_TRUE(client.Silent(200));
  client.Send(RequestFrame("MESSAGE_STATUS", 0));
  EXPECT_EQ(94u, client.ReadMessage().size());  // handled once, then the scan ends
  client.Send(std::vector<uint8_t>{0xCD});
  platform::SleepMs(100);  // a block of its own
  // A hello that is not the first frame of its block is named from its own bytes.
  client.Send(Join({StatusRequest(), HelloFrame("EQDBC", "0140")}));
  EXPECT_EQ(94u, client.ReadMessage().size());
  EXPECT_EQ(172u, client.Read(172).size());
  EXPECT_TRUE(client.Silent(400));  // EQDBC: not active without an option request
}

TEST_F(ServerTest, OrderlyStopClosesClientsAndFreesThePort) {
  ASSERT_NE(0u, host_.Start());
  QuoteClient client;
  ASSERT_TRUE(Connect(client));
  client.Send(HelloFrame("CHARTER", "0140"));
  ASSERT_EQ(172u, client.Read(172).size());
  EXPECT_EQ(1, host_.Stop());
  EXPECT_TRUE(client.ClosedByServer(2000));
  QuoteClient late;
  EXPECT_FALSE(late.Connect(env_.port(), 0));
  // The port can be bound again at once.
  ASSERT_NE(0u, host_.Start());
  QuoteClient again;
  EXPECT_TRUE(Connect(again));
}

TEST_F(ServerTest, ImmediateEndLeavesClientsConnected) {
  uint32_t server = host_.Start();
  ASSERT_NE(0u, server);
  QuoteClient client;
  ASSERT_TRUE(Connect(client));
  client.Send(HelloFrame("CHARTER", "0140"));
  ASSERT_EQ(172u, client.Read(172).size());
  ASSERT_TRUE(platform::PostThreadMessage(
                  server, platform::RegisterMessage(feed::kNotificationMessageName),
                  feed::kCodeEndAtOnce, 0)
                  .ok());
  ASSERT_TRUE(platform::WaitForThreadEnd(server, 3000));
  EXPECT_FALSE(client.ClosedByServer(400));  // still connected, hearing nothing
}

TEST_F(ServerTest, DisconnectedClientIsDroppedAndTheOthersHearOn) {
  ASSERT_NE(0u, host_.Start());
  QuoteClient stays, leaves;
  ASSERT_TRUE(Connect(stays));
  ASSERT_TRUE(Connect(leaves));
  for (QuoteClient* c : {&stays, &leaves}) {
    c->Send(HelloFrame("CHARTER", "0140"));
    ASSERT_EQ(172u, c->Read(172).size());
  }
  leaves.Close();
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> status = stays.ReadMessage();
    ASSERT_EQ(94u, status.size());
    EXPECT_EQ(4u + i, U32(status, 12));  // after its hello reply, 4, 5, 6
  }
}

TEST_F(ServerTest, PortAlreadyTakenShowsTheBoxAndTheFeedIsStillDrained) {
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(env_.port());
  ASSERT_EQ(0, ::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(taken, 1));
  ASSERT_NE(0u, host_.Start());
  // The box comes after one retry, half a second later; start-up is over then.
  ASSERT_TRUE(WaitFor([&] { return !env_.AlertLines().empty(); }));
  EXPECT_EQ("box\tError\tUnable to create. ", env_.AlertLines().at(0));
  // Far more ticks than the channel holds: they only fit if they are read.
  // Paced a little, as a feed is: a channel refuses a flood faster than any
  // reader, by design.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(1, host_.Tick("ABC", 1250)) << i << " " << host_.last_code;
    if (i % 100 == 99) platform::SleepMs(5);
  }
  ::close(taken);
}

TEST(ServerStartupTest, NoChannelAtAllIsReportedThreeTimesAndTheThreadEnds) {
  TestEnvironment env;
  // The server module started on its own: nobody has created a channel.
  platform::ModuleHandle module = platform::LoadModule("libtqxclnt.so");
  if (module == nullptr) module = ::dlopen(LibPath("libtqxclnt.so").c_str(), RTLD_NOW);
  ASSERT_NE(nullptr, module);
  auto start = reinterpret_cast<server::StartRoutine>(
      platform::FindExport(module, server::kStartExportSymbol));
  ASSERT_NE(nullptr, start);
  platform::ThreadId id = start(nullptr);
  ASSERT_NE(0u, id);
  ASSERT_TRUE(platform::WaitForThreadEnd(id, 5000));
  EXPECT_EQ((std::vector<std::string>{"box\tError\tMemory operation error n=1!",
                                      "box\tError\tMemory operation error n=2!",
                                      "box\tError\tMemory operation error n=2!"}),
            env.AlertLines());
  std::vector<std::string> log = SplitLines(ReadFile("tolmar.err"));
  ASSERT_EQ(3u, log.size());
  EXPECT_NE(std::string::npos, log[0].find(" - Memory operation error! Unable to connect to main data array.\r"));
  EXPECT_NE(std::string::npos, log[1].find("main data dword array.\r"));
  EXPECT_NE(std::string::npos, log[2].find("main data dword extendend array.\r"));
  platform::UnloadModule(module);
}

}  // namespace
}  // namespace tqx::testing
