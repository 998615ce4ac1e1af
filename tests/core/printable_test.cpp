// Outside text (file names above all) printed on one line, and quoted in messages.
#include <gtest/gtest.h>

#include "velmora/core/core.hpp"

namespace velmora {
namespace {

TEST(Printable, EscapesWhatBreaksALineOrDrivesTheTerminal) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Set.als", "Set.als"},
      {"/Users/ana/Proj\xc3\xa9kt/Set \xf0\x9f\x8e\xb5.als", "/Users/ana/Proj\xc3\xa9kt/Set \xf0\x9f\x8e\xb5.als"},
      {"C:\\Sets\\a.als", "C:\\Sets\\a.als"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\xc2\x9b" "31m", "\\u{009b}31m"},                  // C1 control sequence introducer
      {"line\xe2\x80\xa8sep", "line\\u{2028}sep"},          // Unicode line separator
      {"\xff\xfe", "\\xff\\xfe"},                          // not UTF-8
      {"\xc0\xaf", "\\xc0\\xaf"},                          // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                  // a surrogate
      {"cut \xe2\x82", "cut \\xe2\\x82"},                  // a sequence cut off
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
  EXPECT_EQ(printable_path(std::filesystem::path("dir/a\nb.als")), "dir/a\\nb.als");
}

// Expected texts as Python's repr() writes the same strings.
TEST(QuotedLiteral, ChoosesTheQuoteAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"3/5", "'3/5'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {"\x1b[2J\x7f", "'\\x1b[2J\\x7f'"},
      {std::string("nul\0", 4), "'nul\\x00'"},
      {"T\xc3\xb6n\xc3\xab 4/4", "'T\xc3\xb6n\xc3\xab 4/4'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace velmora
