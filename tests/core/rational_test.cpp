#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }
Rational big(const char* n, const char* d = "1") { return Rational(mpz_class(n), mpz_class(d)); }

// A double must never become a Rational by accident ("Rational r = 0.5;"
// once compiled to 0); integers of every width still convert.
static_assert(!std::is_convertible_v<double, Rational>);
static_assert(!std::is_constructible_v<Rational, double>);
static_assert(!std::is_constructible_v<Rational, float>);
static_assert(!std::is_convertible_v<bool, Rational>);
static_assert(std::is_convertible_v<int, Rational>);
static_assert(std::is_convertible_v<std::int64_t, Rational>);
static_assert(std::is_convertible_v<std::uint64_t, Rational>);

TEST(Rational, BuildsExactlyFromEvery64BitInteger) {
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t highest_unsigned = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Rational(lowest).str(), "-9223372036854775808");
  EXPECT_EQ(Rational(highest).str(), "9223372036854775807");
  EXPECT_EQ(Rational(highest_unsigned).str(), "18446744073709551615");
  EXPECT_EQ(Rational(-1).str(), "-1");
  EXPECT_EQ(Rational(0).str(), "0");
  EXPECT_EQ(Rational::of(lowest, highest).str(), "-9223372036854775808/9223372036854775807");
  EXPECT_EQ(to_mpz(std::uint64_t{1} << 63).get_str(), "9223372036854775808");
}

TEST(Rational, KeepsLowestTermsWithPositiveDenominator) {
  EXPECT_EQ(R(6, -4).str(), "-3/2");
  EXPECT_EQ(R(48000, 1001) * R(1001, 48000), R(1));
  EXPECT_THROW(R(1, 0), Error);
  EXPECT_THROW(R(1) / R(0), Error);
}

TEST(Rational, FromDoubleIsExact) {
  EXPECT_EQ(Rational::from_double(0.1), big("3602879701896397", "36028797018963968"));
  EXPECT_EQ(Rational::from_double(-2.5), R(-5, 2));
  EXPECT_EQ(Rational::from_double(0.0), R(0));
  EXPECT_THROW(Rational::from_double(std::numeric_limits<double>::infinity()), Error);
  EXPECT_THROW(Rational::from_double(std::nan("")), Error);
}

TEST(Rational, ToDoubleRoundsCorrectly) {
  struct Case {
    Rational value;
    double expected;
  };
  const Case cases[] = {
      {R(1, 3), 1.0 / 3.0},
      {R(-2, 3), -2.0 / 3.0},
      {R(1001, 30000), 1001.0 / 30000.0},
      // Halfway between 1 and the next double: ties go to even (1.0).
      {big("9007199254740993", "9007199254740992"), 1.0},
      // Just above halfway rounds up.
      {big("18014398509481987", "18014398509481984"), 1.0 + std::ldexp(1.0, -52)},
      // Subnormal: 3 * 2^-1076 is 0.75 of the smallest subnormal; rounds to it.
      {Rational(mpz_class(3), mpz_class(1) << 1076), std::numeric_limits<double>::denorm_min()},
      {Rational(mpz_class(1) << 2000, mpz_class(1)), std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_double(), c.expected) << c.value.str();
  EXPECT_EQ(Rational::from_double(0.1).to_double(), 0.1);
}

TEST(Rational, LimitDenominator) {
  struct Case {
    Rational value;
    long max_den;
    Rational expected;
  };
  const Case cases[] = {
      {Rational::from_double(3.141592653589793), 10, R(22, 7)},
      {Rational::from_double(3.141592653589793), 100, R(311, 99)},
      {R(4321, 8765), 10000, R(4321, 8765)},  // already within the bound
      {Rational::from_double(0.1), 1000000, R(1, 10)},
      {Rational::from_double(1.0 / 3.0), 1000000, R(1, 3)},
      {Rational::from_double(29.97), 1000000, R(2997, 100)},
      {Rational::from_double(23.976023976023978), 1000000, R(24000, 1001)},
      {R(-1, 3), 2, R(-1, 2)},
      {R(3, 4), 1, R(1)},
      // 5/8 at bound 3: the convergent 2/3 (1/24 away) beats 1/2 (1/8 away).
      {R(5, 8), 3, R(2, 3)},
      // 3/4 at bound 3: the semiconvergent 2/3 (1/12 away) beats the
      // convergent 1/1 (1/4 away).
      {R(3, 4), 3, R(2, 3)},
      {R(3, 8), 2, R(1, 2)},
      {R(5, 12), 5, R(2, 5)},
      // 7/12 at bound 3 lies 1/12 from both 1/2 and 2/3: the convergent 1/2
      // wins the tie.
      {R(7, 12), 3, R(1, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.limit_denominator(mpz_class(c.max_den)), c.expected) << c.value.str() << " / " << c.max_den;
  }
  EXPECT_THROW(R(1, 3).limit_denominator(0), Error);
}

TEST(Rational, RoundingToWhole) {
  struct Case {
    Rational value;
    long floor, ceil, trunc, even;
  };
  const Case cases[] = {
      {R(5, 2), 2, 3, 2, 2},     {R(7, 2), 3, 4, 3, 4},      {R(-5, 2), -3, -2, -2, -2},
      {R(-7, 2), -4, -3, -3, -4}, {R(10, 3), 3, 4, 3, 3},    {R(11, 3), 3, 4, 3, 4},
      {R(-11, 3), -4, -3, -3, -4}, {R(4), 4, 4, 4, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.floor(), c.floor) << c.value.str();
    EXPECT_EQ(c.value.ceil(), c.ceil) << c.value.str();
    EXPECT_EQ(c.value.trunc(), c.trunc) << c.value.str();
    EXPECT_EQ(c.value.round_half_even(), c.even) << c.value.str();
  }
}

TEST(Rational, HugeValuesDoNotOverflow) {
  const Rational huge = big("123456789012345678901234567890123456789", "7");
  const Rational sum = huge * huge + R(1);
  EXPECT_GT(sum, huge);
  EXPECT_EQ((sum - R(1)) / huge, huge);
  EXPECT_FALSE(to_int64(huge.floor()).has_value());
  EXPECT_EQ(to_int64(mpz_class("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(to_int64(mpz_class("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(to_int64(mpz_class("9223372036854775808")).has_value());
}

}  // namespace
}  // namespace velmora
