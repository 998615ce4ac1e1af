/*
 * Tests the colour record and how colours are applied to a document. A ColorData holds a list of
 * track colour texts and a list of clip colour lists. colors_to_json writes it as compact ASCII
 * JSON, and colors_json_size predicts that length without writing. colors_from_json reads it back
 * and returns nullopt for anything outside its narrow shape. The last two tests check that
 * apply_track_color and apply_clip_color set a Value only on a node's direct Color child in a
 * pugixml tree.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>

#include "velmora/colors/colors.hpp"

namespace velmora {
namespace {

// Keys come out tracks before clips with no spaces, and an empty record still writes both keys
// with empty arrays.
TEST(ColorRecord, IsCompactJsonWithTracksFirst) {
  EXPECT_STREQ(COLORS_KEY, "velmora:colors");
  const ColorData data{{"16", "0"}, {{"16", "0"}, {}}};
  EXPECT_EQ(colors_to_json(data), R"({"tracks":["16","0"],"clips":[["16","0"],[]]})");
  EXPECT_EQ(colors_to_json(ColorData{}), R"({"tracks":[],"clips":[]})");
}

TEST(ColorRecord, WritesOnlyAsciiAndReadsBackEveryCharacter) {
  // The data mixes non-ASCII letters, quotes, a backslash, a character beyond the basic plane, a
  // tab, a newline and an empty string, so each escaping path is hit at least once.
  const ColorData data{{"Grün", "\"q\"\\", "🎵", "tab\there"}, {{"ß"}, {}, {"x\ny"}, {"", "0"}}};
  const std::string json = colors_to_json(data);
  // Every written byte must be printable ASCII, so controls below 0x20 and all bytes from 0x80 up
  // have to leave as escapes.
  for (const char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << json;
  for (const char c : json) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << json;
  EXPECT_NE(json.find(R"("Gr\u00fcn")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("\ud83c\udfb5")"), std::string::npos) << json;
  EXPECT_EQ(colors_from_json(json), data);
}

TEST(ColorRecord, MeasuredSizeIsTheWrittenLength) {
  // The written record is the reference: every shape of table, plain
  // colours and every kind of byte that is escaped or replaced.
  const ColorData cases[] = {
      {},
      {{"16"}, {}},
      {{}, {{}}},
      {{"16", "0"}, {{"16", "0"}, {}}},
      {{"0"}, {{}, {}, {"1", "22", "333"}}},
      {{"", ""}, {{""}}},
      {{"Grün"}, {{"0"}}},
      {{"0"}, {{"\"\"", "a\\b"}}},
      {{"tab\there", "\x01", "\x7f"}, {}},
      {{"🎵"}, {{"\xff\xfe"}, {"ab\xc3"}}},
  };
  // For each case, colors_json_size must equal the length of the text actually written, including
  // the bytes that are not valid UTF-8 in the last case.
  for (const ColorData& data : cases) {
    EXPECT_EQ(colors_json_size(data), colors_to_json(data).size()) << colors_to_json(data);
  }
  // 100 tracks with one- or two-digit texts (t % 70), each with 500 clip colours, check that the
  // size stays exact when the counts grow.
  ColorData large;
  for (int t = 0; t < 100; ++t) {
    large.tracks.push_back(std::to_string(t % 70));
    large.clips.emplace_back(500, "0");
  }
  EXPECT_EQ(colors_json_size(large), colors_to_json(large).size());
}

TEST(ColorRecord, ReadsWholeNumbersAsTheirText) {
  // Key order is free, bare whole numbers read as their decimal text, and surrounding whitespace
  // and unknown keys are ignored.
  EXPECT_EQ(colors_from_json(R"( {"clips": [[3, "4"]], "tracks": [16, "0"], "extra": true} )"),
            (ColorData{{"16", "0"}, {{"3", "4"}}}));
  EXPECT_EQ(colors_from_json(R"({"tracks":["\u00dc"],"clips":[[]]})"), (ColorData{{"Ü"}, {{}}}));
}

TEST(ColorRecord, AnythingElseReadsAsAbsent) {
  // Each input must give nullopt, never a partial record. The cases are trailing text, an unclosed
  // object, a non-object top level, a missing key, wrong container types, non-whole numbers,
  // booleans, null, nested arrays, an object inside clips, a lone surrogate escape, and 200000
  // nested brackets.
  const std::string cases[] = {
      "",
      "not json",
      R"({"tracks":["1"],"clips":[[]]} trailing)",
      R"({"tracks":["1"],"clips":[[]])",
      "[]",
      "null",
      R"("text")",
      R"({"tracks":["1"]})",
      R"({"clips":[[]]})",
      R"({"tracks":"1","clips":[[]]})",
      R"({"tracks":["1"],"clips":["1"]})",
      R"({"tracks":["1"],"clips":{"a":[]}})",
      R"({"tracks":[1.5],"clips":[]})",
      R"({"tracks":[true],"clips":[]})",
      R"({"tracks":[null],"clips":[]})",
      R"({"tracks":[["1"]],"clips":[]})",
      R"({"tracks":[],"clips":[[{"c":"1"}]]})",
      R"({"tracks":["\ud800"],"clips":[]})",
      std::string(200000, '[') + std::string(200000, ']'),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(colors_from_json(text), std::nullopt) << text.substr(0, 60);
  }
}

// Saves the whole document without indentation, so two snapshots compare byte for byte.
std::string text_of(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

TEST(ApplyColor, ReplacesTheDirectColorValueOnly) {
  pugi::xml_document doc;
  // The clip's Color has no Value attribute, so the apply functions must add one, not only
  // overwrite an existing one.
  ASSERT_TRUE(doc.load_string(R"(<AudioTrack><Color Value="3"/><AudioClip><Color/></AudioClip></AudioTrack>)"));
  const pugi::xml_node track = doc.document_element();
  // The colour may be given as an integer or as text. Both end as the same attribute text, and -1
  // keeps its sign.
  EXPECT_TRUE(apply_track_color(track, 16));
  EXPECT_STREQ(track.child("Color").attribute("Value").value(), "16");
  EXPECT_TRUE(apply_track_color(track, "25"));
  EXPECT_STREQ(track.child("Color").attribute("Value").value(), "25");
  EXPECT_TRUE(apply_clip_color(track.child("AudioClip"), std::string("7")));
  EXPECT_STREQ(track.child("AudioClip").child("Color").attribute("Value").value(), "7");
  EXPECT_TRUE(apply_clip_color(track.child("AudioClip"), -1));
  EXPECT_STREQ(track.child("AudioClip").child("Color").attribute("Value").value(), "-1");
}

TEST(ApplyColor, CreatesNothingWithoutAColorChild) {
  pugi::xml_document doc;
  // The only Color here is a grandchild under Name, which must not count as the track's own
  // colour.
  ASSERT_TRUE(doc.load_string(R"(<AudioTrack><Name><Color Value="1"/></Name><AudioClip/></AudioTrack>)"));
  const std::string before = text_of(doc);
  // Both calls return false, and the saved text must be identical before and after, so nothing was
  // created.
  EXPECT_FALSE(apply_track_color(doc.document_element(), 16));
  EXPECT_FALSE(apply_clip_color(doc.document_element().child("AudioClip"), "16"));
  EXPECT_EQ(text_of(doc), before);
}

}  // namespace
}  // namespace velmora
