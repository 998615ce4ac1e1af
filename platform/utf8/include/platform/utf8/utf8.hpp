// UTF-8 encoding of one code point, shared by the layers that turn stored
// UTF-16 names and strings into the UTF-8 text the rest of the system uses,
// and the one decoder of UTF-8 text, with what to do about bytes that are not
// UTF-8 chosen by each caller.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::utf8 {

// A path as UTF-8 text, and the path that UTF-8 text names. Windows paths
// hold UTF-16, and there std::filesystem's plain string() and
// path(std::string) convert through the C library's narrow code page, which
// mangles every name beyond it (and throws on some); these convert as UTF-8
// on every system.
inline std::string from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
// With "/" between the names, as file URLs and Live Sets write paths.
inline std::string generic_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}
// The path UTF-8 `text` names. On Windows, whose names are UTF-16, bytes
// that are not UTF-8 (a name from a Mac alias, say) name no file: each
// ill-formed part becomes U+FFFD there instead of an exception.
inline std::filesystem::path to_path(std::string_view text);

// Appends `cp` (a Unicode scalar value) to `out` as UTF-8.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Hands `cp` (a Unicode scalar value) to `unit` as one or two UTF-16 code
// units (a surrogate pair above U+FFFF).
template <class Unit>
void to_utf16(char32_t cp, Unit&& unit) {
  if (cp >= 0x10000) {
    unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  } else {
    unit(static_cast<char16_t>(cp));
  }
}

// One code point read from the start of UTF-8 text, and its length in bytes.
struct Decoded {
  char32_t cp;
  std::size_t length;
};

// The well-formed UTF-8 sequence at the start of `text` (no overlong form,
// no surrogate, nothing above U+10FFFF); nullopt when there is none there.
inline std::optional<Decoded> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return Decoded{c, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07u;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

// The length of the maximal ill-formed subpart at the start of `text` (which
// holds no well-formed sequence there): the lead byte and the continuation
// bytes that could still have completed it, at least 1. Replacing each such
// subpart by one U+FFFD is the Unicode Standard's recommended practice (and
// what browsers and Python do).
inline std::size_t ill_formed_length(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong form
    if (b0 == 0xED) hi = 0x9F;  // no surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong form
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (; length <= need && length < text.size(); ++length) {
    const auto b = static_cast<unsigned char>(text[length]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return length;
}

// What a decoder does where the text is not well-formed UTF-8.
enum class OnInvalid {
  raise,    // throws InvalidText
  replace,  // one U+FFFD for each maximal ill-formed subpart, then goes on
  reject,   // stops and returns false (text that must be refused whole)
};

// Thrown by OnInvalid::raise; `offset` is the first byte that is not UTF-8.
class InvalidText : public std::runtime_error {
 public:
  explicit InvalidText(std::size_t offset)
      : std::runtime_error("The text is not valid UTF-8 (byte " + std::to_string(offset) + ")."), offset_(offset) {}
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Decodes all of `text`, handing each code point to `out` in order. Returns
// false only under OnInvalid::reject, when the text is not well-formed (the
// code points before the fault have been handed on).
template <class Out>
bool decode_each(std::string_view text, OnInvalid on_invalid, Out&& out) {
  for (std::size_t i = 0; i < text.size();) {
    if (const std::optional<Decoded> d = decode(text.substr(i))) {
      out(d->cp);
      i += d->length;
      continue;
    }
    switch (on_invalid) {
      case OnInvalid::raise:
        throw InvalidText(i);
      case OnInvalid::reject:
        return false;
      case OnInvalid::replace:
        out(char32_t{0xFFFD});
        i += ill_formed_length(text.substr(i));
        break;
    }
  }
  return true;
}

// Whether XML 1.0 can carry `cp`: tab, line feed, carriage return, and
// U+0020 to U+10FFFF but for the surrogates, U+FFFE and U+FFFF. Not even a
// character reference may stand for the others.
constexpr bool xml_char(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// True when `text` is well-formed UTF-8 of characters XML can carry.
inline bool xml_carries(std::string_view text) {
  bool ok = true;
  return decode_each(text, OnInvalid::reject, [&](char32_t cp) { ok = ok && xml_char(cp); }) && ok;
}

// `text` as XML can carry it: each maximal ill-formed subpart and each
// character XML forbids becomes U+FFFD, everything else is kept. Every
// writer of XML puts its text through this, so that no name from outside
// (a file name's bytes, a control character) makes the document unreadable.
inline std::string xml_text(std::string_view text) {
  if (xml_carries(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  decode_each(text, OnInvalid::replace, [&](char32_t cp) { append(out, xml_char(cp) ? cp : char32_t{0xFFFD}); });
  return out;
}

// Where escaped text stands in an XML document.
enum class XmlEscape {
  // Character data: '&', '<' and '>' as entities.
  text,
  // An attribute value in double quotes: '&', '<', '>' and '"' as entities,
  // and the control characters as two-digit character references ("&#09;",
  // "&#10;", "&#13;"): a parser would turn tab, line feed and carriage
  // return into spaces. Live's sets escape '>' in values too.
  attribute,
  // The same with '>' as it is, which XML allows in a value (Premiere XML
  // as we write it).
  attribute_gt_as_is,
};

// Appends `text` escaped as `where` says; everything else goes as it is.
// The one escaper of every XML we write: the text is what XML can carry
// (checked, or put through xml_text, before).
inline void append_xml_escaped(std::string& out, std::string_view text, XmlEscape where) {
  std::size_t run = 0;
  char reference[] = "&#00;";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* rep = nullptr;
    switch (c) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = where != XmlEscape::attribute_gt_as_is ? "&gt;" : nullptr; break;
      case '"': rep = where != XmlEscape::text ? "&quot;" : nullptr; break;
      default:
        if (c < 0x20 && where != XmlEscape::text) {
          reference[2] = static_cast<char>('0' + c / 10);
          reference[3] = static_cast<char>('0' + c % 10);
          rep = reference;
        }
        break;
    }
    if (!rep) continue;
    out.append(text.substr(run, i - run));
    out.append(rep);
    run = i + 1;
  }
  out.append(text.substr(run));
}

inline std::filesystem::path to_path(std::string_view text) {
#ifdef _WIN32
  std::string whole;
  if (!decode_each(text, OnInvalid::reject, [](char32_t) {})) {
    decode_each(text, OnInvalid::replace, [&](char32_t cp) { append(whole, cp); });
    text = whole;
  }
#endif
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Outside text (a file name) made safe to print on one line: line breaks,
// tabs and other control characters (C0, DEL, C1, the Unicode line and
// paragraph separators) and bytes that are not UTF-8 become escapes (\n, \r,
// \t, \xNN, \u{NNNN}); everything else is kept. Every layer that names a
// file in a sentence uses it, so that no name can break a report's lines or
// drive the terminal.
inline std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  const auto byte_escape = [&](unsigned byte) {
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        byte_escape(c);
      } else {
        out += static_cast<char>(c);
      }
      ++p;
      continue;
    }
    const auto decoded = decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (!decoded) {
      byte_escape(c);
      ++p;
    } else if ((decoded->cp >= 0x80 && decoded->cp <= 0x9F) || decoded->cp == 0x2028 || decoded->cp == 0x2029) {
      std::snprintf(buf, sizeof buf, "\\u{%04x}", static_cast<unsigned>(decoded->cp));
      out += buf;
      p += decoded->length;
    } else {
      out.append(reinterpret_cast<const char*>(p), decoded->length);
      p += decoded->length;
    }
  }
  return out;
}

// A path made printable, read as UTF-8 on every system.
inline std::string printable_path(const std::filesystem::path& path) { return printable(from_path(path)); }

}  // namespace velmora::utf8
