#include "server/protocol/price_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace tqx::protocol {
namespace {

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;

struct Case {
  std::string text;
  int32_t value;
  int32_t base;
};

void ExpectParses(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePrice(c.text, false), (PriceValue{c.value, c.base})) << '"' << c.text << '"';
  }
}

TEST(ParsePriceTest, TheExamples) {
  ExpectParses({
      {"125", 125, 1},
      {"12.50", 125, 10},
      {"12,5", 125, 10},
      {"1,234.5", 12345, 10},
      {"0.1234567", 12345, 100000},
      {"1.2000000", 12, 10},
      {"101t16", 3248, 32},
      {"-12.5", -125, 10},
      {"1.5e2", 15000000, 100000},
      {"", 0, 1},
  });
}

TEST(ParsePriceTest, DecimalNotation) {
  ExpectParses({
      {"12,345,678.25", 1234567825, 100},  // commas before the point vanish
      {"1.9999999", 199999, 100000},       // five fraction digits, truncated
      {"5.000", 5, 1},                     // a fraction of zeros leaves no fraction
      {"5.", 5, 1},
      {".5", 5, 10},
      {"US$ 12.50 ", 125, 10},  // letters, blanks and symbols are dropped
      {"1\xC3\xA9"
       "2",
       12, 1},           // so are bytes above 0x7F
      {"12:30", 12, 1},  // kept, but the reading stops there
      {"1-2.5", 1, 10},  // a minus inside the digits ends the reading
      {"--5", 0, 1},
      {"99999999999", kMax, 1},  // held at the end of the 32-bit range
      {"-99999999999.5", kMin, 10},
      {"2147483647", kMax, 1},
      {"-2147483648", kMin, 1},
  });
}

TEST(ParsePriceTest, ThirtySecondsAndExponentNotations) {
  ExpectParses({
      {"3t100", 196, 32},  // a 32nds part of three digits is added as it stands
      {"1e5t3", 35, 32},   // a t wins over an e
      {"101T16", 3248, 32},
      {"-1t16", -16, 32},  // whole × 32 + 32nds, signs and all
      {" 7t 8", 232, 32},  // atol skips leading white space
      {"t", 0, 32},
      {"99999999999t0", kMax, 32},
      {"-67108864t0", kMin, 32},
      {"1,5E2", 15000000, 100000},  // a comma reads as a point
      {"1.234567E1", 1234567, 100000},
      {"-1.5e2", -15000000, 100000},
      {"e5", 0, 100000},
      {"1e", 100000, 100000},  // an exponent without digits is not read
      {"21474.83647e0", kMax, 100000},
      {"21474.83648e0", kMax, 100000},  // one past the range: held at its end
      {"-21474.83648e0", kMin, 100000},
      {"1e300", kMax, 100000},
      {"-1e300", kMin, 100000},
      {"1e99999999999999999999", kMax, 100000},
      {"1e-400", 0, 100000},
      {"0.000e999", 0, 100000},
      {std::string(400, '9') + "e0", kMax, 100000},
  });
}

TEST(ParsePriceTest, AnyBytesAreSafe) {
  // Mostly the characters the notations look at, so that the paths are taken.
  const std::string alphabet = "0123456789.,-+eEtT :;\t\x80\xff";
  std::mt19937 random(20240601);
  for (int round = 0; round < 20000; ++round) {
    const size_t size = round % 100 == 0 ? 5000 : random() % 40;
    std::string text(size, '\0');
    for (char& c : text) {
      c = round % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    const PriceValue price = ParsePrice(text, false);
    EXPECT_TRUE(price.base == 32 || price.base == 1 || price.base == 10 || price.base == 100 ||
                price.base == 1000 || price.base == 10000 || price.base == 100000)
        << price.base;
  }
}

TEST(ParsePriceTest, TraceNumbersKeepTheirPoint) {
  const std::vector<std::pair<double, std::string>> cases = {
      {100.0, "100."},
      {1.5, "1.5"},
      {0.0, "0."},
      {-2.25, "-2.25"},
      {1234567890.0, "1234567890."},
      {0.12345678901, "0.123456789"},
      {1e20, "1.e+20"},
      {1.5e-7, "1.5e-07"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(FormatTraceNumber(number), text) << number;
}

class PriceTraceTest : public ::testing::Test {
 protected:
  std::string Log() { return tqx::testing::ReadFile("tolmar.log"); }
  bool LogExists() { return std::filesystem::exists("tolmar.log"); }

  tqx::testing::TestEnvironment env_;
};

TEST_F(PriceTraceTest, NothingIsTracedWithDebugOffOrForDecimalTexts) {
  for (const char* text : {"1.5e2", "101t16", "12.50", ""}) ParsePrice(text, false);
  ParsePrice("12.50", true);
  ParsePrice("125", true);
  EXPECT_FALSE(LogExists());
}

TEST_F(PriceTraceTest, ThirtySecondsTraceIsTwoUnstampedLines) {
  EXPECT_EQ(ParsePrice("12t5", true), (PriceValue{389, 32}));
  EXPECT_EQ(ParsePrice("1T2t3", true), (PriceValue{35, 32}));  // split at the first 't'
  EXPECT_EQ(Log(),
            "Parsing t record in TQX module \r\nIN: 12t5 OUT: 125\r\n"
            "Parsing t record in TQX module \r\nIN: 1T2t3 OUT: 123\r\n");
}

TEST_F(PriceTraceTest, ExponentTraceIsThreeStampedLines) {
  EXPECT_EQ(ParsePrice("1.5e2", true), (PriceValue{15000000, 100000}));
  EXPECT_EQ(ParsePrice("1e300", true), (PriceValue{kMax, 100000}));
  const std::string stamp = R"(\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d )";
  const std::regex expected(stamp + "<Parsing dde data by tqx module>\r\n" +  //
                            stamp + "Input float value: 150\\.\r\n" +         //
                            stamp + "Output DWORD value: 15000000; Output base: 100000\r\n" +
                            stamp + "<Parsing dde data by tqx module>\r\n" +  //
                            stamp + "Input float value: 1\\.e\\+300\r\n" +    //
                            stamp + "Output DWORD value: 2147483647; Output base: 100000\r\n");
  const std::string log = Log();
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

}  // namespace
}  // namespace tqx::protocol
