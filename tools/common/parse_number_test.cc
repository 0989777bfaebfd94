/*
 * Tests the strict number parsers with tables: accepted texts with their values, and rejected
 * texts with a fragment that their error must contain. Targets start at a sentinel such as 99, so
 * each rejection also shows that the target was left unchanged.
 */
#include "tools/common/parse_number.h"

#include <gtest/gtest.h>

#include <string>

namespace tqx::tools {
namespace {

// These are fragments rather than whole messages; "is not" matches both the integer and the double
// wording of the format error.
constexpr const char* kNotANumber = "is not";
constexpr const char* kOutOfRange = "out of range";
constexpr const char* kEmpty = "empty";

TEST(ParseNumberTest, Int32IsStrict) {
  struct Good {
    const char* text;
    int32_t value;
  };
  // Leading zeros and a signed zero are accepted; -2147483647 - 1 writes the minimum without a
  // literal that overflows int.
  for (const Good& c : {Good{"0", 0}, Good{"-0", 0}, Good{"+7", 7}, Good{"007", 7},
                        Good{"2147483647", 2147483647}, Good{"-2147483648", -2147483647 - 1}}) {
    int32_t value = 99;
    std::string error;
    EXPECT_TRUE(ParseInt32(c.text, &value, &error)) << c.text << ": " << error;
    EXPECT_EQ(value, c.value) << c.text;
  }

  struct Bad {
    const char* text;
    const char* why;
  };
  for (const Bad& c :
       {Bad{"", kEmpty}, Bad{" 1", kNotANumber}, Bad{"1 ", kNotANumber}, Bad{"1.0", kNotANumber},
        Bad{"0x10", kNotANumber}, Bad{"1e3", kNotANumber}, Bad{"--1", kNotANumber},
        Bad{"+-1", kNotANumber}, Bad{"-", kNotANumber}, Bad{"+", kNotANumber},
        Bad{"12abc", kNotANumber}, Bad{"2147483648", kOutOfRange}, Bad{"-2147483649", kOutOfRange},
        Bad{"99999999999999999999999", kOutOfRange}}) {
    int32_t value = 99;
    std::string error;
    EXPECT_FALSE(ParseInt32(c.text, &value, &error)) << c.text;
    EXPECT_EQ(value, 99) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
  }
}

TEST(ParseNumberTest, NarrowUnsignedRanges) {
  uint16_t word = 1;
  uint8_t byte = 1;
  std::string error;
  EXPECT_TRUE(ParseUInt16("65535", &word, &error));
  EXPECT_EQ(word, 65535);
  // "0 to 65535" comes from the range text built from the uint16_t limits; error is reused across
  // the checks.
  EXPECT_FALSE(ParseUInt16("65536", &word, &error));
  EXPECT_NE(error.find("0 to 65535"), std::string::npos) << error;
  EXPECT_FALSE(ParseUInt16("-1", &word, &error));
  EXPECT_TRUE(ParseUInt8("255", &byte, &error));
  EXPECT_EQ(byte, 255);
  // byte still holds 255 from the call before, which shows the failed call left it alone.
  EXPECT_FALSE(ParseUInt8("256", &byte, nullptr));  // a null error is allowed
  EXPECT_EQ(byte, 255);
}

TEST(ParseNumberTest, DoubleIsStrictAndFinite) {
  struct Good {
    const char* text;
    double value;
  };
  // A point may start or end a double, and an exponent is accepted here although the integer tests
  // reject "1e3".
  for (const Good& c : {Good{"1.5", 1.5}, Good{"-0.25", -0.25}, Good{"+3", 3}, Good{".5", 0.5},
                        Good{"5.", 5}, Good{"1e3", 1000}, Good{"45000.25", 45000.25}}) {
    double value = 99;
    std::string error;
    EXPECT_TRUE(ParseDouble(c.text, &value, &error)) << c.text << ": " << error;
    EXPECT_EQ(value, c.value) << c.text;
  }

  struct Bad {
    const char* text;
    const char* why;
  };
  // "nan", "inf" and "-inf" fail the start check and so report "is not", while "1e999" reaches
  // from_chars and reports out of range.
  for (const Bad& c :
       {Bad{"", kEmpty}, Bad{"abc", kNotANumber}, Bad{"1,5", kNotANumber}, Bad{" 1", kNotANumber},
        Bad{"1 ", kNotANumber}, Bad{"nan", kNotANumber}, Bad{"inf", kNotANumber},
        Bad{"-inf", kNotANumber}, Bad{"+-1", kNotANumber}, Bad{"--1", kNotANumber},
        Bad{"0x1p3", kNotANumber}, Bad{"1e999", kOutOfRange}}) {
    double value = 99;
    std::string error;
    EXPECT_FALSE(ParseDouble(c.text, &value, &error)) << c.text;
    EXPECT_EQ(value, 99) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace tqx::tools
