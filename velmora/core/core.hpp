// Foundations shared by every Velmora library: typed errors, the line sink
// that all user-visible output goes through, exact rational time, number text
// (reading and writing, locale-free) and free names for files and folders.
#pragma once

#include <gmpxx.h>

#include <compare>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "velmora/core/version.hpp"

namespace velmora {

// The product as it names itself in the files it writes; its version is
// VELMORA_VERSION.
inline constexpr const char* VELMORA_COMPANY = "Korvanti";
inline constexpr const char* VELMORA_PRODUCT = "Velmora";

// ---------------------------------------------------------------------------
// Errors. Each carries the sentence the user reads (what()).

// Base of every error that Velmora raises on purpose.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Damaged or unsupported input: the front ends print the sentence alone.
class FatalInputError : public Error {
 public:
  using Error::Error;
};

// A conversion ended because the user cancelled it.
class ConversionCancelled : public Error {
 public:
  ConversionCancelled() : Error("Conversion cancelled.") {}
  using Error::Error;
};

// ---------------------------------------------------------------------------
// Line sink. Every library prints complete lines through emit(); by default
// they go to standard output, and a conversion can collect them instead.

using LineSink = std::function<void(std::string_view line)>;

// Prints one line (without its line feed) through the current sink.
void emit(std::string_view line);

// Sends every emitted line to `sink` while this object lives, then restores
// the previous sink. The sink is process-wide: lines emitted from any thread
// reach it, one complete line at a time.
class SinkRedirect {
 public:
  explicit SinkRedirect(LineSink sink);
  ~SinkRedirect();
  SinkRedirect(const SinkRedirect&) = delete;
  SinkRedirect& operator=(const SinkRedirect&) = delete;

 private:
  LineSink previous_;
};

// ---------------------------------------------------------------------------
// Exact rationals of any size, always in lowest terms with a positive
// denominator.

// A GMP integer holding exactly the given 64-bit value, also where the
// platform's long is narrower than 64 bits.
mpz_class mpz_from_int64(std::int64_t value);
mpz_class mpz_from_uint64(std::uint64_t value);
template <typename Int>
  requires std::integral<Int> && (!std::same_as<Int, bool>)
mpz_class to_mpz(Int value) {
  if constexpr (std::is_signed_v<Int>) {
    return mpz_from_int64(static_cast<std::int64_t>(value));
  } else {
    return mpz_from_uint64(static_cast<std::uint64_t>(value));
  }
}

class Rational {
 public:
  Rational() = default;
  // Integers only: a double would silently truncate (use from_double). The
  // conversion stays implicit so that "r + 1" and "r < 0" read naturally.
  template <typename Int>
    requires std::integral<Int> && (!std::same_as<Int, bool>)
  Rational(Int value)  // NOLINT(google-explicit-constructor): integers are exact
      : q_(to_mpz(value)) {}
  Rational(const mpz_class& num, const mpz_class& den);  // throws Error on den 0
  static Rational of(std::int64_t num, std::int64_t den) { return Rational(to_mpz(num), to_mpz(den)); }

  // Exact value of a finite double (0.1 is 3602879701896397/36028797018963968);
  // throws Error for inf or nan.
  static Rational from_double(double value);

  mpz_class num() const { return q_.get_num(); }
  mpz_class den() const { return q_.get_den(); }

  // The double nearest to the exact value (ties to even), also in the
  // subnormal range; values beyond the double range give +-inf.
  double to_double() const;

  // The closest fraction whose denominator is at most max_den (the value
  // itself when it already is); of two equally close candidates the
  // convergent of the continued-fraction expansion. max_den must be >= 1.
  Rational limit_denominator(const mpz_class& max_den) const;

  mpz_class floor() const;
  mpz_class ceil() const;
  mpz_class trunc() const;
  mpz_class round_half_even() const;

  int sign() const { return sgn(q_); }
  bool is_integer() const { return q_.get_den() == 1; }
  // "n" or "n/d".
  std::string str() const;

  friend Rational operator+(const Rational& a, const Rational& b) { return Rational(mpq_class(a.q_ + b.q_)); }
  friend Rational operator-(const Rational& a, const Rational& b) { return Rational(mpq_class(a.q_ - b.q_)); }
  friend Rational operator*(const Rational& a, const Rational& b) { return Rational(mpq_class(a.q_ * b.q_)); }
  friend Rational operator/(const Rational& a, const Rational& b);  // throws Error on division by 0
  Rational operator-() const { return Rational(mpq_class(-q_)); }
  Rational& operator+=(const Rational& o) { q_ += o.q_; return *this; }
  Rational& operator-=(const Rational& o) { q_ -= o.q_; return *this; }
  Rational& operator*=(const Rational& o) { q_ *= o.q_; return *this; }
  Rational& operator/=(const Rational& o) { return *this = *this / o; }

  friend bool operator==(const Rational& a, const Rational& b) { return a.q_ == b.q_; }
  friend std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
    const int c = cmp(a.q_, b.q_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

  const mpq_class& gmp() const { return q_; }

 private:
  explicit Rational(mpq_class q) : q_(std::move(q)) { q_.canonicalize(); }
  mpq_class q_;
};

// AAF stores edit rates and tempos as 32-bit fractions; a rate read from a
// double or decimal text is brought to the closest fraction with at most
// this denominator (a rate of 29.97 is exactly 2997/100).
inline constexpr std::int64_t MAX_RATE_DENOMINATOR = 1'000'000;

// The value as int64 when it fits, else nullopt.
std::optional<std::int64_t> to_int64(const mpz_class& value);

// ---------------------------------------------------------------------------
// Number text.

// Reads a decimal real: blanks around it, an optional sign, digits with an
// optional fraction and exponent (single underscores between digits
// allowed), or inf / infinity / nan in any letter case. Values beyond the
// double range read as +-inf, tiny ones as 0. Anything else gives nullopt.
std::optional<double> parse_real(std::string_view text);

// Reads a whole number: blanks around it, an optional sign, decimal digits
// (single underscores between digits allowed). No size limit.
std::optional<mpz_class> parse_whole_big(std::string_view text);

// As parse_whole_big, but nullopt also when the number does not fit int64.
std::optional<std::int64_t> parse_whole(std::string_view text);

// A real truncated toward zero, or nullopt when it is not finite or does not
// fit int64.
std::optional<std::int64_t> truncate_to_int64(double value);

// printf-compatible, locale-free renderings.
std::string fmt_g10(double value);  // "%.10g"
std::string fmt_g(double value);    // "%g" (six significant digits)
std::string fmt_f1(double value);   // "%.1f"

// ---------------------------------------------------------------------------
// Clip curves. One keyframe of a clip's gain or pan curve, as the readers and
// writers of every format hand it on: where it sits within the clip (0.0 at
// its first sample, 1.0 at its end) and the value there (a linear gain, or a
// pan value on the scale of the list that holds it).

struct ClipKeyframe {
  double position = 0.0;
  double value = 0.0;
  friend bool operator==(const ClipKeyframe&, const ClipKeyframe&) = default;
};

// ---------------------------------------------------------------------------
// Free names. Files and folders Velmora names itself never replace what
// exists: "stem.ext", then "stem 2.ext", "stem 3.ext" ... (ext includes its
// dot, or is empty for folders).

std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& stem,
                                const std::string& ext);

// A file name or other outside text made safe to print on one line: line
// breaks, tabs and other control characters (C0, DEL, C1, the Unicode line
// and paragraph separators) and bytes that are not UTF-8 are written as
// escapes (\n, \r, \t, \xNN, \u{NNNN}); everything else is unchanged. A
// report then stays one line per entry, and no name can drive the terminal.
std::string printable(std::string_view text);
std::string printable_path(const std::filesystem::path& path);

// Text as a quoted literal inside a message: in apostrophes, or in double
// quotation marks when it holds an apostrophe and no double one; the
// enclosing mark, backslashes and ASCII control characters are written as
// escapes (\', \\, \n, \r, \t, \xNN). Other bytes are kept as they are.
std::string quoted_literal(std::string_view text);

}  // namespace velmora
