/*
 * Tests the log writers on files named relative to the current folder. It checks byte-exact
 * appends, the stamp formats, the error log that never rotates, and the strict over-the-limit
 * rotation with its file names. It also checks the fallbacks when a move or the rotation folder
 * fails, and lines dropped while another descriptor holds an exclusive flock.
 */
#include "server/logs/log_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include "tests/support/test_env.h"

namespace tqx::logs {
namespace {

using tqx::testing::ReadFile;
using tqx::testing::WriteFile;

class LogWriterTest : public ::testing::Test {
 protected:
  // 9 May 2001, 14:03:22.
  const DateValue moment_ = DateValue::FromFields(2001, 5, 9, 14, 3, 22);

  bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  // Gives the sorted names in Logs; a missing folder gives an empty list through the error code
  // instead of throwing.
  std::vector<std::string> RotatedFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("Logs", ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tqx::testing::TestEnvironment env_;
};

TEST_F(LogWriterTest, AppendToFileAddsBytesAsTheyStand) {
  AppendToFile("trace.log", "");
  EXPECT_TRUE(Exists("trace.log"));
  EXPECT_EQ(ReadFile("trace.log"), "");

  // No stamp and no line end: callers compose lines from several pieces.
  AppendToFile("trace.log", "Parsing t record \r\nIN: ");
  // The explicit length keeps the NUL, which would end a C string, and the 0xff byte.
  AppendToFile("trace.log", std::string("12t5\0\xff", 6));
  // 23 bytes from the first text plus 6 from the second make 29.
  EXPECT_EQ(ReadFile("trace.log"), std::string("Parsing t record \r\nIN: 12t5\0\xff", 29));
}

TEST_F(LogWriterTest, LinesAreStampedAndLandAfterExistingBytes) {
  EXPECT_EQ(StampedLogLine(moment_, "Input float value: 1.5"),
            "09/05/2001 - 14:03:22 Input float value: 1.5\r\n");

  WriteFile("tolmar.log", "older");
  WriteLogLine("tolmar.log", "Output base: 100");
  const std::string content = ReadFile("tolmar.log");
  EXPECT_TRUE(std::regex_match(
      content, std::regex(R"(older\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d Output base: 100\r\n)")))
      << content;
}

TEST_F(LogWriterTest, ErrorEntriesEndEachLineAndTheErrorLogIsNeverRotated) {
  EXPECT_EQ(ErrorLogEntry(moment_, " - Server init failed!"),
            "09/05/2001 : 14:03:22 - Server init failed!\r\n");

  // One byte over the limit would rotate any other log, but the error log only appends, so Logs is
  // never made.
  const std::string big(kRotationLimitBytes + 1, 'x');
  WriteFile("tolmar.err", big);
  WriteErrorLogEntry(" - Reading data from main thread error");
  const std::string content = ReadFile("tolmar.err");
  EXPECT_TRUE(std::regex_match(
      content.substr(big.size()),
      std::regex(R"(\d\d/\d\d/\d{4} : \d\d:\d\d:\d\d - Reading data from main thread error\r\n)")));
  EXPECT_EQ(content.substr(0, big.size()), big);
  EXPECT_FALSE(Exists("Logs"));
}

TEST_F(LogWriterTest, RotatesOnlyPastTheLimit) {
  const std::string line = StampedLogLine(moment_, "next");

  // A file exactly at the limit is still appended to; rotation starts at limit + 1.
  const std::string at_limit(kRotationLimitBytes, 'a');
  WriteFile("at.log", at_limit);
  WriteRotatedLine("at.log", line, moment_);
  EXPECT_EQ(ReadFile("at.log"), at_limit + line);
  EXPECT_FALSE(Exists("Logs"));

  const std::string over_limit(kRotationLimitBytes + 1, 'b');
  WriteFile("over.log", over_limit);
  WriteRotatedLine("over.log", line, moment_);
  EXPECT_EQ(ReadFile("over.log"), line);
  EXPECT_EQ(RotatedLogPath("over.log", moment_), "Logs/09052001 140322 over.log");
  EXPECT_EQ(ReadFile("Logs/09052001 140322 over.log"), over_limit);

  // A second log rotated in the same second gets a name of its own.
  WriteFile("tolmar.log", over_limit);
  WriteRotatedLine("tolmar.log", line, moment_);
  EXPECT_EQ(RotatedFiles(),
            (std::vector<std::string>{"09052001 140322 over.log", "09052001 140322 tolmar.log"}));
  EXPECT_EQ(ReadFile("tolmar.log"), line);

  // A missing log is simply created.
  WriteRotatedLine("new.log", line, moment_);
  EXPECT_EQ(ReadFile("new.log"), line);
}

TEST_F(LogWriterTest, WriteLogLineRotatesUnderTheStampOfItsOwnLine) {
  WriteFile("tolmar.log", std::string(kRotationLimitBytes + 1, 'c'));
  WriteLogLine("tolmar.log", "after");
  const std::vector<std::string> rotated = RotatedFiles();
  ASSERT_EQ(rotated.size(), 1u);
  const std::string line = ReadFile("tolmar.log");
  // Both name and line carry the same moment: ddmmYYYY HHMMSS vs dd/mm/YYYY - HH:MM:SS.
  const std::string expected_name = line.substr(0, 2) + line.substr(3, 2) + line.substr(6, 4) +
                                    " " + line.substr(13, 2) + line.substr(16, 2) +
                                    line.substr(19, 2) + " tolmar.log";
  EXPECT_EQ(rotated[0], expected_name);
  EXPECT_EQ(ReadFile("Logs/" + rotated[0]).size(), kRotationLimitBytes + 1);
}

TEST_F(LogWriterTest, FailedMoveKeepsTheLogAndAppends) {
  const std::string line = StampedLogLine(moment_, "kept");
  const std::string over_limit(kRotationLimitBytes + 1, 'd');

  // A copy of that name exists already: it is neither replaced nor touched.
  std::filesystem::create_directory("Logs");
  // The move target already exists, so the move fails, the copy keeps its text and the line goes
  // onto the oversized log.
  WriteFile("Logs/09052001 140322 busy.log", "earlier copy");
  WriteFile("busy.log", over_limit);
  WriteRotatedLine("busy.log", line, moment_);
  EXPECT_EQ(ReadFile("busy.log"), over_limit + line);
  EXPECT_EQ(ReadFile("Logs/09052001 140322 busy.log"), "earlier copy");

  // The next line, a second later, rotates it after all.
  const DateValue later = DateValue::FromFields(2001, 5, 9, 14, 3, 23);
  // A new moment gives a new target, so the move now succeeds and carries the line appended before
  // it.
  WriteRotatedLine("busy.log", line, later);
  EXPECT_EQ(ReadFile("busy.log"), line);
  EXPECT_EQ(ReadFile("Logs/09052001 140323 busy.log"), over_limit + line);
}

TEST_F(LogWriterTest, RotationFolderThatCannotBeMadeKeepsTheLog) {
  // A plain file named Logs keeps the folder from being made; the move fails and the line is
  // appended in place.
  WriteFile("Logs", "a file where the folder should be");
  const std::string over_limit(kRotationLimitBytes + 1, 'e');
  WriteFile("data.log", over_limit);
  WriteRotatedLine("data.log", "line\r\n", moment_);
  EXPECT_EQ(ReadFile("data.log"), over_limit + "line\r\n");
}

TEST_F(LogWriterTest, LineIsDroppedWhileAnotherWriterHoldsTheFile) {
  WriteFile("held.log", "held");
  const int fd = ::open("held.log", O_WRONLY);
  ASSERT_GE(fd, 0);
  // An exclusive flock on another descriptor makes both WriteLogLine and AppendToFile drop their
  // text.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  WriteLogLine("held.log", "lost");
  AppendToFile("held.log", "lost");
  ::close(fd);
  EXPECT_EQ(ReadFile("held.log"), "held");

  // Once the lock is gone, writes land again.
  WriteLogLine("held.log", "kept");
  EXPECT_NE(ReadFile("held.log").find("kept\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tqx::logs
