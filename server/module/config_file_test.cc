/*
 * Tests how CConfigFile loads a settings file and answers lookups. The cases cover how a key line
 * is split and its number read, which section header counts, what a missing file leaves behind,
 * the indexes the lookup helpers return, how bytes are cut into lines, and a large random input.
 * Most cases go through the fixture's DebugSwitch, which writes the text, loads it, and turns a
 * failed GetInt into 0. A test that calls the object directly has to write the file and call Load
 * before any lookup.
 */
#include "server/module/config_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "tests/support/test_env.h"

namespace tqx::server {
namespace {

using tqx::testing::WriteFile;

class ConfigFileTest : public ::testing::Test {
 protected:
  // Loads `text` as the settings file and returns the Debug switch as the
  // server sets it: the value when found, 0 otherwise.
  int DebugSwitch(const std::string& text) {
    WriteFile("ovex.ini", text);
    config_.Load("ovex.ini");
    // The preset is a sentinel. If GetInt reported success without storing a value, the test would
    // see 12345 instead of the expected number.
    int debug = 12345;
    return config_.GetInt("Ovex", "Debug", &debug) ? debug : 0;
  }

  // Declared before config_, so it is built before the config object and destroyed after it.
  tqx::testing::TestEnvironment env_;
  CConfigFile config_;
};

// The table shows the key rules. The match is exact and case-sensitive, and a blank before the key
// fails. Only blanks around '=' are dropped. The value is read as a signed decimal after leading
// whitespace and stops at the first non-digit: " +12abc" gives 12. Out-of-range numbers clamp to
// INT_MAX or INT_MIN, and hex or words read as 0.
TEST_F(ConfigFileTest, KeyLines) {
  const struct {
    std::string line;
    int debug;
  } cases[] = {
      {"Debug = 1", 1},
      {"Debug=1", 1},
      {"Debug   =   1", 1},
      {"debug=1", 0},
      {" Debug=1", 0},
      {"Debug=2", 2},
      {"Debug=-1", -1},
      {"Debug=0x1", 0},
      {"Debug=yes", 0},
      {"Debug=", 0},
      {"Debug\t=1", 0},  // only blanks go, so the key reads "Debug\t"
      {"Debug=\t 7", 7},
      {"Debug= +12abc", 12},
      {"Debug=99999999999", INT_MAX},
      {"Debug=-99999999999", INT_MIN},
      {"Debugger=1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each key line gets its own "[Ovex]" header and CRLF endings.
    EXPECT_EQ(DebugSwitch("[Ovex]\r\n" + c.line + "\r\n"), c.debug);
  }
}

// The table shows the header rules. A header must match exactly, with no blanks and the same case,
// and only the first matching header is searched. The key search ends at the next header, and the
// first of two equal keys wins. Blank lines, "[]" and a "; note" line do not stop the search. A
// key above every header, or an empty file, is not found.
TEST_F(ConfigFileTest, Sections) {
  const struct {
    std::string text;
    int debug;
  } cases[] = {
      {"[Ovex]\r\nDebug = 1\r\nZeroVolumes=0\r\n", 1},
      {"[ovex]\nDebug=1\n", 0},
      {"[Ovex] \nDebug=1\n", 0},
      {" [Ovex]\nDebug=1\n", 0},
      {"[Ovex]\nZeroVolumes=1\n[Ovex]\nDebug=1\n", 0},  // only the first header counts
      {"[Ovex]\n[Other]\nDebug=1\n", 0},
      {"[Other]\nDebug=5\n[Ovex]\nDebug=6\n", 6},
      {"[Ovex]\nDebug=3\nDebug=4\n", 3},
      {"[Ovex]\n\n[]\n; note\nDebug=1", 1},  // "[]" is too short to be a header
      {"Debug=1\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DebugSwitch(c.text), c.debug);
  }
}

// The first load succeeds, so this also shows that a failed load clears lines from an earlier one.
// Failed lookups leave their output arguments as they were.
TEST_F(ConfigFileTest, MissingFileEmptiesTheListAndFindsNothing) {
  EXPECT_EQ(DebugSwitch("[Ovex]\nDebug=1\n"), 1);
  config_.Load("absent.ini");
  EXPECT_TRUE(config_.lines().empty());
  int zero_volumes = 77;
  EXPECT_FALSE(config_.GetInt("Ovex", "ZeroVolumes", &zero_volumes));
  EXPECT_EQ(zero_volumes, 77);
  std::string value = "untouched";
  EXPECT_FALSE(config_.GetString("Ovex", "Debug", &value));
  EXPECT_EQ(value, "untouched");
}

// lines() keeps each line with the blanks around '=' removed but a trailing blank of the value
// kept. FindSection and FindKey return line indexes, or -1.
TEST_F(ConfigFileTest, LookupsReportIndexesAndValues) {
  WriteFile("ovex.ini", "[A]\nk = v w \n[B]\nk=\n");
  config_.Load("ovex.ini");
  EXPECT_EQ(config_.lines(), (std::vector<std::string>{"[A]", "k=v w ", "[B]", "k="}));
  EXPECT_EQ(config_.FindSection("B"), 2);
  EXPECT_EQ(config_.FindSection("C"), -1);
  std::string value;
  EXPECT_EQ(config_.FindKey(0, "k", &value), -1);  // stops at the header
  EXPECT_EQ(config_.FindKey(1, "k", &value), 1);
  EXPECT_EQ(value, "v w ");
  EXPECT_EQ(config_.FindKey(3, "k", &value), 3);
  EXPECT_EQ(value, "");
  // Starts below zero or past the last line find nothing.
  EXPECT_EQ(config_.FindKey(-5, "k", &value), -1);
  EXPECT_EQ(config_.FindKey(99, "k", &value), -1);
}

// CRLF and LF both end a line, while a lone CR, a NUL and high bytes stay in the text. A line
// longer than 1022 bytes is cut into 1022-byte pieces. For example, 2045 bytes become 1022 + 1022
// + 1.
TEST_F(ConfigFileTest, LineBreaksAndOddBytes) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n\nc", {"a", "b", "", "c"}},
      {"a\rb\r", {"a\rb\r"}},  // a lone CR is a character
      {"a\r\r\nb", {"a\r", "b"}},
      {"k\0 = v\0\n"s, {"k\0=v\0"s}},
      {"\xff\x01=\x80\n", {"\xff\x01=\x80"}},
      {std::string(1022, 'x') + "\n", {std::string(1022, 'x')}},
      {std::string(1022, 'x') + "\r\ny", {std::string(1022, 'x'), "y"}},
      {std::string(2045, 'x'), {std::string(1022, 'x'), std::string(1022, 'x'), "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    WriteFile("ovex.ini", c.text);
    config_.Load("ovex.ini");
    EXPECT_EQ(config_.lines(), c.lines);
  }

  // A NUL is kept, so it ends neither a header nor a number early.
  EXPECT_EQ(DebugSwitch("[Ovex]\nDebug=4\0 junk\n"s), 4);
  // Here the NUL stays in the header line, so that line reads "[Ovex]\0" and no Ovex section is
  // found.
  EXPECT_EQ(DebugSwitch("[Ovex]\0\nDebug=4\n"s), 0);
  // A piece of an over-long line is a line of its own, key lines included.
  EXPECT_EQ(DebugSwitch("[Ovex]\n" + std::string(1022, ' ') + "Debug=8\n"), 8);
  // The lone CR joins "Debug=1\r[Other]" into one line. The number stops at the CR, and "[Other]"
  // is never a header here.
  EXPECT_EQ(DebugSwitch("[Ovex]\nDebug=1\r[Other]\nZeroVolumes=1\n"), 1);
}

// A megabyte of seeded random bytes follows a valid section, so each run sees the same input. No
// loaded line may exceed kMaxLineLength, and the leading key must still be found.
TEST_F(ConfigFileTest, RandomBytesLoadIntoBoundedLines) {
  std::mt19937 random(2189);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string junk(1 << 20, '\0');
  for (char& c : junk) c = static_cast<char>(byte(random));
  WriteFile("ovex.ini", "[Ovex]\nDebug=9\n" + junk);
  config_.Load("ovex.ini");
  for (const std::string& line : config_.lines()) {
    ASSERT_LE(line.size(), CConfigFile::kMaxLineLength);
  }
  int debug = 0;
  EXPECT_TRUE(config_.GetInt("Ovex", "Debug", &debug));
  EXPECT_EQ(debug, 9);
}

}  // namespace
}  // namespace tqx::server
