// The text forms of FCPXML values: rational times, decibel levels, audio rate
// tokens, media URLs and audio roles.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "platform/utf8/utf8.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

std::string_view strip(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Largest decimal exponent a time may carry (see _parse_rt).
constexpr long MAX_TIME_EXPONENT = 1000;

// A decimal number ("1.5", "-2", ".5", "1e3", "2.5E-1") as an exact rational.
std::optional<Rational> parse_exact_decimal(std::string_view text) {
  std::string_view s = strip(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string digits;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) digits.push_back(s[i++]), ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) digits.push_back(s[i++]), ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent <= MAX_TIME_EXPONENT) exponent = exponent * 10 + (s[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  exponent -= static_cast<long>(frac_digits);
  if (exponent > MAX_TIME_EXPONENT || exponent < -MAX_TIME_EXPONENT - static_cast<long>(frac_digits)) {
    return std::nullopt;
  }
  mpz_class num(digits, 10);
  if (negative) num = -num;
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
  return exponent >= 0 ? Rational(num * scale, mpz_class(1)) : Rational(num, scale);
}

// A whole number with blanks around it and an optional sign.
std::optional<mpz_class> parse_whole_part(std::string_view text) {
  std::string_view s = strip(text);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return std::nullopt;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (!is_digit(s[k])) return std::nullopt;
  }
  return mpz_class(std::string(s[0] == '+' ? s.substr(1) : s), 10);
}

}  // namespace

const FcpFormat* fcp_format(const TimecodeRate& rate) {
  for (const FcpFormat& row : _FCP_FORMATS) {
    if (row.timebase == rate.timebase && row.ntsc == rate.ntsc) return &row;
  }
  return nullptr;
}

std::string _rt(const Rational& value) {
  if (value.is_integer()) return value.num().get_str() + "s";
  return value.num().get_str() + "/" + value.den().get_str() + "s";
}

Rational _parse_rt(std::optional<std::string_view> txt, const Rational& default_value) {
  if (!txt || txt->empty()) return default_value;
  std::string_view s = strip(*txt);
  while (!s.empty() && s.back() == 's') s.remove_suffix(1);
  if (const auto slash = s.find('/'); slash != std::string_view::npos) {
    const auto num = parse_whole_part(s.substr(0, slash));
    const auto den = parse_whole_part(s.substr(slash + 1));
    if (!num || !den || *den == 0) return default_value;
    return Rational(*num, *den);
  }
  return parse_exact_decimal(s).value_or(default_value);
}

std::optional<double> _db_to_gain(std::optional<std::string_view> txt) {
  if (!txt || txt->empty()) return std::nullopt;
  const std::string_view s = *txt;
  std::size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  const std::size_t number_begin = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t mantissa_begin = i;
  while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
  if (i == mantissa_begin) return std::nullopt;
  // An exponent belongs to the number only when digits follow it.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    const std::size_t exp_digits = k;
    while (k < s.size() && is_digit(s[k])) ++k;
    if (k > exp_digits) i = k;
  }
  const std::string_view number = s.substr(number_begin, i - number_begin);
  while (i < s.size() && is_blank(s[i])) ++i;
  if (i + 2 > s.size() || (s[i] != 'd' && s[i] != 'D') || (s[i + 1] != 'b' && s[i + 1] != 'B')) return std::nullopt;
  // "1.2.3dB" and ".dB" match the pattern but are no numbers: read as absent.
  const std::optional<double> db = parse_real(number);
  if (!db || !std::isfinite(*db)) return std::nullopt;
  const double gain = std::pow(10.0, *db / 20.0);
  if (!std::isfinite(gain)) return std::nullopt;
  return gain;
}

std::string _gain_to_db(std::optional<double> gain) {
  if (!gain || !(*gain > 0.0) || !std::isfinite(*gain)) return std::string(_DB_SILENCE);
  if (std::fabs(*gain - 1.0) <= 1e-9) return "0dB";
  // {fmt}'s "g" is printf's "%.4g" without the locale.
  return fmt::format("{:.4g}dB", 20.0 * std::log10(*gain));
}

std::string _rate_token(std::optional<double> hz) {
  if (!hz) return "48k";
  const std::optional<std::int64_t> whole = truncate_to_int64(*hz);
  if (!whole) return "48k";
  for (const auto& [rate, token] : _AUDIO_RATE_TOKENS) {
    if (rate == *whole) return std::string(token);
  }
  return std::to_string(*whole);
}

std::string _rate_token(std::string_view hz) {
  const std::optional<std::int64_t> whole = parse_whole(hz);
  if (!whole) return "48k";
  return _rate_token(static_cast<double>(*whole));
}

std::optional<std::string> _asset_path(pugi::xml_node asset, const std::optional<std::filesystem::path>& base_dir) {
  const pugi::xml_node rep = asset.child("media-rep");
  const pugi::xml_node holder = rep ? rep : asset;
  const std::string_view src = holder.attribute("src").as_string();
  if (src.empty()) return std::nullopt;
  // The URL's path, decoded, with at most one leading slash, a drive letter
  // leading it and a host kept as a network path.
  const std::string path = locator_url_to_path(src);
  if (path.empty()) return std::nullopt;
  // Only a relative path lies below the document's folder: one from the root
  // ("/Users/...", written on a Mac) stays as written on Windows too, not
  // on the folder's drive, and a drive path ("C:/...", written on Windows)
  // stays on its drive elsewhere too.
  const std::filesystem::path p = utf8::to_path(path);
  if (base_dir && !base_dir->empty() && !p.has_root_directory() && !p.has_root_name() &&
      !is_windows_absolute(path)) {
    return utf8::from_path((*base_dir / p).lexically_normal());
  }
  return path;
}

std::string _media_src(const std::filesystem::path& ap, bool bundle, const std::optional<std::filesystem::path>& bundle_dir) {
  const auto encode = [](std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(ch) || ch == '_' || ch == '.' || ch == '-' ||
          ch == '~' || ch == '/') {
        out += ch;
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 0x0F];
      }
    }
    return out;
  };
  if (bundle && bundle_dir && !bundle_dir->empty()) {
    const std::filesystem::path rel =
        std::filesystem::absolute(ap).lexically_normal().lexically_relative(
            std::filesystem::absolute(*bundle_dir).lexically_normal());
    const std::string text = utf8::generic_from_path(rel);
    if (!rel.empty() && text.rfind("..", 0) != 0) return encode(text);
  }
  // A network path names its server as the host.
  FileUrlParts parts = file_url_parts(generic_media_path(ap));
  if (parts.path.empty() || parts.path.front() != '/') parts.path.insert(parts.path.begin(), '/');
  return "file://" + encode(parts.host) + encode(parts.path);
}

std::string fcpxml_role(std::string_view name, std::string_view fallback) {
  // Letters outside ASCII lower-case to letters outside ASCII, which become
  // part of a run of separators, except two whose lower case is ASCII: the
  // Kelvin sign (k) and the capital I with dot above (i and a combining dot).
  std::string token;
  bool pending_dash = false;
  const auto put = [&](char c) {
    if (pending_dash && !token.empty()) token += '-';
    pending_dash = false;
    token += c;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (is_ascii_alnum(c)) {
      put(c);
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      put('k');
      i += 2;
    } else if (name.substr(i, 2) == "\xC4\xB0") {
      put('i');
      pending_dash = true;
      ++i;
    } else {
      pending_dash = true;
    }
  }
  if (token.empty() || !(token[0] >= 'a' && token[0] <= 'z')) return std::string(fallback);
  return token;
}

}  // namespace velmora
