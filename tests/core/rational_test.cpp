/*
 * Tests Rational, an exact fraction kept in lowest terms with a positive denominator. It fits in
 * two 64-bit words, yet its values may run far beyond 64 bits. Values are built from machine
 * integers, from doubles via from_double, or from GMP integers. The tests cover arithmetic,
 * comparison, rounding to whole numbers, conversion to double and limit_denominator, mostly around
 * the int64 edges, where results must cross into big values and back. Results are compared with
 * fixed texts and, for every pair of edge values, with GMP's own mpq_class arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

// Shorthand for a fraction from machine integers. Rational::of reduces the fraction, and throws
// Error for a zero denominator, as tested below.
Rational R(long long n, long long d = 1) { return Rational::of(n, d); }
// Builds a value from decimal texts, so operands beyond 64 bits can be written.
Rational big(const char* n, const char* d = "1") { return Rational(mpz_class(n), mpz_class(d)); }

// A double must never become a Rational by accident ("Rational r = 0.5;"
// once compiled to 0); integers of every width still convert.
static_assert(!std::is_convertible_v<double, Rational>);
// Floating types only build a Rational through from_double. bool is kept out as well, while signed
// and unsigned 64-bit integers convert implicitly.
static_assert(!std::is_constructible_v<Rational, double>);
static_assert(!std::is_constructible_v<Rational, float>);
static_assert(!std::is_convertible_v<bool, Rational>);
static_assert(std::is_convertible_v<int, Rational>);
static_assert(std::is_convertible_v<std::int64_t, Rational>);
static_assert(std::is_convertible_v<std::uint64_t, Rational>);

// Each extreme of int64 and uint64 must come out exact. uint64 max lies beyond the signed range,
// so this checks that such values also build without loss.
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
  // to_mpz takes unsigned 2^63, one past int64 max, without it turning negative.
  EXPECT_EQ(to_mpz(std::uint64_t{1} << 63).get_str(), "9223372036854775808");
}

TEST(Rational, KeepsLowestTermsWithPositiveDenominator) {
  // 6/-4 reduces by 2 and moves the sign onto the numerator, giving -3/2.
  EXPECT_EQ(R(6, -4).str(), "-3/2");
  // 48000/1001 times its reciprocal must reduce all the way to 1.
  EXPECT_EQ(R(48000, 1001) * R(1001, 48000), R(1));
  EXPECT_THROW(R(1, 0), Error);
  // Dividing by zero throws Error rather than giving an infinite value.
  EXPECT_THROW(R(1) / R(0), Error);
}

// from_double gives the exact binary value: 0.1 is 3602879701896397 / 2^55, not 1/10. Infinity and
// NaN have no such value and throw.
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
  // These numerators and denominators are too large to be exact as doubles, so to_double must
  // round the exact quotient once instead of dividing two rounded doubles. 2^2000 overflows to
  // infinity rather than throwing.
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
  // A double taken in exactly and converted back must return the same double.
  EXPECT_EQ(Rational::from_double(0.1).to_double(), 0.1);
}

TEST(Rational, LimitDenominator) {
  struct Case {
    Rational value;
    long max_den;
    Rational expected;
  };
  // At bound 10, pi becomes 22/7, and at 100 it becomes 311/99. A value already within the bound
  // is kept. The doubles near 0.1, 1/3 and 29.97 come back as the short fractions they
  // approximate, because those lie closest within 10^6.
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
    // The long bound is passed here as mpz_class.
    EXPECT_EQ(c.value.limit_denominator(mpz_class(c.max_den)), c.expected) << c.value.str() << " / " << c.max_den;
  }
  // A bound of zero leaves no denominator to choose from and throws Error.
  EXPECT_THROW(R(1, 3).limit_denominator(0), Error);
}

// Both bounds' forms agree with Python's fractions.Fraction.limit_denominator
// (values written down from it), across the 64-bit edges and the 2^32 bound
// where the machine-integer walk hands over to GMP.
TEST(Rational, LimitDenominatorEdges) {
  struct Case {
    Rational value;
    std::int64_t max_den;
    Rational expected;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Rational pi = Rational::from_double(3.141592653589793);  // 884279719003555/2^48
  // Bounds of 2^32 and 2^32 + 1 both give 9978066541/3176117225, whose denominator is below both,
  // so crossing that point must change nothing. (2^63 - 1)/3 is ...602.333 in decimal, and at
  // bound 2 it becomes 6148914691236517205/2 = ...602.5, 1/6 away, rather than ...602, which is
  // 1/3 away.
  const Case cases[] = {
      {pi, 1, R(3)},
      {pi, 1000, R(355, 113)},
      {pi, 1000000, R(3126535, 995207)},
      {pi, std::int64_t{1} << 32, big("9978066541", "3176117225")},
      {pi, (std::int64_t{1} << 32) + 1, big("9978066541", "3176117225")},
      {pi, std::int64_t{1} << 40, big("3262496344777", "1038484840181")},
      {Rational::from_double(0.7071067811865476), 1000000, R(665857, 941664)},
      {Rational::from_double(-0.7071067811865476), 1000000, R(-665857, 941664)},
      {Rational::from_double(23.976), 1001, R(2997, 125)},
      {R(48000, 1001), 1000, R(40999, 855)},
      {R(48000, 1001), 1001, R(48000, 1001)},
      {R(kMax, kMax - 1), 1000000, R(1)},
      {R(kMin, kMax), 1000000, R(-1)},
      {R(kMax, 3), 2, R(6148914691236517205, 2)},
      {R(1, kMax), 1000000, R(0)},
      {R(-1, kMax), 1, R(0)},
      {Rational::from_double(1e-300), 1000000, R(0)},
      {big("1180591620717411303425", "3"), 2, big("787061080478274202283", "2")},  // (2^70 + 1) / 3
      // Ties go to the convergent: 0 for 1/2, 1 for 3/4 at bound 2.
      {R(1, 2), 1, R(0)},
      {R(3, 4), 2, R(1)},
      {R(7, 2), 1, R(3)},
      // A negative value is limited as its magnitude (Python's floor-based
      // walk gives -1 and -4 for these two ties).
      {R(-1, 2), 1, R(0)},
      {R(-7, 2), 1, R(-3)},
  };
  // Each case runs once with an int64 bound and once with the same bound as mpz_class, and both
  // forms must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.limit_denominator(c.max_den), c.expected) << c.value.str() << " / " << c.max_den;
    EXPECT_EQ(c.value.limit_denominator(to_mpz(c.max_den)), c.expected) << c.value.str() << " / " << c.max_den;
  }
  // Zero and negative bounds throw in the int64 form as well.
  EXPECT_THROW(R(1, 3).limit_denominator(std::int64_t{0}), Error);
  EXPECT_THROW(R(1, 3).limit_denominator(std::int64_t{-5}), Error);
  // int64_parts gives the reduced numerator and denominator when both fit in int64, and nullopt
  // otherwise. (2^70 + 1)/3 does not reduce, because 2^70 + 1 leaves remainder 2 on division by 3,
  // so its numerator stays too large.
  EXPECT_EQ(R(-6, 4).int64_parts(), (std::pair<std::int64_t, std::int64_t>{-3, 2}));
  EXPECT_EQ(big("1180591620717411303425", "3").int64_parts(), std::nullopt);
}

TEST(Rational, RoundingToWhole) {
  struct Case {
    Rational value;
    long floor, ceil, trunc, even;
  };
  // round_half_even sends 5/2 to 2, 7/2 to 4 and -5/2 to -2. Non-halves such as 11/3 simply go to
  // the nearest whole number. trunc differs from floor only for negatives.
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
  // huge's numerator has 39 digits, so its square is far past 64 bits, and dividing back must
  // still give huge exactly.
  const Rational sum = huge * huge + R(1);
  EXPECT_GT(sum, huge);
  EXPECT_EQ((sum - R(1)) / huge, huge);
  // to_int64 refuses a whole number that does not fit and accepts both int64 extremes exactly.
  EXPECT_FALSE(to_int64(huge.floor()).has_value());
  EXPECT_EQ(to_int64(mpz_class("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(to_int64(mpz_class("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(to_int64(mpz_class("9223372036854775808")).has_value());
}

// Values at the edges of 64-bit parts; expected values worked out with
// Python's fractions module.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Powers of two used as operands in the edge tables below.
constexpr std::int64_t kTwo62 = std::int64_t{1} << 62, kTwo32 = std::int64_t{1} << 32;
// Rational(n, d) from decimal text, through GMP.
Rational text(const std::string& value) {
  // With no slash, the text is a whole number. Otherwise the parts around the first slash are the
  // numerator and denominator, both parsed by mpz_class.
  const auto slash = value.find('/');
  if (slash == std::string::npos) return Rational(mpz_class(value), mpz_class(1));
  return Rational(mpz_class(value.substr(0, slash)), mpz_class(value.substr(slash + 1)));
}

// A record holding several times stays two words per value.
static_assert(sizeof(Rational) <= 2 * sizeof(std::int64_t));

// Operands at the int64 edges whose results need more than 64 bits, and big operands whose results
// fit again. Each result is checked by ==, <=> and its num and den against the value built from
// the expected text.
TEST(Rational, ArithmeticAcrossThe64BitEdge) {
  struct Case {
    Rational a;
    char op;
    Rational b;
    const char* expected;
  };
  const Case cases[] = {
      {R(kMax), '+', R(1), "9223372036854775808"},
      {R(kMin), '-', R(1), "-9223372036854775809"},
      {R(kMax), '+', R(kMax), "18446744073709551614"},
      {R(kMax), '*', R(kMax), "85070591730234615847396907784232501249"},
      {R(kMin), '*', R(kMin), "85070591730234615865843651857942052864"},
      {R(1, kMax), '+', R(1, kMax - 1), "18446744073709551613/85070591730234615838173535747377725442"},
      {R(1, kMax - 1), '-', R(1, kMax), "1/85070591730234615838173535747377725442"},
      // Same denominator; 7 divides 2^63 - 1.
      {R(3, kMax), '+', R(4, kMax), "1/1317624576693539401"},
      {R(kMin, 3), '-', R(1, 3), "-3074457345618258603"},
      {R(kMax, 3), '+', R(kMax, 6), "9223372036854775807/2"},
      {R(std::int64_t{1} << 62, 3), '+', R(std::int64_t{1} << 62, 6), "2305843009213693952"},
      {R(1), '/', R(kMin), "-1/9223372036854775808"},
      {R(kMin, kMax), '/', R(-1), "9223372036854775808/9223372036854775807"},
      {R(kMin, kMax), '*', R(kMax, kMin), "1"},
      {R(kMax, 2), '*', R(2, 3), "9223372036854775807/3"},
      {R(kMax, 2), '/', R(kMax, 4), "2"},
      {R(1001, 48000), '+', R(1, 1001), "1050001/48048000"},
      {R(1, 6), '+', R(1, 10), "4/15"},
      {R(1, 6), '-', R(1, 6), "0"},
      {R(0), '*', R(kMax, 7), "0"},
      {R(0), '/', R(-3, 7), "0"},
      // From GMP back to 64-bit parts.
      {text("9223372036854775808"), '-', R(1), "9223372036854775807"},
      {text("-9223372036854775809"), '+', R(1), "-9223372036854775808"},
      {text("85070591730234615847396907784232501249"), '/', R(kMax), "9223372036854775807"},
      {text("1/9223372036854775808"), '*', text("9223372036854775808/3"), "1/3"},
      {text("18446744073709551615"), '-', text("18446744073709551614"), "1"},
  };
  for (const auto& c : cases) {
    Rational result;
    // The op character picks the operator, and anything other than +, - and * is taken as
    // division.
    switch (c.op) {
      case '+': result = c.a + c.b; break;
      case '-': result = c.a - c.b; break;
      case '*': result = c.a * c.b; break;
      default: result = c.a / c.b; break;
    }
    const std::string label = c.a.str() + " " + c.op + " " + c.b.str();
    EXPECT_EQ(result.str(), c.expected) << label;
    // The same value built from its text is the same value however it is held.
    EXPECT_EQ(result, text(c.expected)) << label;
    EXPECT_EQ(result <=> text(c.expected), std::strong_ordering::equal) << label;
    EXPECT_EQ(result.num(), text(c.expected).num()) << label;
    EXPECT_EQ(result.den(), text(c.expected).den()) << label;
  }
  // Negating int64 min and building kMin/-1 both need 2^63, one past int64 max, and must give it
  // exactly.
  EXPECT_EQ(-R(kMin), text("9223372036854775808"));
  EXPECT_EQ((-text("9223372036854775808")).str(), "-9223372036854775808");
  EXPECT_EQ(R(kMin, -1).str(), "9223372036854775808");
  // 5/kMin moves the sign onto the numerator and leaves 2^63 as the denominator.
  EXPECT_EQ(R(5, kMin).str(), "-5/9223372036854775808");
  // kMin/kMin reduces to 1 through the common factor 2^63.
  EXPECT_EQ(R(kMin, kMin), R(1));
  // uint64 max minus itself must equal a default-constructed Rational.
  EXPECT_EQ(Rational(std::numeric_limits<std::uint64_t>::max()) - Rational(std::numeric_limits<std::uint64_t>::max()),
            Rational());
  EXPECT_EQ(Rational::from_double(0.5), R(1, 2));
  // mpz_class parts -6 and 4 reduce to -3/2, the same value as R(3, -2).
  EXPECT_EQ(Rational(mpz_class(-6), mpz_class(4)), R(3, -2));
}

// Division on 64-bit parts: lengths over edit rates, signs on either side,
// and the lowest int64 on both sides (whose common factor is 2^63).
// Expected values from Python's fractions.Fraction.
TEST(Rational, DivisionTable) {
  struct Case {
    Rational a, b;
    const char* expected;
  };
  // 1502 / (30000/1001) is 1502 * 1001 / 30000 = 1503502/30000, which reduces by 2 to
  // 751751/15000. The sign lands on the numerator whichever operand carries it.
  const Case cases[] = {
      {R(96000), R(48000), "2"},
      {R(1502), R(30000, 1001), "751751/15000"},
      {R(-1502), R(30000, 1001), "-751751/15000"},
      {R(1502), R(-30000, 1001), "-751751/15000"},
      {R(7, 3), R(24000, 1001), "7007/72000"},
      {R(1001, 30000), R(1001, 60000), "2"},
      {R(kMin), R(kMin), "1"},
      {R(kMin), R(kMin, kMax), "9223372036854775807"},
      {R(kMin, 3), R(kMin, 5), "5/3"},
      {R(kMax), R(-1), "-9223372036854775807"},
      {R(kMin), R(2), "-4611686018427387904"},
      {R(kMax, 2), R(3, kMax), "85070591730234615847396907784232501249/6"},
      {R(5), R(kMin), "-5/9223372036854775808"},
  };
  for (const Case& c : cases) {
    const Rational q = c.a / c.b;
    EXPECT_EQ(q.str(), c.expected) << c.a.str() << " / " << c.b.str();
    EXPECT_EQ(q, text(c.expected)) << c.a.str() << " / " << c.b.str();
  }
}

// Every pair of edge values through each operation, against GMP's own
// rational arithmetic.
TEST(Rational, AgreesWithGmpOnEveryPairOfEdgeValues) {
  // 22 values, giving 484 ordered pairs. They include both int64 extremes and their neighbours,
  // fractions with extreme denominators, and 2^32 ± 1.
  const std::pair<std::int64_t, std::int64_t> parts[] = {
      {0, 1},           {1, 1},           {-1, 1},        {2, 3},          {-3, 2},         {kMax, 1},
      {kMin, 1},        {kMax - 1, 1},    {kMin + 1, 1},  {1, kMax},       {-1, kMax},      {kMax, kMax - 1},
      {kMin, kMax},     {kMin + 1, kMax}, {kTwo62, 3}, {-kTwo62, 5}, {kTwo32 + 1, kTwo32 - 1},
      {48000, 1001},    {1001, 48000},    {kMax, 2},      {kMin, 3},       {3, kMax - 2},
  };
  // mpq_class does not reduce on construction, so canonicalize brings the reference value to
  // lowest terms before any comparison.
  const auto gmp_value = [](std::int64_t n, std::int64_t d) {
    mpq_class q(to_mpz(n), to_mpz(d));
    q.canonicalize();
    return q;
  };
  for (const auto& [an, ad] : parts) {
    for (const auto& [bn, bd] : parts) {
      const Rational a = R(an, ad), b = R(bn, bd);
      const mpq_class x = gmp_value(an, ad), y = gmp_value(bn, bd);
      const std::string label = a.str() + " and " + b.str();
      EXPECT_EQ((a + b).gmp(), mpq_class(x + y)) << label;
      EXPECT_EQ((a - b).gmp(), mpq_class(x - y)) << label;
      EXPECT_EQ((a * b).gmp(), mpq_class(x * y)) << label;
      // Division is skipped only when b is zero, which happens only for the {0, 1} entry.
      if (y != 0) {
        EXPECT_EQ((a / b).gmp(), mpq_class(x / y)) << label;
      }
      // The sign of <=> and the result of == must match GMP's cmp and equality for every pair.
      EXPECT_EQ((a <=> b) < 0, cmp(x, y) < 0) << label;
      EXPECT_EQ((a <=> b) > 0, cmp(x, y) > 0) << label;
      EXPECT_EQ(a == b, x == y) << label;
      // Built from its GMP value, a result is the same value in the same form.
      const Rational sum = a + b;
      EXPECT_EQ(sum, Rational(mpz_class(sum.gmp().get_num()), mpz_class(sum.gmp().get_den()))) << label;
    }
  }
}

TEST(Rational, ComparesAcrossTheEdge) {
  struct Case {
    Rational a, b;
    int expected;  // sign of a - b
  };
  const Case cases[] = {
      {text("9223372036854775808"), R(kMax), 1},
      {text("-9223372036854775809"), R(kMin), -1},
      {text("1/9223372036854775808"), R(1, kMax), -1},
      {text("-1/9223372036854775808"), R(0), -1},
      {R(kMax, kMax - 1), R(kMax - 1, kMax - 2), -1},
      {R(kMin, kMax), R(-1), -1},
      {R(kMax, 3), R(kMax - 1, 3), 1},
      {text("9223372036854775808/2"), R(std::int64_t{1} << 62), 0},
      {text("18446744073709551615/18446744073709551615"), R(1), 0},
      {text("170141183460469231731687303715884105727/2"), text("170141183460469231731687303715884105727/3"), 1},
  };
  for (const auto& c : cases) {
    const auto label = c.a.str() + " vs " + c.b.str();
    // The sign is taken from <=> in both orders, and the sign of the difference must agree.
    // kMax/(kMax-1) lies closer to 1 than (kMax-1)/(kMax-2), so it compares smaller.
    const int got = (c.a <=> c.b) < 0 ? -1 : (c.a <=> c.b) > 0 ? 1 : 0;
    const int reversed = (c.b <=> c.a) < 0 ? -1 : (c.b <=> c.a) > 0 ? 1 : 0;
    EXPECT_EQ(got, c.expected) << label;
    EXPECT_EQ(reversed, -c.expected) << label;
    EXPECT_EQ(c.a == c.b, c.expected == 0) << label;
    EXPECT_EQ((c.a - c.b).sign(), c.expected) << label;
  }
}

TEST(Rational, RoundingAndDoublesAtTheEdge) {
  struct Case {
    Rational value;
    const char *floor, *ceil, *trunc, *even;
    double nearest;
  };
  // floor, ceil, trunc and round_half_even return mpz_class, so whole results past int64 print in
  // full. (2^64 + 1)/2 is 2^63 + 0.5, and the tie goes to even 2^63. kMax/2 ends in .5 and goes to
  // the even ...904.
  const Case cases[] = {
      {R(kMin), "-9223372036854775808", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808",
       -9223372036854775808.0},
      {R(kMin, 3), "-3074457345618258603", "-3074457345618258602", "-3074457345618258602", "-3074457345618258603",
       -3.0744573456182584e+18},
      {R(kMax, 2), "4611686018427387903", "4611686018427387904", "4611686018427387903", "4611686018427387904",
       4.611686018427388e+18},
      {R(-kMax, 2), "-4611686018427387904", "-4611686018427387903", "-4611686018427387903", "-4611686018427387904",
       -4.611686018427388e+18},
      {text("18446744073709551617/2"), "9223372036854775808", "9223372036854775809", "9223372036854775808",
       "9223372036854775808", 9223372036854775808.0},
      {R(1, kMax), "0", "1", "0", "0", 1.0842021724855044e-19},
      {R(kMax, 3), "3074457345618258602", "3074457345618258603", "3074457345618258602", "3074457345618258602",
       3.0744573456182584e+18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.floor().get_str(), c.floor) << c.value.str();
    EXPECT_EQ(c.value.ceil().get_str(), c.ceil) << c.value.str();
    EXPECT_EQ(c.value.trunc().get_str(), c.trunc) << c.value.str();
    EXPECT_EQ(c.value.round_half_even().get_str(), c.even) << c.value.str();
    // 1/kMax lies just above 2^-63 and rounds to that double.
    EXPECT_EQ(c.value.to_double(), c.nearest) << c.value.str();
  }
}

// Changing a after copying must leave b as it was, so large copies cannot share their value.
TEST(Rational, CopiesOfLargeValuesAreIndependent) {
  Rational a = text("123456789012345678901234567891/7");
  Rational b = a;
  a += R(1);
  EXPECT_EQ(b.str(), "123456789012345678901234567891/7");
  EXPECT_EQ(a.str(), "123456789012345678901234567898/7");
  b = a;
  const Rational& same = b;
  b = same;  // self-assignment keeps the value
  EXPECT_EQ(b, a);
  Rational moved = std::move(a);
  EXPECT_EQ(moved.str(), "123456789012345678901234567898/7");
  a = R(3, 4);  // a moved-from value can be assigned again
  EXPECT_EQ(a.str(), "3/4");
  // 100 copies in a vector, followed by a push that may move them, must each keep their value.
  std::vector<Rational> values(100, moved);
  values.push_back(R(1, 3));
  EXPECT_EQ(values[99], moved);
  EXPECT_EQ(values.back(), R(1, 3));
}

}  // namespace
}  // namespace velmora
