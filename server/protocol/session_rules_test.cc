/*
 * Checks Recognize against a table of names and version digits, including lower-case and embedded
 * names. Also checks ClientName on hand-built 40-byte frames whose name field starts at byte 20.
 */
#include "server/protocol/session_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tqx::protocol {
namespace {

TEST(RecognizeTest, TheRecognitionTable) {
  struct Case {
    const char* name;
    char version;
    Recognition expected;
  };
  // kBoth comes only from "EQUIS 72", or from an "EQUIS" without "EQUIS 7", with version '3'.
  // "EQUIS 8" and "MYEQUIS" take the plain "EQUIS" rule.
  constexpr Recognition kActive{false, true}, kKind{true, false}, kBoth{true, true};
  const std::vector<Case> cases = {
      {"", '3', kActive},
      {"", '1', kActive},
      {"CLIENT", '3', kActive},
      {"EQUI", '4', kActive},
      {"EQDBC", '3', kKind},
      {"EQDBC", '1', kKind},
      {"XEQDBC", '3', kKind},
      {"EQUIS 72", '3', kBoth},
      {"EQUIS 72", '1', kKind},
      {"EQUIS 7", '3', kKind},
      {"EQUIS 7", '1', kKind},
      {"EQUIS 71", '3', kKind},
      {"EQUIS", '3', kBoth},
      {"EQUIS", '1', kKind},
      {"EQUIS 8", '3', kBoth},
      {"MYEQUIS", '3', kBoth},
      // Names compare in upper case.
      {"equis 72", '3', kBoth},
      {"Equis 7", '3', kKind},
      {"eqdbc", '3', kKind},
      {"equis", '0', kKind},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Recognize(c.name, c.version), c.expected)
        << '"' << c.name << "\" version " << c.version;
  }
}

TEST(ClientNameTest, EightBytesFromTwentyCutAtZeroAndAtTheBlockEnd) {
  auto hello = [](const std::string& name_field) {
    std::vector<uint8_t> frame(40, 0);
    std::memcpy(frame.data() + 20, name_field.data(), name_field.size());
    return frame;
  };
  // Nine bytes are written but only eight are read, so the trailing X lies past the name field.
  EXPECT_EQ(ClientName(hello("equis 72X").data(), 40), "EQUIS 72");
  EXPECT_EQ(ClientName(hello(std::string("eqdbc\0zz", 8)).data(), 40), "EQDBC");
  // With available 24 the loop stops before byte 24, so only bytes 20 to 23 count.
  EXPECT_EQ(ClientName(hello("equis 72").data(), 24), "EQUI");
  // With available 10, which is below the name offset, the loop never runs.
  EXPECT_EQ(ClientName(hello("equis 72").data(), 10), "");
  // A byte above 127 is kept as it is, because only ASCII a to z are raised.
  EXPECT_EQ(ClientName(hello("\xe9q-1").data(), 40), "\xe9Q-1");
  EXPECT_EQ(Recognize(ClientName(hello("equis 72").data(), 40), '3'), (Recognition{true, true}));
}

}  // namespace
}  // namespace tqx::protocol
