// The Premiere XML writer's stream gives the bytes pugixml gives for the
// same tree saved with two-space indentation (the layout the writer had when
// it built the document as a tree): empty elements, text-only elements,
// nesting, escaping of text and attribute values with every character that
// needs it, pieces handed on as they fill, and CR LF line breaks on request.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>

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
const std::string kAwkward = std::string("a&b <c> \"d\" 'e' \t tab\nline\rcr ") + '\x01' + '\x1f' + " \xc3\xa9";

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
