#include <mpfr.h>

#include <limits>
#include <string>
#include <utility>

#include "velmora/core/core.hpp"

namespace velmora {

using rational_detail::UWide;
using rational_detail::Wide;

namespace {

constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
UWide magnitude(Wide v) { return v < 0 ? UWide{0} - static_cast<UWide>(v) : static_cast<UWide>(v); }

// Binary gcd; gcd(0, b) is b.
std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  do {
    b >>= __builtin_ctzll(b);
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

mpz_class mpz_from_wide(Wide v) {
  const UWide m = magnitude(v);
  const std::uint64_t words[2] = {static_cast<std::uint64_t>(m), static_cast<std::uint64_t>(m >> 64)};
  mpz_class out;
  mpz_import(out.get_mpz_t(), 2, -1, sizeof(std::uint64_t), 0, 0, words);  // least significant word first
  if (v < 0) out = -out;
  return out;
}

// The continued-fraction expansion of n/d (both >= 0) walked until the next
// convergent's denominator would pass `bound`: the last two convergents
// p0/q0 and p1/q1, and the largest k for which the semiconvergent
// (p0 + k p1)/(q0 + k q1) stays within the bound. For GMP integers and for
// 128-bit ones.
template <class Int>
struct Convergents {
  Int p0, q0, p1, q1, k;
};

template <class Int>
Convergents<Int> continued_fraction_walk(Int n, Int d, const Int& bound) {
  Int p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  for (;;) {
    const Int a = n / d;  // non-negative: truncation is the floor
    const Int q2 = q0 + a * q1;
    if (q2 > bound) break;
    const Int p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const Int next_d = n - a * d;
    n = d;
    d = next_d;
  }
  const Int k = (bound - q0) / q1;
  return {p0, q0, p1, q1, k};
}

// GMP's own integer conversions take a long, which Windows keeps at 32 bits;
// where a long holds an int64 they serve directly.
void set_int64(mpz_ptr out, std::int64_t value) {
  if constexpr (sizeof(long) == sizeof(std::int64_t)) {
    mpz_set_si(out, static_cast<long>(value));
  } else {
    mpz_set(out, mpz_from_int64(value).get_mpz_t());
  }
}

}  // namespace

void Rational::set_big(mpq_class q) {
  release();
  const std::optional<std::int64_t> num = to_int64(q.get_num());
  const std::optional<std::int64_t> den = num ? to_int64(q.get_den()) : std::nullopt;
  if (num && den) {
    num_ = *num;
    den_ = *den;
    return;
  }
  auto* held = new mpq_class(std::move(q));
  big_ = held;
  den_ = 0;
}

Rational Rational::from_gmp(mpq_class q) {
  Rational r;
  r.set_big(std::move(q));
  return r;
}

Rational Rational::from_wide(Wide num, Wide den) {
  Rational r;
  if (num >= kLowest && num <= kHighest && den <= kHighest) {
    r.num_ = static_cast<std::int64_t>(num);
    r.den_ = static_cast<std::int64_t>(den);
  } else {
    r.set_big(mpq_class(mpz_from_wide(num), mpz_from_wide(den)));
  }
  return r;
}

Rational::Rational(const mpz_class& num, const mpz_class& den) : num_(0), den_(1) {
  if (den == 0) throw Error("Division by zero in an exact time value.");
  mpq_class q(num, den);
  q.canonicalize();
  set_big(std::move(q));
}

Rational Rational::of(std::int64_t num, std::int64_t den) {
  if (den == 0) throw Error("Division by zero in an exact time value.");
  Wide n = num, d = den;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const std::uint64_t g = gcd(static_cast<std::uint64_t>(magnitude(n)), static_cast<std::uint64_t>(d));
  return from_wide(n / static_cast<Wide>(g), d / static_cast<Wide>(g));
}

Rational Rational::from_double(double value) {
  if (value != value || value - value != 0.0) {
    throw Error("A time value is not a finite number.");
  }
  mpq_class q;
  mpq_set_d(q.get_mpq_t(), value);  // exact for every finite double
  return from_gmp(std::move(q));
}

mpq_class Rational::gmp() const {
  if (!small()) return *big_;
  mpq_class q;
  set_int64(q.get_num_mpz_t(), num_);
  set_int64(q.get_den_mpz_t(), den_);
  return q;
}

mpz_class Rational::num() const { return small() ? mpz_from_int64(num_) : mpz_class(big_->get_num()); }
mpz_class Rational::den() const { return small() ? mpz_from_int64(den_) : mpz_class(big_->get_den()); }

// Knuth's addition (TAOCP 4.5.1): dividing by the denominators' gcd first
// keeps the intermediates within the products of two 64-bit parts, and the
// result comes out in lowest terms.
Rational Rational::sum(const Rational& a, const Rational& b, bool subtract) {
  if (!a.small() || !b.small()) return from_gmp(subtract ? mpq_class(a.gmp() - b.gmp()) : mpq_class(a.gmp() + b.gmp()));
  const Wide c = subtract ? -static_cast<Wide>(b.num_) : static_cast<Wide>(b.num_);
  if (a.den_ == b.den_) {
    const Wide n = a.num_ + c;
    const auto d = static_cast<std::uint64_t>(a.den_);
    const std::uint64_t g = gcd(static_cast<std::uint64_t>(magnitude(n) % d), d);
    return from_wide(n / static_cast<Wide>(g), static_cast<Wide>(d / g));
  }
  const std::uint64_t g = gcd(static_cast<std::uint64_t>(a.den_), static_cast<std::uint64_t>(b.den_));
  const auto ga = static_cast<std::int64_t>(g);
  const Wide t = static_cast<Wide>(a.num_) * (b.den_ / ga) + c * (a.den_ / ga);
  if (t == 0) return Rational();
  if (g == 1) return from_wide(t, static_cast<Wide>(a.den_) * b.den_);
  const auto g2 = static_cast<std::int64_t>(gcd(static_cast<std::uint64_t>(magnitude(t) % g), g));
  return from_wide(t / g2, static_cast<Wide>(a.den_ / ga) * (b.den_ / g2));
}

Rational operator*(const Rational& a, const Rational& b) {
  if (!a.small() || !b.small()) return Rational::from_gmp(mpq_class(a.gmp() * b.gmp()));
  if (a.num_ == 0 || b.num_ == 0) return Rational();
  // Cross-cancel first: the result is then in lowest terms.
  const auto g1 = static_cast<Wide>(gcd(magnitude(a.num_), static_cast<std::uint64_t>(b.den_)));
  const auto g2 = static_cast<Wide>(gcd(magnitude(b.num_), static_cast<std::uint64_t>(a.den_)));
  return Rational::from_wide((a.num_ / g1) * (b.num_ / g2), (a.den_ / g2) * (b.den_ / g1));
}

Rational operator/(const Rational& a, const Rational& b) {
  if (b.sign() == 0) throw Error("Division by zero in an exact time value.");
  if (!a.small() || !b.small()) return Rational::from_gmp(mpq_class(a.gmp() / b.gmp()));
  if (a.num_ == 0) return Rational();
  const std::uint64_t g1 = gcd(magnitude(a.num_), magnitude(b.num_));
  const std::uint64_t g2 = gcd(static_cast<std::uint64_t>(a.den_), static_cast<std::uint64_t>(b.den_));
  Wide n = 0, d = 0;
  if (g1 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // The cancelled parts in 64 bits: a clip's length over its edit rate is
    // the common case, and 128-bit quotients cost several times as much.
    const auto c1 = static_cast<std::int64_t>(g1), c2 = static_cast<std::int64_t>(g2);
    n = static_cast<Wide>(a.num_ / c1) * (b.den_ / c2);
    d = static_cast<Wide>(a.den_ / c2) * (b.num_ / c1);
  } else {
    // Both numerators are the lowest int64.
    n = (a.num_ / static_cast<Wide>(g1)) * (b.den_ / static_cast<Wide>(g2));
    d = (a.den_ / static_cast<Wide>(g2)) * (b.num_ / static_cast<Wide>(g1));
  }
  if (d < 0) {
    n = -n;
    d = -d;
  }
  return Rational::from_wide(n, d);
}

Rational Rational::operator-() const {
  if (!small()) return from_gmp(mpq_class(-*big_));
  return from_wide(-static_cast<Wide>(num_), den_);
}

int Rational::compare_slow(const Rational& a, const Rational& b) { return cmp(a.gmp(), b.gmp()); }

double Rational::to_double() const {
  // Both parts exact as doubles: one division, rounded once.
  constexpr std::uint64_t exact = std::uint64_t{1} << 53;
  if (small() && magnitude(num_) <= exact && static_cast<std::uint64_t>(den_) <= exact) {
    return static_cast<double>(num_) / static_cast<double>(den_);
  }
  // Round once, in the double's own exponent range, so that results in the
  // subnormal range are not rounded twice.
  const mpq_class q = gmp();
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  int t = mpfr_set_q(x, q.get_mpq_t(), MPFR_RNDN);
  t = mpfr_check_range(x, t, MPFR_RNDN);
  mpfr_subnormalize(x, t, MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

mpz_class Rational::floor() const {
  if (small()) {
    // den_ > 0, so neither quotient overflows.
    std::int64_t q = num_ / den_;
    if (num_ % den_ != 0 && num_ < 0) --q;
    return mpz_from_int64(q);
  }
  mpz_class r;
  mpz_fdiv_q(r.get_mpz_t(), big_->get_num_mpz_t(), big_->get_den_mpz_t());
  return r;
}

mpz_class Rational::ceil() const {
  if (small()) {
    std::int64_t q = num_ / den_;
    if (num_ % den_ != 0 && num_ > 0) ++q;
    return mpz_from_int64(q);
  }
  mpz_class r;
  mpz_cdiv_q(r.get_mpz_t(), big_->get_num_mpz_t(), big_->get_den_mpz_t());
  return r;
}

mpz_class Rational::trunc() const {
  if (small()) return mpz_from_int64(num_ / den_);
  mpz_class r;
  mpz_tdiv_q(r.get_mpz_t(), big_->get_num_mpz_t(), big_->get_den_mpz_t());
  return r;
}

mpz_class Rational::round_half_even() const {
  const mpz_class f = floor();
  int c = 0;  // the fraction (in [0, 1)) against one half
  if (small()) {
    // A small value's floor is small too.
    const Wide twice_rest = 2 * (static_cast<Wide>(num_) - static_cast<Wide>(*to_int64(f)) * den_);
    c = (twice_rest > den_) - (twice_rest < den_);
  } else {
    c = cmp(mpq_class(*big_ - mpq_class(f)), mpq_class(1, 2));
  }
  if (c < 0) return f;
  if (c > 0) return f + 1;
  return mpz_even_p(f.get_mpz_t()) ? f : mpz_class(f + 1);
}

Rational Rational::limit_denominator(const mpz_class& max_den) const {
  if (max_den < 1) throw Error("The largest denominator must be at least 1.");
  if (small() ? max_den >= mpz_from_int64(den_) : big_->get_den() <= max_den) return *this;
  // Walk the continued fraction of |value| until the next convergent's
  // denominator would pass the bound, then pick between the last convergent
  // and the best semiconvergent below the bound.
  const mpq_class q = gmp();
  const bool negative = q < 0;
  const mpq_class target = negative ? mpq_class(-q) : q;
  const auto [p0, q0, p1, q1, k] = continued_fraction_walk(target.get_num(), target.get_den(), max_den);
  const mpq_class semi(p0 + k * p1, q0 + k * q1);
  const mpq_class conv(p1, q1);
  mpq_class best = abs(mpq_class(conv - target)) <= abs(mpq_class(semi - target)) ? conv : semi;
  best.canonicalize();
  return from_gmp(negative ? mpq_class(-best) : best);
}

Rational Rational::limit_denominator(std::int64_t max_den) const {
  if (max_den < 1) throw Error("The largest denominator must be at least 1.");
  if (!small() || max_den > (std::int64_t{1} << 32)) return limit_denominator(mpz_from_int64(max_den));
  if (den_ <= max_den) return *this;
  // The same walk in 128-bit integers. Every convergent and the chosen
  // semiconvergent p/q have q <= max_den <= 2^32 and p < |value| * q + 1
  // < 2^96, and each misses the value by less than 1/q, so |p*d - n*q| is
  // below d: its wrapped 128-bit product difference is exact.
  const std::uint64_t target_n = magnitude(num_), target_d = static_cast<std::uint64_t>(den_);
  const auto [p0, q0, p1, q1, k] =
      continued_fraction_walk(UWide{target_n}, UWide{target_d}, UWide{static_cast<std::uint64_t>(max_den)});
  const UWide semi_p = p0 + k * p1, semi_q = q0 + k * q1;
  // |p/q - n/d| = |p*d - n*q| / (q*d): compare the distances crosswise.
  const auto miss = [&](UWide p, UWide q) { return magnitude(static_cast<Wide>(p * target_d - UWide{target_n} * q)); };
  const bool convergent = miss(p1, q1) * semi_q <= miss(semi_p, semi_q) * q1;
  const UWide p = convergent ? p1 : semi_p, q = convergent ? q1 : semi_q;
  return from_wide(num_ < 0 ? -static_cast<Wide>(p) : static_cast<Wide>(p), static_cast<Wide>(q));
}

std::string Rational::str() const {
  if (small()) return den_ == 1 ? std::to_string(num_) : std::to_string(num_) + "/" + std::to_string(den_);
  if (is_integer()) return big_->get_num().get_str();
  return big_->get_num().get_str() + "/" + big_->get_den().get_str();
}

mpz_class mpz_from_uint64(std::uint64_t value) {
  mpz_class out;
  // One 64-bit word in native order: exact whatever the width of long.
  mpz_import(out.get_mpz_t(), 1, 1, sizeof value, 0, 0, &value);
  return out;
}

mpz_class mpz_from_int64(std::int64_t value) {
  // The magnitude of INT64_MIN does not fit int64, but does fit uint64.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  mpz_class out = mpz_from_uint64(magnitude);
  if (value < 0) out = -out;
  return out;
}

std::optional<std::int64_t> to_int64(const mpz_class& value) {
  if constexpr (sizeof(long) == sizeof(std::int64_t)) {
    if (!mpz_fits_slong_p(value.get_mpz_t())) return std::nullopt;
    return static_cast<std::int64_t>(mpz_get_si(value.get_mpz_t()));
  } else {
    // A long is 32 bits (Windows): the magnitude as one 64-bit word.
    if (mpz_sizeinbase(value.get_mpz_t(), 2) > 64) return std::nullopt;
    std::uint64_t magnitude = 0;
    mpz_export(&magnitude, nullptr, 1, sizeof magnitude, 0, 0, value.get_mpz_t());
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (sgn(value) >= 0) {
      if (magnitude > limit) return std::nullopt;
      return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > limit + 1) return std::nullopt;
    return static_cast<std::int64_t>(std::uint64_t{0} - magnitude);  // modular, exact for INT64_MIN
  }
}

}  // namespace velmora
