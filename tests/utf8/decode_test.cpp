// The one UTF-8 decoder under each policy. Expected code points are written
// from the encoding's definition and, for replacement, from the Unicode
// Standard's own example of U+FFFD per maximal ill-formed subpart (chapter 3,
// "U+FFFD Substitution of Maximal Subparts").

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8/utf8.hpp"

namespace {

using velmora::utf8::OnInvalid;

// The code points decode_each passes on, or nullopt when it refuses the text.
std::optional<std::u32string> decoded(std::string_view text, OnInvalid policy) {
  std::u32string out;
  if (!velmora::utf8::decode_each(text, policy, [&](char32_t cp) { out += cp; })) return std::nullopt;
  return out;
}

struct Case {
  const char* what;
  std::string_view bytes;
  std::u32string replaced;  // under OnInvalid::replace
  bool valid;
};

const Case CASES[] = {
    {"empty", "", U"", true},
    {"one byte", "A\x7F", U"A\x7F", true},
    {"two bytes", "\xC3\xA9", U"\u00E9", true},
    {"three bytes", "\xE2\x82\xAC", U"\u20AC", true},
    {"four bytes", "\xF0\x9F\x8E\xB5", U"\U0001F3B5", true},
    {"highest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
    {"around surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000", true},
    {"overlong two", "\xC0\x80", U"\uFFFD\uFFFD", false},
    {"overlong three", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", false},
    {"overlong four", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},
    {"low surrogate", "\xED\xBF\xBF" "x", U"\uFFFD\uFFFD\uFFFDx", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"lead byte past F4", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"cut at the end", "ab\xE2\x82", U"ab\uFFFD", false},
    {"cut before ASCII", "\xF0\x9F\x8E" "A", U"\uFFFDA", false},
    {"lone continuation", "\x80", U"\uFFFD", false},
    {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", false},
};

TEST(Utf8Decode, EachPolicy) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decoded(c.bytes, OnInvalid::replace), c.replaced);
    if (c.valid) {
      EXPECT_EQ(decoded(c.bytes, OnInvalid::reject), c.replaced);
      EXPECT_EQ(decoded(c.bytes, OnInvalid::raise), c.replaced);
    } else {
      EXPECT_EQ(decoded(c.bytes, OnInvalid::reject), std::nullopt);
      EXPECT_THROW(decoded(c.bytes, OnInvalid::raise), velmora::utf8::InvalidText);
    }
  }
}

TEST(Utf8Decode, RaiseNamesTheOffendingByte) {
  try {
    decoded("abc\xFF", OnInvalid::raise);
    FAIL() << "no exception";
  } catch (const velmora::utf8::InvalidText& e) {
    EXPECT_EQ(e.offset(), 3u);
  }
}

}  // namespace
