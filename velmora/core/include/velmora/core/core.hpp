// Foundations shared by every Velmora library: typed errors, the line sink
// that all user-visible output goes through, exact rational time, number text
// (reading and writing, locale-free) and free names for files and folders.
#pragma once

#include "velmora_core_export.h"

#include <gmpxx.h>

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "velmora/core/version.hpp"

namespace velmora {

// The product as it names itself in the files it writes; its version is
// VELMORA_VERSION.
inline constexpr const char* VELMORA_COMPANY = "Korvanti";
inline constexpr const char* VELMORA_PRODUCT = "Velmora";

// ---------------------------------------------------------------------------
// Errors. Each carries the sentence the user reads (what()).

// Base of every error that Velmora raises on purpose.
class VELMORA_CORE_EXPORT Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Damaged or unsupported input: the front ends print the sentence alone.
class VELMORA_CORE_EXPORT FatalInputError : public Error {
 public:
  using Error::Error;
};

// The kinds of damaged input that a front end words in a sentence of its
// own (the desktop window does). The AAF and compound-file layers' damage
// reaches callers as these, with those layers' sentences (see
// rethrow_as_velmora_error); the Live Set reader has kinds of its own.

// The file is a compound file that is not an AAF file, or no compound file
// at all.
class VELMORA_CORE_EXPORT NotAafFileError : public FatalInputError {
 public:
  using FatalInputError::FatalInputError;
};

// The file ends before its data do (a cut-off copy).
class VELMORA_CORE_EXPORT TruncatedFileError : public FatalInputError {
 public:
  using FatalInputError::FatalInputError;
};

// A conversion ended because the user cancelled it.
class VELMORA_CORE_EXPORT ConversionCancelled : public Error {
 public:
  ConversionCancelled() : Error("Conversion cancelled.") {}
  using Error::Error;
};

// The one boundary of the libraries: what their public functions let escape
// is this family. Run inside a catch block, hands on the exception being
// handled as one of ours with its sentence unchanged: damaged input from the
// AAF and compound-file layers (not such a file, truncated, corrupt) as
// FatalInputError (the AAF layer's "not an AAF file" as NotAafFileError, a
// file either layer finds cut short as TruncatedFileError); their other
// errors, the process and file layers' errors and the standard library's
// file-system errors as Error; running out of memory as an Error that says
// so. Ours pass as they are, and so do
// programming errors (std::logic_error and the like), so that they are seen.
[[noreturn]] VELMORA_CORE_EXPORT void rethrow_as_velmora_error();

// Runs `work` (a public function's body) behind that boundary.
template <class Work>
decltype(auto) at_boundary(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    rethrow_as_velmora_error();
  }
}

// ---------------------------------------------------------------------------
// Line sink. Every library prints complete lines through emit(); by default
// they go to standard output, and a conversion can collect them instead.

using LineSink = std::function<void(std::string_view line)>;

// Prints one line (without its line feed) through the current sink.
VELMORA_CORE_EXPORT void emit(std::string_view line);

// Where a conversion is: the stage it works on and, while the stage goes
// through items one by one, the item it is at ("media file", 3 of 12, "Take
// 1.mxf"). This is no line of output: the command line shows none of it, a
// window shows it while the conversion runs.
struct VELMORA_CORE_EXPORT Progress {
  std::string_view stage = {};  // "Building tracks"
  std::string_view item = {};   // "track"; empty when the stage counts nothing
  std::size_t index = 0;        // 1-based, 0 with no item
  std::size_t count = 0;
  std::string_view name = {};   // the item's own name (a media file's), or empty
};
using ProgressSink = std::function<void(const Progress& progress)>;

// Reports progress through the current sink; nothing happens without one.
VELMORA_CORE_EXPORT void emit_progress(const Progress& progress);

// Sends every emitted line to `sink` (and progress to `progress`, when
// given; else progress goes where it went) while this object lives, then
// restores the previous sinks. The
// sinks are process-wide: lines emitted from any thread reach them, one
// complete line at a time.
class VELMORA_CORE_EXPORT SinkRedirect {
 public:
  explicit SinkRedirect(LineSink sink, ProgressSink progress = {});
  ~SinkRedirect();
  SinkRedirect(const SinkRedirect&) = delete;
  SinkRedirect& operator=(const SinkRedirect&) = delete;

 private:
  LineSink previous_;
  ProgressSink previous_progress_;
};

// ---------------------------------------------------------------------------
// Exact rationals of any size, always in lowest terms with a positive
// denominator.

// A GMP integer holding exactly the given 64-bit value, also where the
// platform's long is narrower than 64 bits.
VELMORA_CORE_EXPORT mpz_class mpz_from_int64(std::int64_t value);
VELMORA_CORE_EXPORT mpz_class mpz_from_uint64(std::uint64_t value);
template <typename Int>
  requires std::integral<Int> && (!std::same_as<Int, bool>)
mpz_class to_mpz(Int value) {
  if constexpr (std::is_signed_v<Int>) {
    return mpz_from_int64(static_cast<std::int64_t>(value));
  } else {
    return mpz_from_uint64(static_cast<std::uint64_t>(value));
  }
}

namespace rational_detail {
// 128-bit intermediates for products of two 64-bit values (GCC and Clang).
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UWide;
}  // namespace rational_detail

class VELMORA_CORE_EXPORT Rational {
 public:
  Rational() noexcept : num_(0), den_(1) {}
  // Integers only: a double would silently truncate (use from_double). The
  // conversion stays implicit so that "r + 1" and "r < 0" read naturally.
  template <typename Int>
    requires std::integral<Int> && (!std::same_as<Int, bool>)
  Rational(Int value)  // NOLINT(google-explicit-constructor): integers are exact
      : num_(0), den_(1) {
    if constexpr (std::is_signed_v<Int> || sizeof(Int) < sizeof(std::int64_t)) {
      num_ = static_cast<std::int64_t>(value);
    } else if (value <= static_cast<Int>(std::numeric_limits<std::int64_t>::max())) {
      num_ = static_cast<std::int64_t>(value);
    } else {
      set_big(mpq_class(to_mpz(value)));
    }
  }
  Rational(const mpz_class& num, const mpz_class& den);  // throws Error on den 0
  static Rational of(std::int64_t num, std::int64_t den);  // throws Error on den 0

  Rational(const Rational& other) : num_(other.num_), den_(other.den_) {
    if (!other.small()) big_ = new mpq_class(*other.big_);
  }
  Rational(Rational&& other) noexcept : num_(other.num_), den_(other.den_) {
    other.num_ = 0;
    other.den_ = 1;
  }
  Rational& operator=(const Rational& other) {
    if (this != &other) *this = Rational(other);
    return *this;
  }
  Rational& operator=(Rational&& other) noexcept {
    if (this != &other) {
      release();
      num_ = other.num_;
      den_ = other.den_;
      other.num_ = 0;
      other.den_ = 1;
    }
    return *this;
  }
  ~Rational() { release(); }

  // Exact value of a finite double (0.1 is 3602879701896397/36028797018963968);
  // throws Error for inf or nan.
  static Rational from_double(double value);

  mpz_class num() const;
  mpz_class den() const;
  // Numerator and denominator (lowest terms, denominator > 0) when both fit
  // 64 bits, else nullopt.
  std::optional<std::pair<std::int64_t, std::int64_t>> int64_parts() const {
    if (!small()) return std::nullopt;
    return std::pair{num_, den_};
  }

  // The double nearest to the exact value (ties to even), also in the
  // subnormal range; values beyond the double range give +-inf.
  double to_double() const;

  // The closest fraction whose denominator is at most max_den (the value
  // itself when it already is); of two equally close candidates the
  // convergent of the continued-fraction expansion. max_den must be >= 1.
  Rational limit_denominator(const mpz_class& max_den) const;
  // The same for a bound that fits 64 bits, without GMP for a value held
  // as two 64-bit integers and a bound up to 2^32 (rates and gains).
  Rational limit_denominator(std::int64_t max_den) const;

  mpz_class floor() const;
  mpz_class ceil() const;
  mpz_class trunc() const;
  mpz_class round_half_even() const;

  int sign() const {
    if (small()) return (num_ > 0) - (num_ < 0);
    return sgn(*big_);
  }
  bool is_integer() const { return small() ? den_ == 1 : big_->get_den() == 1; }
  // "n" or "n/d".
  std::string str() const;

  friend Rational operator+(const Rational& a, const Rational& b) { return sum(a, b, false); }
  friend Rational operator-(const Rational& a, const Rational& b) { return sum(a, b, true); }
  friend VELMORA_CORE_EXPORT Rational operator*(const Rational& a, const Rational& b);
  friend VELMORA_CORE_EXPORT Rational operator/(const Rational& a, const Rational& b);  // throws Error on division by 0
  Rational operator-() const;
  Rational& operator+=(const Rational& o) { return *this = *this + o; }
  Rational& operator-=(const Rational& o) { return *this = *this - o; }
  Rational& operator*=(const Rational& o) { return *this = *this * o; }
  Rational& operator/=(const Rational& o) { return *this = *this / o; }

  // A value is held as two 64-bit integers whenever both parts fit, so two
  // equal values always have the same form.
  friend bool operator==(const Rational& a, const Rational& b) {
    if (a.small() && b.small()) return a.num_ == b.num_ && a.den_ == b.den_;
    if (a.small() != b.small()) return false;
    return *a.big_ == *b.big_;
  }
  friend std::strong_ordering operator<=>(const Rational& a, const Rational& b) {
    int c = 0;
    if (a.small() && b.small()) {
      if (a.den_ == b.den_) {
        c = (a.num_ > b.num_) - (a.num_ < b.num_);
      } else {
        const rational_detail::Wide l = static_cast<rational_detail::Wide>(a.num_) * b.den_;
        const rational_detail::Wide r = static_cast<rational_detail::Wide>(b.num_) * a.den_;
        c = (l > r) - (l < r);
      }
    } else {
      c = compare_slow(a, b);
    }
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

  // The value as a GMP rational.
  mpq_class gmp() const;

 private:
  bool small() const { return den_ != 0; }
  // Back to the value 0 (small), freeing a GMP value.
  void release() {
    if (small()) return;
    delete big_;
    num_ = 0;
    den_ = 1;
  }
  // Takes a canonical value; keeps it as two integers when they fit.
  void set_big(mpq_class q);
  static Rational from_gmp(mpq_class q);
  // num/den in lowest terms with den > 0, as wide as the products of two
  // 64-bit parts.
  static Rational from_wide(rational_detail::Wide num, rational_detail::Wide den);
  static Rational sum(const Rational& a, const Rational& b, bool subtract);
  static int compare_slow(const Rational& a, const Rational& b);

  // den_ > 0: the value is num_/den_ in lowest terms. den_ == 0: a value
  // beyond 64-bit parts, kept by GMP in big_.
  union {
    std::int64_t num_;
    mpq_class* big_;
  };
  std::int64_t den_;
};

// AAF stores edit rates and tempos as 32-bit fractions; a rate read from a
// double or decimal text is brought to the closest fraction with at most
// this denominator (a rate of 29.97 is exactly 2997/100).
inline constexpr std::int64_t MAX_RATE_DENOMINATOR = 1'000'000;

// The value as int64 when it fits, else nullopt.
VELMORA_CORE_EXPORT std::optional<std::int64_t> to_int64(const mpz_class& value);

// The latest time, in seconds, at which anything of a timeline may lie or
// end: about 115 days, far beyond any editor's timeline and well within what
// beat positions (as Live's ten digits) and sample counts at 48 kHz (as
// int64) carry. A time beyond it is none a real timeline holds.
inline constexpr std::int64_t MAX_TIMELINE_SECONDS = 10'000'000;

// ---------------------------------------------------------------------------
// Timecode. A timeline's timecode numbers its frames at a whole timebase (30
// for 29.97 fps); an NTSC rate plays timebase x 1000/1001 frames a second.
// Drop-frame counting (29.97 and 59.94 fps) skips the first timebase/15 frame
// numbers of every minute except each tenth, so that its labels keep pace
// with the clock: 01:00:00;00 is frame 107892 at 29.97 fps, not 108000.

// The largest timebase a timecode may count (AAF stores it as 16 bits; real
// timelines stay far below).
inline constexpr std::int64_t MAX_TIMEBASE = 1000;

struct VELMORA_CORE_EXPORT TimecodeRate {
  std::int64_t timebase = 24;
  bool ntsc = false;  // plays timebase x 1000/1001 frames a second
  bool drop = false;  // drop-frame counting (NTSC, timebase a multiple of 30)

  // Frames a second, exactly.
  Rational fps() const;
  friend bool operator==(const TimecodeRate&, const TimecodeRate&) = default;
};

// The timecode of an exact rate of frames a second: a whole number is its
// own timebase, timebase x 1000/1001 that timebase in NTSC. nullopt for any
// other rate, a timebase beyond MAX_TIMEBASE, and drop-frame counting where
// it does not exist (a rate that is not NTSC, a timebase not a multiple of 30).
VELMORA_CORE_EXPORT std::optional<TimecodeRate> timecode_rate(const Rational& fps, bool drop);

// The rate as editors write it: "25", "23.976", "29.97", "59.94" (an NTSC
// rate to three decimals, trailing zeros left out).
VELMORA_CORE_EXPORT std::string fps_text(const TimecodeRate& rate);
// The rate with its counting: "29.97 fps drop frame", "25 fps".
VELMORA_CORE_EXPORT std::string rate_text(const TimecodeRate& rate);

// The rate as the frame-rate keys of the exports name it: fps_text, with
// "df" after it for drop-frame counting ("29.97df", "23.976", "50").
VELMORA_CORE_EXPORT std::string fps_key(const TimecodeRate& rate);
// The rate a key of that form names; nullopt for other text ("none", "30.0").
VELMORA_CORE_EXPORT std::optional<TimecodeRate> rate_of_key(std::string_view key);

// The label of frame `frame` (counted from 00:00:00:00, not negative):
// "HH:MM:SS:FF", with ";" before the frames for drop-frame counting. Hours
// run on past 23.
VELMORA_CORE_EXPORT std::string timecode_text(std::int64_t frame, const TimecodeRate& rate);

// The frame a label "HH:MM:SS:FF" names at `rate` (";", "." or "," may stand
// before the frames, blanks around it are ignored); nullopt for a text that
// is no label at the rate: minutes or seconds from 60, frames from the
// timebase, a number drop-frame counting skips, a frame beyond 64 bits.
VELMORA_CORE_EXPORT std::optional<std::int64_t> timecode_frame(std::string_view label, const TimecodeRate& rate);

// Where a timeline starts: its timecode rate and the frame its timecode
// shows at its first frame.
struct VELMORA_CORE_EXPORT TimelineOrigin {
  TimecodeRate rate;
  std::int64_t start_frame = 0;
  friend bool operator==(const TimelineOrigin&, const TimelineOrigin&) = default;
};
// For test output: "01:00:00;00 @ 29.97 fps drop frame".
VELMORA_CORE_EXPORT void PrintTo(const TimelineOrigin& origin, std::ostream* out);

// The frame at `rate` whose label reads as the origin's start label: hours,
// minutes and seconds as they are, the frames scaled to the other timebase
// (to the nearest, at most the last of the second), a number drop-frame
// counting skips moved to the first one it keeps. The origin's own frame
// when the rates are equal.
VELMORA_CORE_EXPORT std::int64_t start_frame_at(const TimelineOrigin& origin, const TimecodeRate& rate);

// ---------------------------------------------------------------------------
// Number text.

// Reads a decimal real: blanks around it, an optional sign, digits with an
// optional fraction and exponent (single underscores between digits
// allowed), or inf / infinity / nan in any letter case. Values beyond the
// double range read as +-inf, tiny ones as 0. Anything else gives nullopt.
VELMORA_CORE_EXPORT std::optional<double> parse_real(std::string_view text);

// Reads a whole number: blanks around it, an optional sign, decimal digits
// (single underscores between digits allowed). No size limit.
VELMORA_CORE_EXPORT std::optional<mpz_class> parse_whole_big(std::string_view text);

// As parse_whole_big, but nullopt also when the number does not fit int64.
VELMORA_CORE_EXPORT std::optional<std::int64_t> parse_whole(std::string_view text);

// A real truncated toward zero, or nullopt when it is not finite or does not
// fit int64.
VELMORA_CORE_EXPORT std::optional<std::int64_t> truncate_to_int64(double value);

// The text with the ASCII letters A-Z as a-z and every other byte as it is,
// so UTF-8 sequences pass untouched. Extensions, keys and element values are
// compared in this form: std::tolower answers for bytes from 0x80 by the C
// locale, which a window's toolkit sets from the user's environment.
VELMORA_CORE_EXPORT std::string ascii_lower(std::string_view text);

// printf-compatible, locale-free renderings.
VELMORA_CORE_EXPORT std::string fmt_g10(double value);  // "%.10g"
VELMORA_CORE_EXPORT std::string fmt_g(double value);    // "%g" (six significant digits)
VELMORA_CORE_EXPORT std::string fmt_f1(double value);   // "%.1f"

// ---------------------------------------------------------------------------
// Clip curves. One keyframe of a clip's gain or pan curve, as the readers and
// writers of every format hand it on: where it sits within the clip (0.0 at
// its first sample, 1.0 at its end) and the value there (a linear gain, or a
// pan value on the scale of the list that holds it).

struct VELMORA_CORE_EXPORT ClipKeyframe {
  double position = 0.0;
  double value = 0.0;
  friend bool operator==(const ClipKeyframe&, const ClipKeyframe&) = default;
};

// ---------------------------------------------------------------------------
// Free names. Files and folders Velmora names itself never replace what
// exists: "stem.ext", then "stem 2.ext", "stem 3.ext" ... (ext includes its
// dot, or is empty for folders).

// The first of "stem", "stem 2", "stem 3" ... that `is_free` accepts: the
// one numbering of every name Velmora gives.
VELMORA_CORE_EXPORT std::string first_free_stem(const std::string& stem, const std::function<bool(const std::string& stem)>& is_free);

// The first such name in `dir` at which nothing exists (a dangling link
// counts as something). A name whose state cannot be read counts as free:
// every writer creates its file or folder exclusively, or fails.
VELMORA_CORE_EXPORT std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& stem,
                                const std::string& ext);

// A file name split before its extension, the last dot's suffix; dots at
// the start of the name start none ("take.1.wav" is "take.1" and ".wav";
// ".wav" and "..wav" have no extension).
VELMORA_CORE_EXPORT std::pair<std::string, std::string> split_extension(std::string_view name);

// ---------------------------------------------------------------------------
// Media paths written on another machine. A Live Set saved on Windows names
// its media "C:/Users/..." (or with backslashes), and such a path stays
// absolute wherever it is read: it is never a name below the current folder.

// A drive path ("C:/Users/a.wav", "C:\Users\a.wav") or a network path
// written with backslashes ("\\host\share\a.wav").
VELMORA_CORE_EXPORT bool is_windows_absolute(std::string_view path);

// `path` as an absolute, lexically normal path with "/" separators: a
// Windows-absolute path as written (its backslashes turned into "/"), a
// POSIX-absolute one as it is, a relative one below the current folder.
VELMORA_CORE_EXPORT std::string absolute_media_path(std::string_view path);

// A network path: two separators, then a server's name ("//server/share/a.wav",
// "\\server\share\a.wav").
VELMORA_CORE_EXPORT bool is_network_path(std::string_view path);

// `path` as text with "/" between its names, as the file system library's
// generic form writes it, except that a network path keeps both of its
// leading slashes: the library folds them into one (on Windows too), which
// turns the share into a folder of the current drive.
VELMORA_CORE_EXPORT std::string generic_media_path(const std::filesystem::path& path);

// A media path and its file URL (RFC 8089), the same on every system: the
// URL's host names the server of a network path, and a drive path follows
// the URL's first "/". Both sides are plain text; percent-encoding is each
// format's own.
struct FileUrlParts {
  std::string host;  // empty for a file on this machine
  std::string path;  // "/"-separated
};
// "//server/share/a.wav" (or with backslashes) is ("server", "/share/a.wav");
// "C:\Media\a.wav" is ("", "/C:/Media/a.wav"); any other path is ("", path).
VELMORA_CORE_EXPORT FileUrlParts file_url_parts(std::string_view path);
// The reverse, for a URL's host and decoded path: a host other than
// "localhost" (in any case) makes a network path ("//server/share/a.wav"),
// and "/C:/a.wav" or "/C:" is the drive path "C:/a.wav" or "C:". Anything
// else is the path as it is.
VELMORA_CORE_EXPORT std::string path_from_file_url(std::string_view host, std::string_view path);

// A file name or other outside text made safe to print on one line: line
// breaks, tabs and other control characters (C0, DEL, C1, the Unicode line
// and paragraph separators) and bytes that are not UTF-8 are written as
// escapes (\n, \r, \t, \xNN, \u{NNNN}); everything else is unchanged. A
// report then stays one line per entry, and no name can drive the terminal.
VELMORA_CORE_EXPORT std::string printable(std::string_view text);
VELMORA_CORE_EXPORT std::string printable_path(const std::filesystem::path& path);

// Text as a quoted literal inside a message: in apostrophes, or in double
// quotation marks when it holds an apostrophe and no double one; the
// enclosing mark, backslashes and ASCII control characters are written as
// escapes (\', \\, \n, \r, \t, \xNN). Other bytes are kept as they are.
VELMORA_CORE_EXPORT std::string quoted_literal(std::string_view text);

}  // namespace velmora
