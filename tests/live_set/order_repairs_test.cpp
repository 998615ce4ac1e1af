#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora {
namespace {

using live_set_internal::restore_track_invariants;

namespace fs = std::filesystem;

constexpr unsigned kKeepWhitespace = pugi::parse_default | pugi::parse_ws_pcdata;

pugi::xml_node parse(pugi::xml_document& doc, const std::string& xml) {
  EXPECT_TRUE(doc.load_string(xml.c_str(), kKeepWhitespace));
  return doc.document_element();
}

std::string text_of(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// The Name values of the AudioClip children, in document order.
std::vector<std::string> clip_names(pugi::xml_node events) {
  std::vector<std::string> names;
  for (pugi::xml_node clip : events.children("AudioClip")) names.emplace_back(clip.child("Name").attribute("Value").value());
  return names;
}

TEST(SortEventsChronologically, OrdersByTimeThenCurrentStart) {
  struct Case {
    const char* label;
    std::string clips;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"times as text",
       R"(<AudioClip Time="16"><Name Value="16"/></AudioClip><AudioClip Time="4"><Name Value="4"/></AudioClip>)"
       R"(<AudioClip Time="8"><Name Value="8"/></AudioClip>)",
       {"4", "8", "16"}},
      {"CurrentStart when Time is missing or empty",
       R"(<AudioClip Time="3"><Name Value="t3"/></AudioClip><AudioClip><CurrentStart Value="2"/><Name Value="s2"/></AudioClip>)"
       R"(<AudioClip Time=""><CurrentStart Value="1"/><Name Value="s1"/></AudioClip>)",
       {"s1", "s2", "t3"}},
      {"unreadable Time is 0, not CurrentStart",
       R"(<AudioClip Time="1"><Name Value="t1"/></AudioClip><AudioClip Time="x"><CurrentStart Value="5"/><Name Value="x"/></AudioClip>)",
       {"x", "t1"}},
      {"no time at all sorts at 0, stable",
       R"(<AudioClip Time="2"><Name Value="p"/></AudioClip><AudioClip><Name Value="z1"/></AudioClip>)"
       R"(<AudioClip Time="-1"><Name Value="n"/></AudioClip><AudioClip Time="0"><Name Value="z2"/></AudioClip>)"
       R"(<AudioClip><CurrentStart Value=""/><Name Value="z3"/></AudioClip>)",
       {"n", "z1", "z2", "z3", "p"}},
      {"non-finite times count as 0",
       R"(<AudioClip Time="1"><Name Value="one"/></AudioClip><AudioClip Time="nan"><Name Value="nan"/></AudioClip>)"
       R"(<AudioClip Time="-0.5"><Name Value="neg"/></AudioClip><AudioClip Time="inf"><Name Value="inf"/></AudioClip>)",
       {"neg", "nan", "inf", "one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document doc;
    const pugi::xml_node events = parse(doc, "<Events>" + c.clips + "</Events>");
    sort_events_chronologically(events);
    EXPECT_EQ(clip_names(events), c.order);
  }
}

TEST(SortEventsChronologically, ClipsMoveWithTheirIndentation) {
  pugi::xml_document doc;
  const pugi::xml_node events = parse(doc,
                                      "<Events>\n"
                                      "\t<AudioClip Time=\"8\"/>\n"
                                      "\t<AudioClip Time=\"4\"/>\n"
                                      "\t<Other/>\n"
                                      "\t<AudioClip Time=\"6\"/>\n"
                                      "</Events>");
  sort_events_chronologically(events);
  // Each clip keeps the text that followed it, as in a tree whose elements
  // own their tails: the last clip's text was the closing indentation.
  // Other children stay ahead.
  EXPECT_EQ(text_of(events),
            "<Events>\n"
            "\t<Other/>\n"
            "\t<AudioClip Time=\"4\"/>\n"
            "\t<AudioClip Time=\"6\"/>\n"
            "<AudioClip Time=\"8\"/>\n"
            "\t</Events>");
}

TEST(SortEventsChronologically, LeavesOrderedListsUntouched) {
  const std::string xml =
      "<Events>\n\t<AudioClip Time=\"1\" Id=\"7\"/>\n\t<Other/>\n"
      "\t<AudioClip Time=\"1\"/>\n\t<AudioClip><CurrentStart Value=\"3\"/></AudioClip>\n</Events>";
  pugi::xml_document doc;
  const pugi::xml_node events = parse(doc, xml);
  sort_events_chronologically(events);
  EXPECT_EQ(text_of(events), xml);

  pugi::xml_document no_clips;
  const pugi::xml_node empty = parse(no_clips, "<Events>\n\t<FloatEvent Time=\"2\"/>\n</Events>");
  sort_events_chronologically(empty);
  renumber_clip_ids(empty);
  EXPECT_EQ(text_of(empty), "<Events>\n\t<FloatEvent Time=\"2\"/>\n</Events>");
}

TEST(RenumberClipIds, NumbersClipsInDocumentOrder) {
  pugi::xml_document doc;
  const pugi::xml_node events = parse(doc,
                                      R"(<Events><AudioClip Id="5" Time="0"/><Other Id="5"/><AudioClip Time="1" Id="5"/>)"
                                      R"(<AudioClip Id="9"/><AudioClip Time="3"/></Events>)");
  renumber_clip_ids(events);
  EXPECT_EQ(text_of(events),
            R"(<Events><AudioClip Id="0" Time="0"/><Other Id="5"/><AudioClip Time="1" Id="1"/>)"
            R"(<AudioClip Id="2"/><AudioClip Time="3" Id="3"/></Events>)");
}

std::string track_with_events(const std::string& clips) {
  return "<AudioTrack><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>" + clips +
         "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>";
}

TEST(RestoreTrackInvariants, RepairsEveryAudioTrackThatHasClips) {
  pugi::xml_document doc;
  const pugi::xml_node root = parse(
      doc, "<Ableton><LiveSet><Tracks>" + track_with_events(R"(<AudioClip Id="3" Time="8"/><AudioClip Id="3" Time="2"/>)") +
               "<AudioTrack><DeviceChain /></AudioTrack>" +
               "<MidiTrack><Events><MidiClip Id=\"4\" Time=\"9\"/><MidiClip Id=\"4\" Time=\"1\"/></Events></MidiTrack>" +
               track_with_events(R"(<AudioClip Time="1"/><AudioClip Time="0"/><AudioClip Time="0.5"/>)") +
               "</Tracks></LiveSet></Ableton>");
  const std::string midi_before = text_of(root.select_node("//MidiTrack").node());
  restore_track_invariants(root);
  std::vector<std::string> got;
  for (const auto& [index, track] : iter_audio_tracks(root)) {
    std::string line;
    for (pugi::xml_node clip : iter_audio_clips(track)) {
      line += std::string(clip.attribute("Id").value()) + "@" + clip.attribute("Time").value() + " ";
    }
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0@2 1@8 ", "", "0@0 1@0.5 2@1 "}));
  EXPECT_EQ(text_of(root.select_node("//MidiTrack").node()), midi_before);
}

TEST(RestoreTrackInvariants, PutsAShuffledRealTrackBack) {
  // The 70-clip track of a real Live 9 set, reversed, then repaired.
  pugi::xml_document doc = load_als(velmora::test_support::corpus_dir() / "als" / "L09.7.1_dawtool_live9-patch-markers-noauto.als");
  const pugi::xml_node root = doc.document_element();
  pugi::xml_node track;
  for (const auto& [index, audio_track] : iter_audio_tracks(root)) {
    if (iter_audio_clips(audio_track).size() == 70) track = audio_track;
  }
  ASSERT_TRUE(track);
  pugi::xml_node events = track_events(track);
  const std::vector<pugi::xml_node> original = iter_audio_clips(track);
  std::vector<double> times;
  for (pugi::xml_node clip : original) times.push_back(clip.attribute("Time").as_double());
  ASSERT_TRUE(std::adjacent_find(times.begin(), times.end(), std::greater_equal<>()) == times.end());
  for (auto it = original.rbegin(); it != original.rend(); ++it) events.append_move(*it);
  ASSERT_NE(iter_audio_clips(track), original);

  restore_track_invariants(root);
  std::vector<pugi::xml_node> repaired;
  for (pugi::xml_node clip : events.children("AudioClip")) repaired.push_back(clip);
  EXPECT_EQ(repaired, original);
  for (size_t i = 0; i < repaired.size(); ++i) EXPECT_EQ(repaired[i].attribute("Id").as_ullong(), i);
}

TEST(RestoreTrackInvariants, ShuffledClipsReturnWithTheirLayout) {
  // Every track of a real Live 12 set, its clips reversed together with the
  // indentation behind each, repairs to the same text as the untouched set.
  const fs::path set = velmora::test_support::corpus_dir() / "als" / "L12.2_owenbush_Broom_Bap.als";
  pugi::xml_document untouched = load_als(set);
  pugi::xml_document shuffled = load_als(set);
  int reversed_tracks = 0;
  for (const auto& [index, track] : iter_audio_tracks(shuffled.document_element())) {
    pugi::xml_node events = track_events(track);
    const std::vector<pugi::xml_node> clips = iter_audio_clips(track);
    if (clips.size() < 2) continue;
    ++reversed_tracks;
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
      const pugi::xml_node indentation = it->next_sibling();
      events.append_move(*it);
      if (indentation.type() == pugi::node_pcdata) events.append_move(indentation);
    }
  }
  ASSERT_GE(reversed_tracks, 9);
  ASSERT_NE(serialize_als(shuffled.document_element()), serialize_als(untouched.document_element()));
  restore_track_invariants(untouched.document_element());
  restore_track_invariants(shuffled.document_element());
  EXPECT_EQ(serialize_als(shuffled.document_element()), serialize_als(untouched.document_element()));
}

}  // namespace
}  // namespace velmora
