// File names for extracted essences: mob names made safe for every file
// system the project folder may end up on, and case-insensitive uniqueness.
#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/utf8/utf8.hpp"
#include "velmora/essences/case_fold.hpp"
#include "velmora/essences/essences.hpp"
#include "velmora/essences/internal.hpp"

namespace velmora::essences_internal {

namespace {

// White space as Unicode defines it for trimming (Python's str.strip()).
bool is_white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Characters that Windows, macOS or Linux refuse in a file name, or that
// would make it a path.
bool is_refused(char32_t cp) {
  static constexpr std::u32string_view refused = U"\\/:*?\"<>|";
  return cp < 0x20 || refused.find(cp) != std::u32string_view::npos;
}

struct Character {
  std::size_t begin;
  std::size_t length;
  std::optional<char32_t> cp;
};

std::vector<Character> characters_of(std::string_view s) {
  std::vector<Character> out;
  for (std::size_t i = 0; i < s.size();) {
    // A byte that starts no well-formed sequence is a character of its own
    // with no code point.
    const std::optional<utf8::Decoded> d = utf8::decode(s.substr(i));
    const std::size_t length = d ? d->length : 1;
    out.push_back({i, length, d ? std::optional<char32_t>(d->cp) : std::nullopt});
    i += length;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const std::vector<Character> chars = characters_of(s);
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && chars[first].cp && is_white(*chars[first].cp)) ++first;
  while (last > first && chars[last - 1].cp && is_white(*chars[last - 1].cp)) --last;
  if (first == last) return {};
  return s.substr(chars[first].begin, chars[last - 1].begin + chars[last - 1].length - chars[first].begin);
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

std::string replace_refused(std::string_view s) {
  std::string out;
  bool in_run = false;
  for (const Character& p : characters_of(s)) {
    if (p.cp && is_refused(*p.cp)) {
      if (!in_run) out += '_';
      in_run = true;
    } else {
      out.append(s.substr(p.begin, p.length));
      in_run = false;
    }
  }
  return out;
}

// The first `max_chars` characters, then no more than `max_bytes` bytes, never
// splitting a character.
std::string cut(std::string_view s, std::size_t max_chars, std::size_t max_bytes) {
  std::size_t end = 0;
  std::size_t chars = 0;
  for (const Character& p : characters_of(s)) {
    if (chars == max_chars || p.begin + p.length > max_bytes) break;
    end = p.begin + p.length;
    ++chars;
  }
  return std::string(s.substr(0, end));
}

// Windows opens a device instead of a file for these names, whatever follows
// the first dot ("CON.wav", "nul.take.wav"), with trailing blanks ignored.
bool is_device_word(std::string_view word) {
  static constexpr std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
  const std::string low = ascii_lower(word);
  if (std::find(plain.begin(), plain.end(), low) != plain.end()) return true;
  if (low.starts_with("com") || low.starts_with("lpt")) {
    const std::string_view digit = std::string_view(low).substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three count as digits too.
    if (digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3") return true;
  }
  return false;
}

std::string avoid_device_name(std::string s) {
  std::size_t word_end = s.find('.');
  if (word_end == std::string::npos) word_end = s.size();
  std::size_t trimmed = word_end;
  while (trimmed > 0 && s[trimmed - 1] == ' ') --trimmed;
  if (is_device_word(std::string_view(s).substr(0, trimmed))) s = s.substr(0, trimmed) + "_" + s.substr(trimmed);
  return s;
}

// Room for "_" and ten digits of a uniqueness suffix and a four-byte
// extension within the 255 bytes that common file systems allow for a name.
constexpr std::size_t MAX_BASE_BYTES = 240;
constexpr std::size_t MAX_BASE_CHARS = 120;

}  // namespace

char32_t case_fold(char32_t cp) {
  const FoldRun* begin = CASE_FOLD_RUNS;
  const FoldRun* end = CASE_FOLD_RUNS + CASE_FOLD_RUN_COUNT;
  const FoldRun* run = std::upper_bound(begin, end, cp, [](char32_t c, const FoldRun& r) { return c < r.first; });
  if (run == begin) return cp;
  --run;
  if (cp > run->last || (cp - run->first) % run->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta);
}

}  // namespace velmora::essences_internal

namespace velmora {

using namespace essences_internal;

std::string case_fold(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const Character& p : characters_of(utf8)) {
    if (p.cp) {
      utf8::append(out, case_fold(*p.cp));
    } else {
      out.append(utf8.substr(p.begin, p.length));
    }
  }
  return out;
}

}  // namespace velmora

namespace velmora::essences_internal {

std::string safe_name(const std::optional<std::string>& name, std::string_view fallback) {
  std::string s(trim(name ? std::string_view(*name) : std::string_view()));
  if (s.empty()) s = fallback;
  if (ends_with_ascii_nocase(s, ".PHYS")) s.resize(s.size() - 5);
  // A name that was only ".PHYS" leaves nothing, and an empty base would make
  // a hidden file of the bare extension.
  if (s.empty()) s = fallback;
  return cut(avoid_device_name(replace_refused(s)), MAX_BASE_CHARS, MAX_BASE_BYTES);
}

bool NameRegister::taken(std::string_view file_name) const { return folded_.contains(case_fold(file_name)); }

void NameRegister::take(std::string_view file_name) { folded_.insert(case_fold(file_name)); }

std::string NameRegister::first_free(std::string_view base, std::string_view ext) const {
  std::string name = std::string(base) + std::string(ext);
  for (std::uint64_t n = 1; taken(name); ++n) name = std::string(base) + "_" + std::to_string(n) + std::string(ext);
  return name;
}

}  // namespace velmora::essences_internal
