/*
 * Converts compound-file entry names between stored UTF-16 and caller-facing UTF-8, and supplies
 * the case folding behind the sibling order. upper_name and compare_names apply upper_unit across
 * a name; compare_names looks at length first, so "ZZ" comes before "aaa". utf16_to_utf8 turns
 * unpaired surrogates into U+FFFD, while utf8_to_utf16 reports invalid UTF-8 as InvalidRequest.
 */
#include <string>

#include "platform/cfb/cfb.hpp"
#include "platform/cfb/format.hpp"
#include "platform/utf8/utf8.hpp"

namespace velmora::cfb::internal {

// Upper case of one UTF-16 code unit for the sibling order. The reference
// implementation upper-cases through the system's table; this covers the
// scripts a storage name can plausibly use (Latin, Greek, Cyrillic). Names in
// AAF files are ASCII.
char16_t upper_unit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  // Latin-1 lower-case letters sit 0x20 above their capitals (0xE9 becomes 0xC9); the division
  // sign 0xF7 has no case.
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    const bool odd = (c & 1) != 0;
    // In these Latin Extended-A pairs the odd unit is the lower case, so 0x101 becomes 0x100;
    // 0x131 has no pair here and stays as it is.
    if ((c <= 0x137 || (c >= 0x14A && c <= 0x177)) && c != 0x131) return odd ? static_cast<char16_t>(c - 1) : c;
    // Here the pairs start on an odd unit, so the even unit is the lower case: 0x13A becomes
    // 0x139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c : static_cast<char16_t>(c - 1);
    return c;
  }
  // Final sigma 0x3C2 folds to the same capital 0x3A3 as sigma 0x3C3.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}


std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  try {
    utf8::decode_each(text, utf8::OnInvalid::raise,
                      [&](char32_t cp) { utf8::to_utf16(cp, [&](char16_t unit) { out += unit; }); });
  } catch (const utf8::InvalidText&) {
    throw InvalidRequest("The name \"" + std::string(text) + "\" is not valid UTF-8.");
  }
  return out;
}

std::u16string upper_name(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = upper_unit(c);
  return out;
}

int compare_names(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = upper_unit(a[i]);
    const char16_t y = upper_unit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace velmora::cfb::internal
