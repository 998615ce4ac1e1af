#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/fs/fs.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {

namespace {

__extension__ typedef __int128 Wide;

// A finite double as mantissa x 2^exponent, the mantissa odd (or 0).
struct Binary {
  std::int64_t mantissa = 0;
  int exponent = 0;
};

Binary binary_of(double x) {
  int e = 0;
  const double f = std::frexp(x, &e);  // x = f x 2^e, 0.5 <= |f| < 1
  Binary b{static_cast<std::int64_t>(std::ldexp(f, 53)), e - 53};
  if (b.mantissa == 0) return {};
  const int zeros = __builtin_ctzll(static_cast<unsigned long long>(b.mantissa));
  b.mantissa >>= zeros;
  b.exponent += zeros;
  return b;
}

// beats x 60 x fps / bpm exactly, rounded half to even, in 128-bit integers;
// nullopt when an intermediate or the result does not fit (the caller then
// takes the general road).
std::optional<std::int64_t> frames_in_128_bits(double beats, double bpm, std::int64_t fps) {
  const Binary b = binary_of(beats);
  const Binary t = binary_of(bpm);
  if (t.mantissa <= 0) return std::nullopt;
  Wide num = 0;
  if (__builtin_mul_overflow(static_cast<Wide>(b.mantissa), static_cast<Wide>(fps) * 60, &num)) return std::nullopt;
  Wide den = t.mantissa;
  // Shifts stay below 2^125 in magnitude so the rounding below cannot overflow.
  constexpr Wide kLimit = Wide{1} << 125;
  const int shift = b.exponent - t.exponent;
  if (shift >= 0) {
    if (shift >= 125 || num >= (kLimit >> shift) || num <= -(kLimit >> shift)) return std::nullopt;
    num *= Wide{1} << shift;
  } else {
    if (-shift >= 125 || den >= (kLimit >> -shift)) return std::nullopt;
    den *= Wide{1} << -shift;
  }
  Wide quot = num / den;
  Wide rem = num % den;
  if (rem < 0) {
    quot -= 1;
    rem += den;
  }
  if (2 * rem > den || (2 * rem == den && quot % 2 != 0)) quot += 1;
  if (quot < INT64_MIN || quot > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(quot);
}

}  // namespace

std::int64_t beats_to_frames(double beats, double bpm, std::int64_t fps) {
  if (!std::isfinite(beats)) throw Error("A beat position is not a finite number.");
  if (!std::isfinite(bpm) || bpm <= 0.0) throw Error("The tempo must be a positive number.");
  // Every clip of a set passes here twice: the usual values are done in
  // machine integers, the same exact result without building rationals.
  if (const std::optional<std::int64_t> frames = frames_in_128_bits(beats, bpm, fps)) return *frames;
  const Rational frames = Rational::from_double(beats) * Rational(60) * Rational(fps) / Rational::from_double(bpm);
  const auto whole = to_int64(frames.round_half_even());
  if (!whole) throw Error("A beat position lies too far from the start of the set.");
  return *whole;
}

namespace {

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);  // the C library's thread-safe form there
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::optional<std::filesystem::path> save_report(const std::filesystem::path& out_dir, const std::string& stem,
                                                 std::string_view mode, const std::string& source,
                                                 const std::string& output,
                                                 const std::vector<std::string>& report_lines) {
  std::string text;
  text += std::string(VELMORA_PRODUCT) + " " + VELMORA_VERSION + " " + std::string(mode) + " report\n";
  text += "Source: " + source + "\n";
  text += "Output: " + output + "\n";
  text += "Written: " + local_time_text() + "\n\n";
  for (const std::string& line : report_lines) text += line + "\n";

  // Another process may take the free name between the look-up and the
  // create: the create refuses an existing name, so try the next one.
  std::string reason;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = free_path(out_dir, stem + " Report", ".txt");
    try {
      std::optional<files::File> file = files::create_new_file(path);
      if (!file) continue;
      file->write(text);
      file->finish();  // a failure removes it: no half-written report stays behind
      return path;
    } catch (const files::Error& e) {
      reason = e.what();
      break;
    }
  }
  if (reason.empty()) reason = "no free file name";
  emit("WARNING: The report could not be written to " + printable_path(out_dir) + ": " + reason + ".");
  return std::nullopt;
}

}  // namespace velmora
