// The tree for readers (AlsTree::for_reading): every accessor reads from it
// what it reads from the whole tree, over every set of the corpus; it holds
// no whitespace and none of the clip settings only Live uses, but keeps
// whatever a reader looks for wherever it sits; a damaged set is refused
// with the same sentence.

#include <gtest/gtest.h>

#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {
namespace {

// What the export side reads of a clip, apart from its element.
void expect_same_clip(const AlsClip& a, const AlsClip& b) {
  EXPECT_EQ(a.off, b.off);
  EXPECT_EQ(a.dur, b.dur);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.src_off_sec, b.src_off_sec);
  EXPECT_EQ(a.warped, b.warped);
  EXPECT_EQ(a.stretched, b.stretched);
  EXPECT_EQ(a.disabled, b.disabled);
  EXPECT_EQ(a.looped, b.looped);
  EXPECT_EQ(a.gain, b.gain);
  EXPECT_EQ(a.fade_in_sec, b.fade_in_sec);
  EXPECT_EQ(a.fade_out_sec, b.fade_out_sec);
  EXPECT_EQ(a.fade_nonlinear, b.fade_nonlinear);
  EXPECT_EQ(a.file_sr, b.file_sr);
  EXPECT_EQ(a.file_dur, b.file_dur);
  EXPECT_EQ(a.xfade_pre_sec, b.xfade_pre_sec);
  EXPECT_EQ(warp_markers(a.el), warp_markers(b.el));
  EXPECT_EQ(clip_file_duration(a.el), clip_file_duration(b.el));
  EXPECT_EQ(get_val(a.el, "Color"), get_val(b.el, "Color"));
}

TEST(ReadingTree, EveryCorpusSetReadsTheSameAsFromTheWholeTree) {
  for (const fs::path& set : corpus_sets()) {
    SCOPED_TRACE(set.filename().string());
    const pugi::xml_document whole = load_als(set);
    const pugi::xml_document reading = load_als(set, nullptr, AlsTree::for_reading);
    const pugi::xml_node a = whole.document_element(), b = reading.document_element();
    const TempoSettings tempo_a = read_tempo_settings(a), tempo_b = read_tempo_settings(b);
    EXPECT_EQ(tempo_a.tempo, tempo_b.tempo);
    EXPECT_EQ(tempo_a.automated, tempo_b.automated);
    EXPECT_EQ(is_unopened_import(a), is_unopened_import(b));
    const double bpm = tempo_a.tempo.value_or(120.0);
    const auto tracks_a = collect_session_clips(a, bpm, 48000, true);
    const auto tracks_b = collect_session_clips(b, bpm, 48000, true);
    ASSERT_EQ(tracks_a.size(), tracks_b.size());
    for (std::size_t t = 0; t < tracks_a.size(); ++t) {
      EXPECT_EQ(tracks_a[t].name, tracks_b[t].name);
      ASSERT_EQ(tracks_a[t].clips.size(), tracks_b[t].clips.size());
      for (std::size_t c = 0; c < tracks_a[t].clips.size(); ++c) expect_same_clip(tracks_a[t].clips[c], tracks_b[t].clips[c]);
    }
  }
}

// A clip as Live writes one, trimmed to what the case needs.
// The sentence a load of `set` as `tree` is refused with; empty when it loads.
std::string refusal(const fs::path& set, AlsTree tree) {
  try {
    load_als(set, nullptr, tree);
  } catch (const LiveSetReadError& e) {
    return e.what();
  }
  return {};
}

std::string set_with_clip(const std::string& inside) {
  return std::string(ALS_DECLARATION) +
         "<Ableton>\n\t<LiveSet>\n\t\t<Tracks>\n\t\t\t<AudioTrack Id=\"8\">\n\t\t\t\t<DeviceChain><MainSequencer><Sample>"
         "<ArrangerAutomation><Events>\n\t\t\t\t\t<AudioClip Id=\"0\" Time=\"0\">\n" +
         inside + "\n\t\t\t\t\t</AudioClip>\n</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain>"
                  "\n\t\t\t</AudioTrack>\n\t\t</Tracks>\n\t</LiveSet>\n</Ableton>\n";
}

TEST(ReadingTree, LeavesOutWhitespaceAndLiveOnlySettingsButKeepsWhatReadersSeek) {
  TempDir dir;
  const fs::path set = write_gzip(dir / "clip.als", set_with_clip(
      "\t\t\t\t\t\t<CurrentStart Value=\"0\" />\n"
      "\t\t\t\t\t\t<Grid>\n\t\t\t\t\t\t\t<FixedNumerator Value=\"1\" />\n\t\t\t\t\t\t</Grid>\n"
      "\t\t\t\t\t\t<Loop><LoopStart Value=\"0.5\" /><OutMarker Value=\"4\" /></Loop>\n"
      "\t\t\t\t\t\t<TimeSelection><AnchorTime Value=\"0\" /><AutomationTarget Id=\"7\" /></TimeSelection>\n"
      "\t\t\t\t\t\t<Onsets><UserOnsets /></Onsets>\n"
      "\t\t\t\t\t\t<Name Value=\"a &amp; b\" />\n"
      "\t\t\t\t\t\t<Data>\n\t\t\t\t\t\t\t0A0B\n\t\t\t\t\t\t</Data>\n"
      "\t\t\t\t\t\t<Notes><![CDATA[ <kept> ]]></Notes>"));
  const pugi::xml_document doc = load_als(set, nullptr, AlsTree::for_reading);
  const pugi::xml_node clip = find_path(doc.document_element(), ".//AudioClip");
  ASSERT_TRUE(clip);
  std::vector<std::string> children;
  for (pugi::xml_node c : clip.children()) children.emplace_back(c.name());
  // Grid and Onsets are Live's own; the time selection holds an automation
  // target, which the validator seeks anywhere; the loop loses its marker.
  EXPECT_EQ(children, (std::vector<std::string>{"CurrentStart", "Loop", "TimeSelection", "Name", "Data", "Notes"}));
  EXPECT_FALSE(clip.child("Loop").child("OutMarker"));
  EXPECT_STREQ(clip.child("Loop").child("LoopStart").attribute("Value").value(), "0.5");
  EXPECT_EQ(clip_name(clip), "a & b");
  // Text with more than whitespace stays as it is; no whitespace node is left.
  EXPECT_STREQ(clip.child("Data").child_value(), "\n\t\t\t\t\t\t\t0A0B\n\t\t\t\t\t\t");
  EXPECT_STREQ(clip.child("Notes").first_child().value(), " <kept> ");
  for_each_element(doc.document_element(), [](pugi::xml_node el) {
    for (pugi::xml_node c : el.children()) {
      if (c.type() == pugi::node_pcdata) {
        EXPECT_NE(std::string(c.value()).find_first_not_of(" \t\r\n"), std::string::npos);
      }
    }
  });
  // The whole tree keeps everything.
  const pugi::xml_document whole = load_als(set);
  EXPECT_TRUE(find_path(whole.document_element(), ".//AudioClip/Grid"));
  EXPECT_TRUE(find_path(whole.document_element(), ".//AudioClip/Onsets/UserOnsets"));
}

// A Grid outside an audio clip is not a clip setting.
TEST(ReadingTree, KeepsElementsOfTheSameNameOutsideAudioClips) {
  TempDir dir;
  const fs::path set = write_gzip(dir / "grid.als", std::string(ALS_DECLARATION) +
                                                        "<Ableton><LiveSet><Grid><Ntoles Value=\"2\" /></Grid>"
                                                        "<MidiClip><Grid /></MidiClip></LiveSet></Ableton>\n");
  const pugi::xml_document doc = load_als(set, nullptr, AlsTree::for_reading);
  EXPECT_TRUE(find_path(doc.document_element(), "LiveSet/Grid/Ntoles"));
  EXPECT_TRUE(find_path(doc.document_element(), "LiveSet/MidiClip/Grid"));
}

TEST(ReadingTree, RefusesADamagedSetWithTheSameSentence) {
  // Sets of several megabytes are read in pieces while they are unpacked:
  // a fault far into one, or after its root, is found as in a set read whole.
  std::string clips;
  for (int i = 0; i < 40000; ++i) clips += "<Grid><FixedNumerator Value=\"1\" /></Grid><Name Value=\"clip\" />\n";
  const std::string large = set_with_clip(clips);
  const auto large_with = [&](const std::string& inside) { return set_with_clip(clips + inside); };
  const std::vector<std::string> contents = {
      set_with_clip("<Grid><FixedNumerator Value=\"1\"></Grid>"),  // mismatched end tag inside a left-out element
      set_with_clip("<Name Value=\"a & b\" />"),                    // stray ampersand
      std::string(ALS_DECLARATION) + "<Ableton />\n<Second />\n",  // two roots
      "",
      large_with("<Name Value=\"a & b\" />"),
      large_with("<Name Value=\"\xff\" />"),  // not UTF-8
      large + "<Second />",
      large + "text after the root",
      large + "<!-- after --> <?pi?> <",
      large.substr(0, large.size() - 40),  // cut off in the middle
      std::string(ALS_DECLARATION) + "<!DOCTYPE Ableton [<!ENTITY e \"x\">]>" + large.substr(ALS_DECLARATION.size()),
      "  \n\t",
      // A fault early in a set of many pieces: the rest is still unpacked.
      set_with_clip("<Name Value=\"a & b\" />" + clips + clips + clips + clips),
  };
  TempDir dir;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path set = write_gzip(dir / ("bad" + std::to_string(i) + ".als"), contents[i]);
    const std::string whole_error = refusal(set, AlsTree::whole);
    const std::string reading_error = refusal(set, AlsTree::for_reading);
    EXPECT_FALSE(whole_error.empty());
    EXPECT_EQ(whole_error, reading_error);
  }
}

// The check unpacks a large set on its own: a set whose compressed data are
// cut short or damaged is refused with the unpacking's sentence, as when it
// is read whole, also when its content has an XML fault before the damage.
TEST(ReadingTree, RefusesDamagedCompressedDataWithTheUnpackingsSentence) {
  std::string clips;
  for (int i = 0; i < 40000; ++i) clips += "<Grid><FixedNumerator Value=\"1\" /></Grid><Name Value=\"clip\" />\n";
  const std::string gz = gzip_bytes(set_with_clip(clips));
  const std::string gz_with_fault = gzip_bytes(set_with_clip("<Name Value=\"a & b\" />" + clips));
  // Cut short, but ending in the whole file's trailer size.
  const auto cut_short = [](const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2) + bytes.substr(bytes.size() - 4);
  };
  // The bytes of the deflate data in their middle inverted.
  const auto damaged = [](std::string bytes) {
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"cut short", cut_short(gz), "is incomplete: the compressed file ended before the end-of-stream marker"},
      {"cut short after an XML fault", cut_short(gz_with_fault), "is incomplete"},
      {"damaged", damaged(gz), "is damaged: its compressed data are invalid"},
      {"damaged after an XML fault", damaged(gz_with_fault), "is damaged: its compressed data are invalid"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path set = dir / "Set.als";
    write_file(set, c.bytes);
    const std::string whole_error = refusal(set, AlsTree::whole);
    const std::string reading_error = refusal(set, AlsTree::for_reading);
    EXPECT_NE(whole_error.find(c.says), std::string::npos) << whole_error;
    EXPECT_EQ(whole_error, reading_error);
  }
}

// A set read for the exports is trimmed as it is unpacked, a piece at a
// time: wherever the pieces are cut (inside a tag, a quoted value, a
// comment, character data, whitespace, a left-out clip setting), the copy is
// the one made of the content whole.
TEST(ReadingTree, ContentTrimmedInPiecesIsTrimmedAsAWhole) {
  std::vector<std::string> contents;
  for (const fs::path& set : corpus_sets()) contents.push_back(read_als_bytes(set));
  contents.push_back(set_with_clip(
      "<Grid a='>' b=\"<\"><FixedNumerator Value=\"1\" /></Grid>  \n<!-- <Grid> --><![CDATA[ <x> ]]>"
      "<?pi <Grid>?><Name Value=\"x\"/>\t<LomId><FileRef /></LomId><Fade />"));
  // Cut off inside each kind of construct at the content's end.
  for (const char* tail : {"<", "<!", "<!-", "<!--x", "<![CDA", "<![CDATA[x", "<?x", "<a b=\"x>", "</Gr", "  ", "text"}) {
    contents.push_back(set_with_clip("<Grid>") + tail);
  }
  for (const std::string& content : contents) {
    std::string whole = content;
    whole.resize(live_set_internal::trim_for_reading(whole.data(), whole.size(), whole.data()));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                                    std::size_t{4099}, std::size_t{70000}}) {
      SCOPED_TRACE(piece);
      std::string out(content.size(), '\0');
      live_set_internal::ReadingTrim trim(out.data());
      for (std::size_t at = 0; at < content.size(); at += piece) {
        trim.feed(std::string_view(content).substr(at, piece));
      }
      out.resize(trim.finish());
      ASSERT_EQ(out, whole);
    }
  }
}

// A large set is read in pieces; one written as two gzip members, whose
// trailer does not tell the content's size, reads the same.
TEST(ReadingTree, ALargeSetReadInPiecesKeepsWhatReadersSeek) {
  std::string clips;
  for (int i = 0; i < 40000; ++i) clips += "<Grid><FixedNumerator Value=\"1\" /></Grid><Name Value=\"clip " + std::to_string(i) + "\" />\n";
  const std::string content = set_with_clip(clips);
  TempDir dir;
  const fs::path one = write_gzip(dir / "one.als", content);
  const std::size_t half = content.size() / 2;
  const fs::path two = dir / "two.als";
  write_file(two, gzip_bytes(content.substr(0, half)) + gzip_bytes(content.substr(half)));
  for (const fs::path& set : {one, two}) {
    SCOPED_TRACE(set.filename().string());
    AlsFraming framing;
    const pugi::xml_document doc = load_als(set, &framing, AlsTree::for_reading);
    const pugi::xml_node clip = doc.document_element().select_node("//AudioClip").node();
    ASSERT_TRUE(clip);
    EXPECT_EQ(std::distance(clip.children("Name").begin(), clip.children("Name").end()), 40000);
    EXPECT_EQ(std::string(clip.last_child().attribute("Value").value()), "clip 39999");
    EXPECT_FALSE(clip.child("Grid"));
    EXPECT_EQ(framing.head, content.substr(0, 64));
    EXPECT_TRUE(framing.ends_with_line_feed);
  }
}

// A reading of the tree may begin while the check of a large set goes on:
// what it emits is seen, in its order and before what it throws, only once
// the check has passed; a set the check refuses gives the check's sentence
// alone, whenever the check finds its fault.
TEST(ReadingTree, AReadingBesideTheCheckIsSeenOnlyOnceTheCheckHasPassed) {
  // Mostly settings the tree leaves out, so that the tree is whole well
  // before the check has read to a fault at the end.
  const std::string grid = "<Grid>" + std::string(40, ' ') +
                           "<FixedNumerator Value=\"1\" /><FixedDenominator Value=\"16\" /><GridIntervalPixel "
                           "Value=\"20\" /><Ntoles Value=\"2\" /><SnapToGrid Value=\"true\" /><Fixed Value=\"false\" />"
                           "</Grid>";
  std::string clips;
  for (int i = 0; i < 40000; ++i) clips += grid + "<Name Value=\"clip " + std::to_string(i) + " of the set\" />\n";
  const std::string large = set_with_clip(clips);
  TempDir dir;
  // What a reader that emits and then throws leaves: the error that came
  // through, the clips it read and what reached the sinks.
  struct Outcome {
    std::string error;
    std::size_t names = 0;
    std::vector<std::string> events;
  };
  const auto load_and_read = [](const fs::path& set) {
    Outcome out;
    const SinkRedirect redirect([&](std::string_view line) { out.events.emplace_back(line); },
                                [&](const Progress& p) { out.events.push_back("progress " + std::string(p.stage)); });
    pugi::xml_document doc;
    try {
      load_als_and_read(set, doc, [&] {
        const pugi::xml_node clip = doc.document_element().select_node("//AudioClip").node();
        out.names = static_cast<std::size_t>(std::distance(clip.children("Name").begin(), clip.children("Name").end()));
        emit_progress({"Reading clips"});
        emit("NOTE: first");
        emit("NOTE: second");
        throw FatalInputError("No tempo found.");
      });
    } catch (const FatalInputError& e) {
      out.error = e.what();
    }
    return out;
  };

  const Outcome read = load_and_read(write_gzip(dir / "good.als", large));
  EXPECT_EQ(read.error, "No tempo found.");
  EXPECT_EQ(read.names, 40000u);
  EXPECT_EQ(read.events, (std::vector<std::string>{"progress Reading clips", "NOTE: first", "NOTE: second"}));

  // Faults the tree's parser lets pass and the check does not.
  const std::vector<std::string> refused = {
      set_with_clip(clips + "<Name Value=\"a & b\" />"),
      set_with_clip(clips + "<Name Value=\"\xff\" />"),
      large + "<!-- after --> <?pi?> <",
      large + "<Second />",
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path set = write_gzip(dir / ("bad" + std::to_string(i) + ".als"), refused[i]);
    const std::string expected = refusal(set, AlsTree::whole);
    ASSERT_FALSE(expected.empty());
    const Outcome outcome = load_and_read(set);
    EXPECT_EQ(outcome.error, expected);
    EXPECT_TRUE(outcome.events.empty());
  }
}

}  // namespace
}  // namespace velmora::testing
