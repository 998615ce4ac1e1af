// The one XML escaper, in each place text can stand. Expected text is
// written from the XML 1.0 rules for character data and attribute values
// (a literal '<' or '&' ends either; a '"' ends a double-quoted value; a
// parser normalises tab, line feed and carriage return in a value to spaces
// unless they are references) and from what Live's own sets hold ('>' as
// "&gt;" in values).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/utf8/utf8.hpp"

namespace {

using velmora::utf8::XmlEscape;

std::string escaped(std::string_view text, XmlEscape where) {
  std::string out = "kept:";
  velmora::utf8::append_xml_escaped(out, text, where);
  return out;
}

TEST(XmlEscape, EachPlaceEscapesWhatWouldEndItOrChangeOnReading) {
  struct Case {
    std::string_view text;
    const char* as_text;
    const char* as_attribute;
    const char* as_attribute_gt_as_is;
  };
  const Case cases[] = {
      {"", "kept:", "kept:", "kept:"},
      {"Dialog 1", "kept:Dialog 1", "kept:Dialog 1", "kept:Dialog 1"},
      {"R&B <take 2>", "kept:R&amp;B &lt;take 2&gt;", "kept:R&amp;B &lt;take 2&gt;", "kept:R&amp;B &lt;take 2>"},
      {"say \"hi\" 'there'", "kept:say \"hi\" 'there'", "kept:say &quot;hi&quot; 'there'",
       "kept:say &quot;hi&quot; 'there'"},
      {"a\tb\nc\rd", "kept:a\tb\nc\rd", "kept:a&#09;b&#10;c&#13;d", "kept:a&#09;b&#10;c&#13;d"},
      {"&amp;", "kept:&amp;amp;", "kept:&amp;amp;", "kept:&amp;amp;"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x99\xAA", "kept:\xC3\xA9t\xC3\xA9 \xE2\x99\xAA", "kept:\xC3\xA9t\xC3\xA9 \xE2\x99\xAA",
       "kept:\xC3\xA9t\xC3\xA9 \xE2\x99\xAA"},
      {"<<>>", "kept:&lt;&lt;&gt;&gt;", "kept:&lt;&lt;&gt;&gt;", "kept:&lt;&lt;>>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text, XmlEscape::text), c.as_text) << c.text;
    EXPECT_EQ(escaped(c.text, XmlEscape::attribute), c.as_attribute) << c.text;
    EXPECT_EQ(escaped(c.text, XmlEscape::attribute_gt_as_is), c.as_attribute_gt_as_is) << c.text;
  }
}

}  // namespace
