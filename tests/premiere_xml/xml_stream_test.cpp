// The Premiere XML writer's stream gives the bytes pugixml gives for the
// same tree saved with two-space indentation (the layout the writer had when
// it built the document as a tree): empty elements, text-only elements,
// nesting, escaping of text and attribute values with every character that
// needs it, pieces handed on as they fill, and CR LF line breaks on request.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>

#include "tests/support/support.hpp"
#include "velmora/core/core.hpp"
#include "velmora/premiere_xml/xml_stream.hpp"

namespace velmora {
namespace {

using premiere_xml_internal::XmlStream;

std::string pugixml_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Names, texts and values with the characters escaping is about.
const std::string kAwkward = std::string("a&b <c> \"d\" 'e' \t tab\nline\rcr ") + " \xc3\xa9";

TEST(XmlStream, WritesWhatPugixmlSavesForTheSameTree) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("xmeml");
  root.append_attribute("version") = "4";
  pugi::xml_node seq = root.append_child("sequence");
  seq.append_attribute("id") = kAwkward.c_str();
  seq.append_child("duration").text().set("120");
  seq.append_child("comment");
  seq.append_child("name").text().set(kAwkward.c_str());
  pugi::xml_node file = seq.append_child("file");
  file.append_attribute("id") = "file-1";
  pugi::xml_node media = seq.append_child("media");
  media.append_child("audio").append_child("samplecharacteristics").append_child("depth").text().set("16");
  media.append_child("video");

  std::string streamed;
  XmlStream out([&](std::string_view piece) { streamed += piece; }, false);
  out.open("xmeml", {{"version", "4"}});
  out.open("sequence", {{"id", kAwkward}});
  out.leaf("duration", 120);
  out.leaf("comment", "");
  out.leaf("name", kAwkward);
  out.leaf("file", "", {{"id", "file-1"}});
  out.open("media");
  out.open("audio");
  out.open("samplecharacteristics");
  out.leaf("depth", "16");
  out.close();
  out.close();
  out.open("video");
  out.close();
  out.close();
  out.close();
  out.close();
  out.finish();
  EXPECT_EQ(streamed, pugixml_text(doc));
}

// What XML cannot carry, where pugixml would write a character reference
// XML forbids (&#01;) or pass the bytes on: each control character and each
// run of bytes that is not UTF-8 becomes one U+FFFD ("\xEF\xBF\xBD"), in
// text and in attribute values alike, and the document parses.
TEST(XmlStream, WhatXmlCannotCarryBecomesTheReplacementCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"control characters", std::string("a\x01" "b\x1f" "c\x7f"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\x7f"},
      {"bytes of another encoding", "bad\xFF\xFE.wav", "bad\xEF\xBF\xBD\xEF\xBF\xBD.wav"},
      {"a sequence cut short", "caf\xC3", "caf\xEF\xBF\xBD"},
      {"an encoded surrogate", "x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"text XML carries", "Tak\xC3\xA9 \xF0\x9F\x8E\xB5", "Tak\xC3\xA9 \xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string streamed;
    XmlStream out([&](std::string_view piece) { streamed += piece; }, false);
    out.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.open("file", {{"id", c.text}});
    out.leaf("name", c.text);
    out.close();
    out.finish();
    EXPECT_EQ(streamed, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file id=\"" + c.written + "\">\n  <name>" +
                            c.written + "</name>\n</file>\n");
    EXPECT_EQ(test_support::xml_problems(streamed), "");
  }
}

TEST(XmlStream, HandsOnLargeDocumentsInPiecesAndEndsLinesAsAsked) {
  pugi::xml_document doc;
  pugi::xml_node list = doc.append_child("list");
  std::size_t pieces = 0;
  std::string streamed;
  XmlStream out(
      [&](std::string_view piece) {
        ++pieces;
        streamed += piece;
      },
      true);
  out.raw("<?xml version=\"1.0\"?>\n");
  out.open("list");
  for (int i = 0; i < 100000; ++i) {
    list.append_child("item").text().set(i);
    out.leaf("item", i);
  }
  out.close();
  out.finish();
  EXPECT_GT(pieces, 1u);
  std::string expected;
  for (const char c : "<?xml version=\"1.0\"?>\n" + pugixml_text(doc)) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(streamed, expected);
}

TEST(XmlStream, RefusesADocumentLeftOpen) {
  XmlStream out([](std::string_view) {}, false);
  out.open("a");
  EXPECT_THROW(out.finish(), Error);
  out.close();
  EXPECT_THROW(out.close(), Error);
}

}  // namespace
}  // namespace velmora
