// tqxhost as people and scripts run it: a real process, its output and exit
// status, with the real thunk or with a stand-in that records every call.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace tqx {
namespace {

using testing::BinPath;
using testing::BuildDir;
using testing::ChildProcess;
using testing::LibPath;
using testing::ReadFile;
using testing::SplitLines;
using testing::WaitFor;
using testing::WriteFile;

// Filled by Run: status stays -1 unless Wait sets it, out is the host's standard output, and err
// is read back from the file its standard error went to.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// getline at each tab gives one part per field, so "tick\tA\t1" gives {"tick", "A", "1"}; two tabs
// in a row give an empty part, and a trailing tab gives none.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, '\t')) parts.push_back(part);
  return parts;
}

// CRLF line ends, and a second record whose quoted symbol holds a comma and whose open price is
// quoted, so the parser must strip quotes from numbers too; the tests expect "XYZ,B" and 1000 to
// arrive.
constexpr char kQuotedCsv[] =
    "symbol,tradePrice,openPrice,highPrice,lowPrice,priceBase,tradeVolume,totalVolume,"
    "fieldMask,year,month,day,hour,minute,second\r\n"
    "ABC,12345,12300,12400,12250,100,10,1500,64,2024,3,15,9,30,5\r\n"
    "\"XYZ,B\",990,\"1000\",1005,985,100,5,205,64,2024,3,15,9,30,6\r\n";

// Each test gets its own environment; the shell in Start writes the error file relative to the
// child's working directory, and Run and the tests read it back through env_.Path, so the two must
// name the same directory.
class TqxhostTest : public ::testing::Test {
 protected:
  // A host that fails early exits before reading its input; writing that
  // input must then fail, not end the test.
  TqxhostTest() { ::signal(SIGPIPE, SIG_IGN); }

  // Starts tqxhost; its standard error goes to the file `err_name`.
  void Start(ChildProcess& child, const std::vector<std::string>& args,
             const std::vector<std::string>& extra_env = {},
             const std::string& err_name = "stderr.txt") {
    // exec replaces the shell with tqxhost, so Kill sends its signals to the host itself. "$0"
    // takes the binary path and "$@" the arguments after it. Standard error goes to a file rather
    // than a pipe, so it can be read after the exit and can never fill up.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + err_name,
                                     BinPath("tqxhost")};
    // The test's arguments follow the binary path and become "$@".
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(child.Start(argv, extra_env));
  }

  // Input is written and standard input closed first, so the host sees the end of its input.
  // Output is read before Wait, so a host that writes a lot cannot block on a full pipe while the
  // test waits for it to exit.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& extra_env = {}) {
    ChildProcess child;
    Outcome outcome;
    Start(child, args, extra_env);
    child.WriteStdin(input);
    child.CloseStdin();
    outcome.out = child.ReadAll(30000);
    outcome.status = child.Wait(30000);
    // Read after Wait, once the host has exited and the file is complete.
    outcome.err = ReadFile(env_.Path("stderr.txt"));
    return outcome;
  }

  // A run against the recording stand-in.
  Outcome RunFake(std::vector<std::string> args, const std::string& input = "",
                  std::vector<std::string> extra_env = {}) {
    // --library comes first, so every argument the test passes follows it, and the call log lands
    // in this test's directory.
    args.insert(args.begin(), {"--library", FakeThunk()});
    extra_env.push_back("FAKE_THUNK_LOG=" + env_.Path("calls.log"));
    return Run(args, input, extra_env);
  }

  // Built into the build directory, not the library path that LibPath uses.
  static std::string FakeThunk() { return BuildDir() + "/tests/libtqxhost_fake_thunk.so"; }

  // The stand-in's calls, each split at its tabs.
  std::vector<std::vector<std::string>> Calls() const {
    std::vector<std::vector<std::string>> calls;
    // The thunk appends one line per call and never truncates, so a test that runs twice removes
    // or renames calls.log in between; empty lines, such as one after the last line break, are
    // skipped.
    for (const std::string& line : SplitLines(ReadFile(env_.Path("calls.log")))) {
      if (!line.empty()) calls.push_back(SplitTabs(line));
    }
    return calls;
  }

  // The server thread id from tqxhost's first line, or 0.
  static long ThreadId(const std::string& line) {
    const std::string prefix = "server thread ";
    // rfind at position 0 tests only for the prefix; "server thread 4242" gives 4242, and stol
    // throws if no digits follow the prefix.
    if (line.rfind(prefix, 0) != 0) return 0;
    return std::stol(line.substr(prefix.size()));
  }

  // Owns the test's working directory and the paths of stderr.txt and calls.log.
  testing::TestEnvironment env_;
};

// --- Against the recording stand-in: exactly what reaches SendTick. ---

TEST_F(TqxhostTest, CsvFieldsReachSendTickUnchanged) {
  // The recorded window is the integer the host passed to StartServer, 1 when no --window is
  // given.
  Outcome run = RunFake({"--quiet"}, kQuotedCsv);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ((std::vector<std::vector<std::string>>{
                {"start", "1"},
                {"tick", "ABC", "12345", "12300", "12400", "12250", "100", "10", "1500", "64",
                 "2024", "3", "15", "9", "30", "5"},
                {"tick", "XYZ,B", "990", "1000", "1005", "985", "100", "5", "205", "64", "2024",
                 "3", "15", "9", "30", "6"},
                {"stop"}}),
            Calls());
  // Only the first 53 characters are compared, 19 for "server thread 4242\n" and 34 for the
  // summary up to "elapsed", because the elapsed time differs from run to run.
  EXPECT_EQ("server thread 4242\nsummary: sent 2, failed 0, elapsed", run.out.substr(0, 53));
}

// Columns in a different order from SendTick's arguments; "0x41" is hex for 65, a doubled quote
// gives Q"T, and the quoted line break is logged as \n by the thunk's escaping.
TEST_F(TqxhostTest, LeftOutColumnsTakeTheirDefaults) {
  WriteFile(env_.Path("ticks.csv"),
            "fieldMask,symbol,tradePrice\n"
            "0x41,\"Q\"\"T\",7\n"
            "0,\"multi\nline\",-8\n");
  // Taken before the run, so a run that crosses New Year still passes the year check below.
  platform::LocalTime before;
  ASSERT_TRUE(platform::LocalNow(&before));
  // --window 0x10 reaches StartServer as 16.
  Outcome run = RunFake({"--window", "0x10", "ticks.csv"});
  ASSERT_EQ(0, run.status) << run.err;
  auto calls = Calls();
  // start, one tick for each of the two records, stop.
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ((std::vector<std::string>{"start", "16"}), calls[0]);
  // Prices and volumes 0, base 100, the clock for the date and time.
  const std::vector<std::string> rows[] = {
      {"tick", "Q\"T", "7", "0", "0", "0", "100", "0", "0", "65"},
      {"tick", "multi\\nline", "-8", "0", "0", "0", "100", "0", "0", "0"}};
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string>& call = calls[1 + i];
    ASSERT_EQ(16u, call.size());
    // The first ten fields are tick, symbol, the seven prices and volumes, and fieldMask; the six
    // after them come from the clock and are only range-checked.
    EXPECT_EQ(rows[i], std::vector<std::string>(call.begin(), call.begin() + 10));
    int year = std::stoi(call[10]);
    EXPECT_TRUE(year == before.year || year == before.year + 1) << call[10];
    EXPECT_GE(std::stoi(call[11]), 1);
    EXPECT_LE(std::stoi(call[11]), 12);
  }
}

// ticks_before counts the records sent before the bad one; every case ends with status 3 and still
// stops the server. The last case, an unclosed quote, checks only the position, not the reason.
TEST_F(TqxhostTest, BadInputStopsWithLineColumnAndReason) {
  struct Case {
    const char* csv;
    const char* message;
    size_t ticks_before;
  } cases[] = {
      {"symbol,tradePrice\nA,1\nB,1x\n",
       "line 3, column 2 (tradePrice): \"1x\" is not a whole decimal number", 1},
      {"symbol,totalVolume\nA,2147483648\n",
       "line 2, column 2 (totalVolume): \"2147483648\" is out of range", 0},
      {"symbol,fieldMask\nA,0x1G\n", "line 2, column 2 (fieldMask): \"0x1G\" is not a hexadecimal",
       0},
      {"symbol,tradePrice\nA,\n", "line 2, column 2 (tradePrice): empty", 0},
      {"symbol,tradPrice\nA,1\n", "line 1, column 2: unknown column \"tradPrice\"", 0},
      {"tradePrice\n1\n", "line 1: the header has no \"symbol\" column", 0},
      {"symbol,tradePrice\nA,1\nB\n", "line 3: the record has 1 fields, the header 2", 1},
      {"symbol,tradePrice\n\"A,1\n", "line 2, column 1: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    // The log only grows, so the previous case's calls are cleared first.
    std::filesystem::remove(env_.Path("calls.log"));
    Outcome run = RunFake({}, c.csv);
    EXPECT_EQ(3, run.status);
    EXPECT_TRUE(Contains(run.err, std::string("bad input: ") + c.message)) << run.err;
    auto calls = Calls();
    // start, the ticks sent before the bad record, and stop.
    ASSERT_EQ(c.ticks_before + 2, calls.size());
    EXPECT_EQ("stop", calls.back()[0]);  // the server is stopped all the same
  }
}

// FAKE_THUNK_FAIL_TICK=2 makes the thunk's second SendTick, the one for B, fail with 64. Without
// --keep-going C is never sent; with it C is sent as well, yet the status stays 1 because one tick
// failed.
TEST_F(TqxhostTest, FailedTickStopsTheRunUnlessKeepGoing) {
  const std::string csv = "symbol\nA\nB\nC\n";
  Outcome stop = RunFake({}, csv, {"FAKE_THUNK_FAIL_TICK=2"});
  EXPECT_EQ(1, stop.status);
  EXPECT_TRUE(Contains(stop.err,
                       "line 3 (symbol \"B\"): SendTick failed with feed error 64 (the tick "
                       "could not be written into the feed channel (two attempts))"))
      << stop.err;
  EXPECT_TRUE(Contains(stop.out, "summary: sent 1, failed 1,")) << stop.out;
  EXPECT_EQ(4u, Calls().size());  // start, A, B, stop

  std::filesystem::remove(env_.Path("calls.log"));
  Outcome go_on = RunFake({"--keep-going"}, csv, {"FAKE_THUNK_FAIL_TICK=2"});
  EXPECT_EQ(1, go_on.status);
  EXPECT_TRUE(Contains(go_on.out, "summary: sent 2, failed 1,")) << go_on.out;
  EXPECT_EQ(5u, Calls().size());
}

// With FAKE_THUNK_START_CODE=8 the thunk's StartServer stores 8 and returns 0, and the host still
// calls StopServer.
TEST_F(TqxhostTest, FailedStartIsReportedWithItsMeaning) {
  Outcome run = RunFake({}, kQuotedCsv, {"FAKE_THUNK_START_CODE=8"});
  EXPECT_EQ(1, run.status);
  EXPECT_TRUE(Contains(run.err,
                       "StartServer failed with feed error 8 (the running-feed marker "
                       "could not be made, or no server thread was started)"))
      << run.err;
  EXPECT_FALSE(Contains(run.out, "server thread"));
  auto calls = Calls();
  ASSERT_EQ(2u, calls.size());  // no tick after a failed start
  EXPECT_EQ("stop", calls[1][0]);
}

// 60 ticks over three symbols, taken in turn: calls[0] is start, calls[61] stop, and calls[1 + s],
// calls[4 + s] and so on belong to symbol s. Fields: 2 trade, 3 open, 4 high, 5 low, 6 base, 7
// trade volume, 8 total, 9 field mask, 10 year.
TEST_F(TqxhostTest, SyntheticFeedIsARandomWalkOfTrades) {
  const std::vector<std::string> args = {"--synthetic", "--symbols", "A,B,C",  "--count", "60",
                                         "--rate",      "0",         "--seed", "7"};
  Outcome run = RunFake(args);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(Contains(run.out, "summary: sent 60, failed 0,")) << run.out;
  auto calls = Calls();
  ASSERT_EQ(62u, calls.size());
  const char* symbols[] = {"A", "B", "C"};
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(symbols[s]);
    int64_t total = 0;
    std::string open;
    for (size_t i = 1 + s; i < 61; i += 3) {
      const std::vector<std::string>& t = calls[i];
      ASSERT_EQ(16u, t.size());
      ASSERT_EQ(symbols[s], t[1]);
      int trade = std::stoi(t[2]), high = std::stoi(t[4]), low = std::stoi(t[5]);
      EXPECT_GT(trade, 0);
      EXPECT_LE(low, trade);
      EXPECT_GE(high, trade);
      // Each symbol's open price is taken from its first tick and must stay the same for the rest.
      if (open.empty()) open = t[3];
      EXPECT_EQ(open, t[3]);
      EXPECT_EQ("100", t[6]);
      EXPECT_EQ("64", t[9]);
      EXPECT_GT(std::stoi(t[7]), 0);
      total += std::stoi(t[7]);
      EXPECT_EQ(total, std::stoi(t[8]));  // the total grows by every trade
      EXPECT_GT(std::stoi(t[10]), 2000);
    }
  }
  // The same seed gives the same walk.
  std::filesystem::rename(env_.Path("calls.log"), env_.Path("first.log"));
  ASSERT_EQ(0, RunFake(args).status);
  auto again = Calls();
  ASSERT_EQ(calls.size(), again.size());
  // Only the first ten fields must match; the date and time come from the clock.
  for (size_t i = 1; i < 61; ++i) {
    EXPECT_EQ(std::vector<std::string>(calls[i].begin(), calls[i].begin() + 10),
              std::vector<std::string>(again[i].begin(), again[i].begin() + 10));
  }
}

// Started directly, not through Run, so standard input stays open and only the signal can end the
// read.
TEST_F(TqxhostTest, SignalWhileWaitingForInputStopsCleanly) {
  ChildProcess child;
  Start(child, {"--library", FakeThunk()}, {"FAKE_THUNK_LOG=" + env_.Path("calls.log")});
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_EQ("server thread 4242", line);
  child.WriteStdin("symbol\nA\n");
  // Waiting until start and A are logged makes sure SIGINT arrives while the host is blocked
  // reading, after it has sent a tick.
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 2; }));
  child.Kill(SIGINT);  // standard input stays open: only the signal can end the read
  EXPECT_EQ(0, child.Wait(10000));
  EXPECT_TRUE(Contains(child.ReadAll(), "summary: sent 1, failed 0,"));
  EXPECT_EQ("stop", Calls().back()[0]);
}

// Each line is refused with status 2 before the library is used, so no call is ever logged; the
// log is not cleared between cases, and staying empty shows that none of them logged a call.
TEST_F(TqxhostTest, BadCommandLinesAreRefused) {
  const std::vector<std::string> cases[] = {
      {"--rate", "5"},                       // synthetic only
      {"--synthetic", "ticks.csv"},          // two sources
      {"--synthetic", "--rate", "-1"},       //
      {"--synthetic", "--duration", "0"},    //
      {"--synthetic", "--symbols", "A,,B"},  //
      {"--window", "0"},                     // null is --no-window
      {"--linger"},                          //
      {"a.csv", "b.csv"},                    //
      {"--frobnicate"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Outcome run = RunFake(args);
    EXPECT_EQ(2, run.status);
    EXPECT_TRUE(Contains(run.err, "Try 'tqxhost --help'")) << run.err;
    EXPECT_TRUE(Calls().empty());
  }
  // Run without --library; help needs no thunk and exits with 0.
  Outcome help = Run({"--help"});
  EXPECT_EQ(0, help.status);
  for (const char* part : {"Usage: tqxhost", "TQX_NAMESPACE", "TQX_PORT", "TQX_ALERT_LOG",
                           "--synthetic", "--linger", "1024", "Exit status"}) {
    EXPECT_TRUE(Contains(help.out, part)) << part;
  }
}

// --- Against the real thunk and server module. ---

TEST_F(TqxhostTest, CsvRunThroughTheRealThunk) {
  // The real thunk: its thread id is a positive number, not the recording thunk's 4242.
  Outcome run = Run({}, kQuotedCsv);
  ASSERT_EQ(0, run.status) << run.err;
  auto lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_GT(ThreadId(lines[0]), 0) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "summary: sent 2, failed 0,")) << lines[1];
}

TEST_F(TqxhostTest, ShortSyntheticRunStopsCleanly) {
  // Half a second at 100 ticks a second allows at most 50; the lower bound of 10 leaves room for a
  // slow start.
  Outcome run = Run({"--synthetic", "--duration", "0.5", "--rate", "100", "--quiet"});
  ASSERT_EQ(0, run.status) << run.err;
  auto lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_GT(ThreadId(lines[0]), 0);
  int sent = 0, failed = -1;
  // sscanf returns 2 only when both counts were parsed.
  ASSERT_EQ(2, std::sscanf(lines[1].c_str(), "summary: sent %d, failed %d", &sent, &failed));
  EXPECT_GT(sent, 10);
  EXPECT_LE(sent, 50);
  EXPECT_EQ(0, failed);
  EXPECT_EQ("", run.err);  // quiet, and nothing went wrong
}

TEST_F(TqxhostTest, SigtermWhileLingeringStopsTheServer) {
  WriteFile(env_.Path("ticks.csv"), kQuotedCsv);
  ChildProcess child;
  // The first line arrives once the server has started; "stays up" on standard error shows that
  // the input is done and the host is lingering, and only then is SIGTERM sent.
  Start(child, {"--linger", "60", "ticks.csv"});
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  EXPECT_GT(ThreadId(line), 0) << line;
  ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(env_.Path("stderr.txt")), "stays up"); }));
  child.Kill(SIGTERM);
  EXPECT_EQ(0, child.Wait(10000));
  EXPECT_TRUE(Contains(child.ReadAll(), "summary: sent 2, failed 0,"));
  EXPECT_TRUE(Contains(ReadFile(env_.Path("stderr.txt")), "SIGTERM received, stopping the server"));
}

TEST_F(TqxhostTest, SecondHostInTheNamespaceIsRefused) {
  WriteFile(env_.Path("empty.csv"), "");
  ChildProcess first;
  // Its own error file, so the later Run calls, which write stderr.txt, cannot overwrite it.
  Start(first, {"--linger", "60", "--quiet", "empty.csv"}, {}, "first.txt");
  std::string line;
  ASSERT_TRUE(first.ReadLine(&line));
  ASSERT_GT(ThreadId(line), 0) << line;

  // A second host in the same namespace fails with 1024 while it has a window, and with 16 under
  // --no-window.
  Outcome with_window = Run({"empty.csv"});
  EXPECT_EQ(1, with_window.status);
  EXPECT_TRUE(Contains(with_window.err,
                       "StartServer failed with feed error 1024 (another feed already runs in "
                       "this namespace and holds the running-feed marker); stop the other feed, "
                       "or give this one its own TQX_NAMESPACE"))
      << with_window.err;
  Outcome without = Run({"--no-window", "empty.csv"});
  EXPECT_EQ(1, without.status);
  EXPECT_TRUE(Contains(without.err, "StartServer failed with feed error 16 (")) << without.err;

  first.Kill(SIGTERM);  // the first feed ran on undisturbed
  EXPECT_EQ(0, first.Wait(10000));
  // Once the first host has stopped, the namespace is free again.
  EXPECT_EQ(0, Run({"empty.csv"}).status);  // and once it stopped, the next one starts
}

TEST_F(TqxhostTest, LibraryProblemsAreReportedClearly) {
  // A thunk without its server module beside it.
  std::filesystem::create_directory(env_.Path("alone"));
  // A copy with no libtqxclnt.so beside it: the thunk loads, but its StartServer fails with error
  // 1.
  std::filesystem::copy_file(LibPath("libtqxthnk.so"), env_.Path("alone/libtqxthnk.so"));
  struct Case {
    std::string library;
    int status;
    std::string message;
  } cases[] = {
      {env_.Path("missing/libtqxthnk.so"), 4,
       "cannot load the feed library " + env_.Path("missing/libtqxthnk.so") + ":"},
      {LibPath("libtqxclnt.so"), 4, "has no function StartServer; is it the feed thunk?"},
      {env_.Path("alone/libtqxthnk.so"), 1,
       "StartServer failed with feed error 1 (the server module could not be loaded); "
       "libtqxclnt.so must lie beside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    Outcome run = Run({"--library", c.library}, kQuotedCsv);
    EXPECT_EQ(c.status, run.status);
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(Contains(run.out, "server thread"));
  }
}

}  // namespace
}  // namespace tqx
