#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/utf8/utf8.hpp"
#include "velmora/core/core.hpp"

namespace velmora {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Appends a run of digits with single underscores between digits to `out`;
// returns the number of digits, or -1 when an underscore is misplaced.
int take_digits(std::string_view s, size_t& i, std::string& out) {
  int count = 0;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out.push_back(s[i++]);
      ++count;
    } else if (s[i] == '_') {
      if (count == 0 || i + 1 >= s.size() || !is_digit(s[i + 1])) return -1;
      ++i;
    } else {
      break;
    }
  }
  return count;
}

// "-12.5", "3", ".5", "5.": what parse_real's general path would take
// unchanged.
bool is_plain_decimal(std::string_view s) {
  size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// strtod in the C locale, whatever locale the program runs in ("." is the
// decimal point). Windows' C library names its locale functions with a
// leading underscore.
double strtod_c(const char* text) {
#ifdef _WIN32
  static const _locale_t loc = _create_locale(LC_ALL, "C");
  return _strtod_l(text, nullptr, loc);
#else
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text, nullptr, loc);
#endif
}

}  // namespace

std::optional<double> parse_real(std::string_view text) {
  std::string_view s = strip(text);
  // The form Live writes, digits with a minus sign and a point at most, is
  // read in place; every other form is first checked and cleaned below.
  if (is_plain_decimal(s)) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error == std::errc() && end == s.data() + s.size()) return value;
  }
  std::string clean;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
  const std::string_view word = s.substr(i);
  if (iequals(word, "inf") || iequals(word, "infinity")) {
    return clean == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals(word, "nan")) return std::numeric_limits<double>::quiet_NaN();
  const int int_digits = take_digits(s, i, clean);
  if (int_digits < 0) return std::nullopt;
  int frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    clean.push_back('.');
    ++i;
    // Python does not allow an underscore right after the point.
    if (i < s.size() && s[i] == '_') return std::nullopt;
    frac_digits = take_digits(s, i, clean);
    if (frac_digits < 0) return std::nullopt;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean.push_back('e');
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean.push_back(s[i++]);
    if (i < s.size() && s[i] == '_') return std::nullopt;
    if (take_digits(s, i, clean) <= 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars rounds correctly, as strtod does, at a fraction of its cost;
  // it takes no "+" and gives up on a value beyond the double range, which
  // strtod saturates to +-inf (or underflows toward 0) as Python's float()
  // does. The C locale keeps "." the decimal point.
  const size_t from = clean[0] == '+' ? 1 : 0;
  double value = 0.0;
  const auto [end, error] = std::from_chars(clean.data() + from, clean.data() + clean.size(), value);
  if (error == std::errc() && end == clean.data() + clean.size()) return value;
  return strtod_c(clean.c_str());
}

std::optional<mpz_class> parse_whole_big(std::string_view text) {
  std::string_view s = strip(text);
  std::string clean;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') clean.push_back('-');
    ++i;
  }
  if (take_digits(s, i, clean) <= 0 || i != s.size()) return std::nullopt;
  return mpz_class(clean, 10);
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  const auto big = parse_whole_big(text);
  if (!big) return std::nullopt;
  return to_int64(*big);
}

std::optional<std::int64_t> truncate_to_int64(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  // 2^63 is exactly representable; every double below it in magnitude fits.
  if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::string fmt_g10(double value) { return fmt::format("{:.10g}", value); }
std::string fmt_g(double value) { return fmt::format("{:g}", value); }
std::string fmt_f1(double value) { return fmt::format("{:.1f}", value); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string first_free_stem(const std::string& stem, const std::function<bool(const std::string& stem)>& is_free) {
  if (is_free(stem)) return stem;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n);
    if (is_free(candidate)) return candidate;
  }
}

std::filesystem::path free_path(const std::filesystem::path& dir, const std::string& stem, const std::string& ext) {
  return dir / utf8::to_path(first_free_stem(stem, [&](const std::string& s) {
                                std::error_code ec;
                                return !std::filesystem::exists(std::filesystem::symlink_status(dir / utf8::to_path(s + ext), ec));
                              }) + ext);
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  const std::size_t first = name.find_first_not_of('.');
  const std::size_t dot = name.rfind('.');
  if (first == std::string_view::npos || dot == std::string_view::npos || dot < first) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string printable(std::string_view text) { return utf8::printable(text); }

std::string printable_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return printable(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::string quoted_literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const char q = has_single && text.find('"') == std::string_view::npos ? '"' : '\'';
  std::string out(1, q);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == q) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    } else {
      out += c;
    }
  }
  out += q;
  return out;
}

}  // namespace velmora
