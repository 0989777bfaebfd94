// tqxwatch as people and scripts run it: a real process against a real server
// started through the thunk, and against a scripted server that sends
// malformed frames; its output and its exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "feed/coding.h"
#include "server/protocol/packets.h"
#include "tests/server/server_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/tqxwatch/json_value.h"

namespace tqx::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // rfind starting at position 0 can only match there, so this is a prefix test that never scans
  // the rest.
  return text.rfind(prefix, 0) == 0;
}

class TqxwatchTest : public ::testing::Test {
 protected:
  // Starts tqxwatch with no port of its own: it takes TQX_PORT, the test's.
  // Its standard error goes to the file "stderr.txt".
  void Start(ChildProcess& child, const std::vector<std::string>& args) {
    // exec replaces the shell with tqxwatch, so the child's exit status and signals are its own;
    // "$0" is the binary and "$@" the added arguments, passed without re-quoting. Only stderr is
    // redirected, leaving stdout for ReadLine.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>stderr.txt",
                                     BinPath("tqxwatch")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(child.Start(argv));
  }

  // Reads lines until one begins with `prefix`; the lines read on the way are
  // kept in seen_.
  ::testing::AssertionResult ReadUntil(ChildProcess& child, const std::string& prefix,
                                       std::string* line = nullptr) {
    std::string text;
    // Each read passes 10000 to ReadLine as its limit and the loop stops when ReadLine fails.
    // seen_ grows across calls, so a test can count every line read so far.
    while (child.ReadLine(&text, 10000)) {
      seen_.push_back(text);
      if (StartsWith(text, prefix)) {
        if (line) *line = text;
        return ::testing::AssertionSuccess();
      }
    }
    std::string all;
    for (const std::string& s : seen_) all += "\n  " + s;
    return ::testing::AssertionFailure() << "no line beginning \"" << prefix << "\"; seen:" << all;
  }

  // StartServer returns before the server thread listens.
  void StartServer(void* window = reinterpret_cast<void*>(0x1234)) {
    ASSERT_NE(0u, host_.Start(window));
    // The probe must connect before the test goes on, so a tqxwatch started afterwards finds the
    // port accepting.
    QuoteClient probe;
    ASSERT_TRUE(probe.Connect(env_.port()));
  }

  // The redirection truncates the file on each Start, so it holds only the latest child's stderr.
  std::string Stderr() const { return ReadFile(env_.Path("stderr.txt")); }

  TestEnvironment env_;
  HostThunk host_;
  std::vector<std::string> seen_;
};

TEST_F(TqxwatchTest, LinesPrintTheUpdatesTheServerSends) {
  StartServer();
  ChildProcess watch;
  Start(watch, {"--lines", "--count", "3"});
  ASSERT_TRUE(ReadUntil(watch, "connected host=localhost port=" + std::to_string(env_.port()) +
                                   " name=TQXWATCH version=0140 option_request=false"));
  // The hello's reply means the server has taken the hello: updates reach us now.
  ASSERT_TRUE(ReadUntil(watch, "hello offset=0 length=172 reply=echo version=0140"));
  // Prices go in hundredths: 1250 + i prints as last=12.50, 12.51 and 12.52, and against open
  // 12.00 as change 0.50, 0.51 and 0.52.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(1, host_.Tick("AB" + std::to_string(i), 1250 + i));

  for (int i = 0; i < 3; ++i) {
    std::string line;
    ASSERT_TRUE(ReadUntil(watch, "update ", &line));
    const std::string fields =
        "symbol=AB" + std::to_string(i) + " kind=trade last=12.5" + std::to_string(i) +
        " bid=0.00 ask=0.00 high=13.00 low=11.00 open=12.00 change=0.5" + std::to_string(i) +
        " trade_volume=10 total_volume=1000 base=100 "
        "time=2001-05-09T14:03:22 sent=";
    EXPECT_TRUE(Contains(line, fields)) << line;
    EXPECT_TRUE(Contains(line, " counter=")) << line;
  }
  // With --count 3 met, tqxwatch ends by itself with status 0.
  EXPECT_EQ(0, watch.Wait());
  EXPECT_TRUE(Contains(Stderr(), "3 updates")) << Stderr();
}

TEST_F(TqxwatchTest, ReconnectComesBackAfterTheServerIsStoppedAndStartedAgain) {
  StartServer();
  ChildProcess watch;
  Start(watch, {"--lines", "--reconnect", "--count", "2"});
  ASSERT_TRUE(ReadUntil(watch, "hello "));
  ASSERT_EQ(1, host_.Tick("BEFORE", 1000));
  // Offsets are byte positions in the stream: the 172-byte hello ends at 172, and this 175-byte
  // update ends at 347, where the loss is reported.
  ASSERT_TRUE(ReadUntil(watch, "update offset=172 length=175 symbol=BEFORE"));

  ASSERT_EQ(1, host_.Stop());
  ASSERT_TRUE(ReadUntil(watch, "lost offset=347 reason=\"closed by the server\""));
  StartServer();
  ASSERT_TRUE(ReadUntil(watch, "connected "));
  ASSERT_TRUE(ReadUntil(watch, "hello offset=0 "));  // a new stream
  ASSERT_EQ(1, host_.Tick("AFTER", 2000));
  // Offsets restart at 0 on each connection; AFTER is one letter shorter than BEFORE, so its
  // update is 174 bytes, not 175.
  ASSERT_TRUE(ReadUntil(watch, "update offset=172 length=174 symbol=AFTER"));
  EXPECT_EQ(0, watch.Wait());
}

TEST_F(TqxwatchTest, JsonWithACharterNameSendsTheOptionRequest) {
  StartServer();
  ChildProcess watch;
  Start(watch, {"--json", "--name", "EQUIS", "--count", "1"});
  ASSERT_TRUE(ReadUntil(watch, R"({"type":"option_list")"));
  ASSERT_EQ(1, host_.Tick("Q\"1", 1250));  // a quote in the symbol, escaped in JSON
  ASSERT_TRUE(ReadUntil(watch, R"({"type":"update")"));
  EXPECT_EQ(0, watch.Wait());

  // seen_ holds every line read, so these four are all tqxwatch printed: connected, hello,
  // option_list and update.
  ASSERT_EQ(4u, seen_.size());
  std::vector<JsonValue> values;
  for (const std::string& line : seen_) {
    std::optional<JsonValue> v = JsonReader::Parse(line);
    ASSERT_TRUE(v) << line;
    values.push_back(*v);
  }
  EXPECT_EQ("connected", values[0]["type"].string);
  EXPECT_TRUE(values[0]["option_request"].boolean);
  EXPECT_EQ("hello", values[1]["type"].string);
  EXPECT_EQ(21u, values[2]["options"].array.size());
  EXPECT_EQ("Q\"1", values[3]["symbol"].string);
  // The reader keeps a number's text, so this checks both decimals as tqxwatch wrote them.
  EXPECT_EQ("12.50", values[3]["last"].number);
  EXPECT_EQ("100", values[3]["base"].number);
}

TEST_F(TqxwatchTest, StatusRequestsUntilAStopSignal) {
  StartServer();
  ChildProcess watch;
  Start(watch, {"--lines", "--status-every", "0.2"});
  std::string first, second;
  ASSERT_TRUE(ReadUntil(watch, "status ", &first));
  ASSERT_TRUE(ReadUntil(watch, "status ", &second));
  EXPECT_TRUE(Contains(first, "name=MESSAGE_STATUS text=\"Status. \" sent=")) << first;
  watch.Kill(SIGTERM);
  EXPECT_EQ(0, watch.Wait());  // asked for nothing but to watch: a clean end
  EXPECT_TRUE(Contains(Stderr(), "0 updates")) << Stderr();
}

TEST_F(TqxwatchTest, ExternalPrintsTheHostWindow) {
  StartServer(reinterpret_cast<void*>(0x1234));
  ChildProcess watch;
  Start(watch, {"--external"});
  // 0x1234 is 4660 in decimal; the hex form is padded to eight digits.
  EXPECT_EQ("external host_window=4660 hex=0x00001234\n", watch.ReadAll());
  EXPECT_EQ(0, watch.Wait());
}

TEST_F(TqxwatchTest, NoServerAndBadCommandLines) {
  // No server is started here, so the first three cases find nothing on the test's port.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;
  } cases[] = {
      {{"--lines"}, 1, "cannot connect to localhost:"},
      {{"--lines", "--reconnect", "--duration", "0.5"}, 1, "trying again in 0.2 s"},
      {{"--external"}, 1, "cannot connect"},
      {{"--bogus"}, 2, "unknown option --bogus\nTry 'tqxwatch --help'."},
  };
  for (const auto& c : cases) {
    ChildProcess watch;
    Start(watch, c.args);
    // No case writes to stdout; the failure shows only in the status and in stderr.txt.
    EXPECT_EQ("", watch.ReadAll());
    // Status 1 follows a failed connection and 2 a bad command line.
    EXPECT_EQ(c.status, watch.Wait()) << c.args.back();
    EXPECT_TRUE(Contains(Stderr(), c.error)) << Stderr();
  }

  ChildProcess help;
  Start(help, {"--help"});
  const std::string text = help.ReadAll();
  EXPECT_EQ(0, help.Wait());
  for (const char* part : {"Usage: tqxwatch", "--lines", "--json", "--hex", "--reconnect",
                           "--count", "--duration", "Exit status", "TQX_PORT"}) {
    EXPECT_TRUE(Contains(text, part)) << part;
  }
}

// A server that answers each connection's hello with a scripted stream, then
// closes the connection.
class ScriptedServer {
 public:
  // Listens on loopback at the test's port, which tqxwatch takes from TQX_PORT. If bind or listen
  // fails, ok() is false and no thread starts.
  ScriptedServer(uint16_t port, std::vector<uint8_t> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listener_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    // shutdown wakes the accept blocked in Serve, which then returns a negative value and ends the
    // loop, so the join does not hang.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  void Serve() {
    // Keeps accepting, so every connection, including the second watcher's below, gets the same
    // script.
    while (!stop_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      uint8_t hello[172];
      size_t got = 0;
      while (got < sizeof hello) {
        ssize_t n = ::recv(client, hello + got, sizeof hello - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // The script is sent only after a whole 172-byte hello; a client that leaves earlier gets
      // nothing. MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
      if (got == sizeof hello) {
        ::send(client, script_.data(), script_.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  std::vector<uint8_t> script_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<uint8_t> Update(const std::string& symbol, int32_t last) {
  protocol::UpdatePacket p;
  // The first date is fixed, so the time each update carries does not depend on when the test
  // runs.
  p.BuildTradeUpdate(logs::DateValue::FromFields(2001, 5, 9, 14, 3, 22), logs::DateValue::Now(),
                     symbol, last, 0, 0, 1300, 1100, 1200, 10, 1000, 100);
  return std::vector<uint8_t>(p.data(), p.data() + p.length());
}

TEST_F(TqxwatchTest, MalformedFramesAreReportedAndTheStreamGoesOn) {
  std::vector<uint8_t> corrupt = Update("BAD", 1300);
  corrupt[8] = 0xFF;  // a length no frame has
  const std::vector<uint8_t> cut = Update("CUT", 1400);
  const std::vector<uint8_t> script =
      Join({Update("ONE", 1100), corrupt, Update("TWO", 1200), {cut.begin(), cut.begin() + 50}});
  ScriptedServer server(env_.port(), script);
  ASSERT_TRUE(server.ok());

  ChildProcess lines;
  Start(lines, {"--lines"});
  ASSERT_TRUE(ReadUntil(lines, "update offset=0 length=172 symbol=ONE"));
  ASSERT_TRUE(ReadUntil(lines, "error offset=172 message="));
  // TWO is found at 344, so all 172 bytes of the corrupt frame were stepped over, not just its
  // header.
  ASSERT_TRUE(ReadUntil(lines, "update offset=344 length=172 symbol=TWO"));
  ASSERT_TRUE(ReadUntil(lines, "error offset=516 message=\"the stream ended 50 bytes into"));
  ASSERT_TRUE(ReadUntil(lines, "lost offset=566 "));
  EXPECT_EQ(3, lines.Wait());  // the connection ended the watch

  // Both updates arrive, as asked, but not cleanly.
  ChildProcess json;
  Start(json, {"--json", "--count", "2"});
  const std::vector<std::string> out = SplitLines(json.ReadAll());
  // Status 4: the two updates were counted but an error came between them; of the four lines, the
  // third is that error.
  EXPECT_EQ(4, json.Wait());
  ASSERT_EQ(4u, out.size());
  for (const std::string& line : out) EXPECT_TRUE(JsonReader::Parse(line)) << line;
  EXPECT_TRUE(StartsWith(out[2], R"({"type":"error","offset":172,)")) << out[2];
}

}  // namespace
}  // namespace tqx::testing
