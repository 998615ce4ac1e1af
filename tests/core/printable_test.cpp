// Outside text (file names above all) printed on one line.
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

}  // namespace
}  // namespace velmora
