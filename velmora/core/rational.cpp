#include <mpfr.h>

#include <limits>

#include "velmora/core/core.hpp"

namespace velmora {

Rational::Rational(const mpz_class& num, const mpz_class& den) : q_(num, den) {
  if (den == 0) throw Error("Division by zero in an exact time value.");
  q_.canonicalize();
}

Rational Rational::from_double(double value) {
  if (value != value || value - value != 0.0) {
    throw Error("A time value is not a finite number.");
  }
  mpq_class q;
  mpq_set_d(q.get_mpq_t(), value);  // exact for every finite double
  return Rational(q);
}

Rational operator/(const Rational& a, const Rational& b) {
  if (b.q_ == 0) throw Error("Division by zero in an exact time value.");
  return Rational(mpq_class(a.q_ / b.q_));
}

double Rational::to_double() const {
  // Round once, in the double's own exponent range, so that results in the
  // subnormal range are not rounded twice.
  const mpfr_exp_t emin = mpfr_get_emin();
  const mpfr_exp_t emax = mpfr_get_emax();
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x;
  mpfr_init2(x, 53);
  int t = mpfr_set_q(x, q_.get_mpq_t(), MPFR_RNDN);
  t = mpfr_check_range(x, t, MPFR_RNDN);
  mpfr_subnormalize(x, t, MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return d;
}

mpz_class Rational::floor() const {
  mpz_class r;
  mpz_fdiv_q(r.get_mpz_t(), q_.get_num_mpz_t(), q_.get_den_mpz_t());
  return r;
}

mpz_class Rational::ceil() const {
  mpz_class r;
  mpz_cdiv_q(r.get_mpz_t(), q_.get_num_mpz_t(), q_.get_den_mpz_t());
  return r;
}

mpz_class Rational::trunc() const {
  mpz_class r;
  mpz_tdiv_q(r.get_mpz_t(), q_.get_num_mpz_t(), q_.get_den_mpz_t());
  return r;
}

mpz_class Rational::round_half_even() const {
  const mpz_class f = floor();
  const mpq_class frac = q_ - mpq_class(f);  // in [0, 1)
  const int c = cmp(frac, mpq_class(1, 2));
  if (c < 0) return f;
  if (c > 0) return f + 1;
  return mpz_even_p(f.get_mpz_t()) ? f : mpz_class(f + 1);
}

Rational Rational::limit_denominator(const mpz_class& max_den) const {
  if (max_den < 1) throw Error("The largest denominator must be at least 1.");
  if (q_.get_den() <= max_den) return *this;
  // Walk the continued fraction of |value| until the next convergent's
  // denominator would pass the bound, then pick between the last convergent
  // and the best semiconvergent below the bound.
  const bool negative = q_ < 0;
  const mpq_class target = negative ? mpq_class(-q_) : q_;
  mpz_class p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  mpz_class n = target.get_num(), d = target.get_den();
  for (;;) {
    mpz_class a;
    mpz_fdiv_q(a.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    const mpz_class q2 = q0 + a * q1;
    if (q2 > max_den) break;
    const mpz_class p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const mpz_class next_d = n - a * d;
    n = d;
    d = next_d;
  }
  mpz_class k;
  mpz_fdiv_q(k.get_mpz_t(), mpz_class(max_den - q0).get_mpz_t(), q1.get_mpz_t());
  const mpq_class semi(p0 + k * p1, q0 + k * q1);
  const mpq_class conv(p1, q1);
  mpq_class best = abs(mpq_class(conv - target)) <= abs(mpq_class(semi - target)) ? conv : semi;
  best.canonicalize();
  return Rational(negative ? mpq_class(-best) : best);
}

std::string Rational::str() const {
  if (is_integer()) return q_.get_num().get_str();
  return q_.get_num().get_str() + "/" + q_.get_den().get_str();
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
  static_assert(sizeof(long) == sizeof(std::int64_t), "GMP's long must hold int64");
  if (!mpz_fits_slong_p(value.get_mpz_t())) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(value.get_mpz_t()));
}

}  // namespace velmora
