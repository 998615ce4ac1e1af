/*
 * Tests the number-text helpers. parse_real and parse_whole read decimal text that may have
 * surrounding whitespace, a sign and single underscores between digits, and return nullopt for
 * anything else. parse_whole_big reads whole numbers of any size into a GMP integer.
 * truncate_to_int64 cuts a double toward zero only when the result fits in int64. fmt_g10, fmt_g
 * and fmt_f1 must give, for each case, the texts printf would give for %.10g, %g and %.1f.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

TEST(ParseReal, AcceptsTheDecimalForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double expected;
  };
  // Infinity words are case-insensitive, underscores are allowed in the exponent too, overflow
  // gives a signed infinity and underflow gives zero rather than failing. 9007199254740993 is 2^53
  // + 1, exactly halfway between two doubles, and must round to the even 2^53.
  const Case cases[] = {
      {"0", 0.0},          {"4", 4.0},           {" 98.5 ", 98.5},     {"\t-2.5\n", -2.5},
      {"+3", 3.0},         {".5", 0.5},          {"5.", 5.0},          {"1e3", 1000.0},
      {"1E-2", 0.01},      {"-1.5e+2", -150.0},  {"1_000.25", 1000.25}, {"1e1_0", 1e10},
      {"inf", inf},        {"-Infinity", -inf},  {"INF", inf},         {"1e400", inf},
      {"-1e400", -inf},    {"1e-400", 0.0},      {"0.1", 0.1},         {"3208192", 3208192.0},
      // Correct rounding at the edges of the range and between neighbours.
      {"4.9e-324", 4.9e-324}, {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308}, {"1.7976931348623159e308", inf},
      {"9007199254740993", 9007199254740992.0}, {"0.30000000000000004441", 0.30000000000000004441},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& c : cases) {
    const auto v = parse_real(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
  // Plain decimals beyond the double range saturate as the other forms do.
  EXPECT_EQ(parse_real("1" + std::string(400, '0')), inf);
  // A .5 after a 401-digit integer part changes nothing, and 400 zeros before the 1 still
  // underflow to zero.
  EXPECT_EQ(parse_real("-1" + std::string(400, '0') + ".5"), -inf);
  EXPECT_EQ(parse_real("0." + std::string(400, '0') + "1"), 0.0);
  // The sign of a negative zero must survive; comparing the result with 0.0 would not show it.
  const auto negative_zero = parse_real("-0.0");
  ASSERT_TRUE(negative_zero.has_value());
  EXPECT_TRUE(std::signbit(*negative_zero));
  // NaN is accepted with spaces around it, while a payload form such as nan(1) is rejected in the
  // next test.
  const auto nan = parse_real(" NaN ");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// Underscores are valid only between two digits. Hexadecimal, a comma as decimal point, partial
// words, a bare exponent and two numbers separated by a space are all refused.
TEST(ParseReal, RejectsGarbage) {
  for (const char* text : {"", " ", "abc", "1.2.3", "1e", "e5", ".", "-", "+-1", "1_", "_1", "1__0", "1._5",
                           "1_.5", "0x10", "1,5", "12abc", "nan(1)", "infinit", "1e+", "--1", "1 2"}) {
    EXPECT_FALSE(parse_real(text).has_value()) << '"' << text << '"';
  }
}

TEST(ParseWhole, ReadsAnySizeAndDetectsOverflow) {
  // parse_whole accepts the same whitespace, sign and underscores as parse_real, and leading
  // zeros.
  EXPECT_EQ(parse_whole(" 42 "), 42);
  EXPECT_EQ(parse_whole("-7"), -7);
  EXPECT_EQ(parse_whole("+1_000"), 1000);
  EXPECT_EQ(parse_whole("0005"), 5);
  // int64 max reads exactly, and one more returns nullopt. parse_whole_big has no size limit but
  // still rejects fractions, exponents, hexadecimal and infinity.
  EXPECT_EQ(parse_whole("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(parse_whole("9223372036854775808").has_value());
  EXPECT_FALSE(parse_whole("99999999999999999999999999").has_value());
  EXPECT_EQ(parse_whole_big("99999999999999999999999999"), mpz_class("99999999999999999999999999"));
  for (const char* text : {"", "1.0", "1e3", "abc", "0x1", "1_", "- 1", "inf"}) {
    EXPECT_FALSE(parse_whole_big(text).has_value()) << '"' << text << '"';
  }
}

TEST(TruncateToInt64, RefusesWhatDoesNotFit) {
  // Truncation goes toward zero for both signs, so -7.9 gives -7, not -8.
  EXPECT_EQ(truncate_to_int64(7.9), 7);
  EXPECT_EQ(truncate_to_int64(-7.9), -7);
  EXPECT_EQ(truncate_to_int64(0.9), 0);
  EXPECT_FALSE(truncate_to_int64(std::nan("")).has_value());
  EXPECT_FALSE(truncate_to_int64(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(truncate_to_int64(1e19).has_value());
  // 2^63 as a double lies one past int64 max and is refused, while -2^63 is exactly int64 min and
  // fits.
  EXPECT_FALSE(truncate_to_int64(9223372036854775808.0).has_value());
  EXPECT_EQ(truncate_to_int64(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}

TEST(NumberWriters, MatchPrintf) {
  struct Case {
    double value;
    const char* g10;
    const char* g;
    const char* f1;
  };
  // 0.25 gives 0.2 because the exact tie rounds to even, and 0.35 gives 0.3 because its double
  // lies just below 0.35. 12345678901 needs 11 digits, so %.10g switches to exponent form, and
  // 9999999999.5 rounds up to 1e+10.
  const Case cases[] = {
      {0.0, "0", "0", "0.0"},
      {4.0, "4", "4", "4.0"},
      {0.25, "0.25", "0.25", "0.2"},  // .1f rounds the exact binary value half to even
      {1.0 / 3.0, "0.3333333333", "0.333333", "0.3"},
      {1e-5, "1e-05", "1e-05", "0.0"},
      {1234567890.0, "1234567890", "1.23457e+09", "1234567890.0"},
      {12345678901.0, "1.23456789e+10", "1.23457e+10", "12345678901.0"},
      {9999999999.5, "1e+10", "1e+10", "9999999999.5"},
      {-0.0, "-0", "-0", "-0.0"},
      {120.0, "120", "120", "120.0"},
      {0.35, "0.35", "0.35", "0.3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_g10(c.value), c.g10) << c.value;
    EXPECT_EQ(fmt_g(c.value), c.g) << c.value;
    EXPECT_EQ(fmt_f1(c.value), c.f1) << c.value;
  }
}

}  // namespace
}  // namespace velmora
