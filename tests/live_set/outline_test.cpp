// A set read in one pass for a summary (load_als_outline): every clip of
// every corpus set reaches the reader with what the reading tree holds of
// it, in document order, and the rest of the set reads as the reading tree
// does; clips cut by the pieces the content is unpacked in are read whole;
// what cannot be taken apart, or is not a set, is refused with a sentence.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/live_set/test_util.hpp"
#include "velmora/live_set/internal.hpp"
#include "velmora/live_set/live_set.hpp"

namespace velmora::testing {
namespace {

using live_set_internal::clip_filepath;

// What the summary and the exports read of a clip.
struct ClipFacts {
  std::string start, end, warped, name;
  std::optional<std::string> media;
  std::vector<WarpMarker> markers;
  bool unopened = false;
  bool sample_ref = false;
  friend bool operator==(const ClipFacts&, const ClipFacts&) = default;
};

ClipFacts facts_of(pugi::xml_node clip) {
  return {get_val(clip, "CurrentStart").value_or("-"), get_val(clip, "CurrentEnd").value_or("-"),
          get_val(clip, "IsWarped").value_or("-"),     clip_name(clip),
          clip_filepath(clip),                         warp_markers(clip),
          is_unopened_import(clip),                    static_cast<bool>(find_path(clip, ".//SampleRef"))};
}

// The clips as the outline hands them on, by index (from several threads).
struct Outline {
  pugi::xml_document rest;
  std::map<std::size_t, ClipFacts> clips;
};

Outline outline_of(const fs::path& set, ClipStandIn stand_in = ClipStandIn::with_attributes) {
  Outline o;
  std::mutex mutex;
  o.rest = load_als_outline(
      set,
      [&](std::size_t index, pugi::xml_node clip) {
        ClipFacts facts = facts_of(clip);
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(o.clips.emplace(index, std::move(facts)).second) << "clip " << index << " handed on twice";
      },
      stand_in);
  return o;
}

// The outermost AudioClip elements in document order.
std::vector<pugi::xml_node> clips_in(pugi::xml_node root) {
  std::vector<pugi::xml_node> clips;
  for_each_element(root, [&](pugi::xml_node n) {
    if (std::string_view(n.name()) != "AudioClip") return;
    for (pugi::xml_node up = n.parent(); up; up = up.parent()) {
      if (std::string_view(up.name()) == "AudioClip") return;
    }
    clips.push_back(n);
  });
  return clips;
}

TEST(SetOutline, EveryCorpusSetReadsAsTheReadingTree) {
  for (const fs::path& set : corpus_sets()) {
    SCOPED_TRACE(set.filename().string());
    const pugi::xml_document reading = load_als(set, nullptr, AlsTree::for_reading);
    const Outline o = outline_of(set);
    const std::vector<pugi::xml_node> expected = clips_in(reading.document_element());
    ASSERT_EQ(o.clips.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_TRUE(o.clips.contains(i)) << "clip " << i;
      EXPECT_EQ(o.clips.at(i), facts_of(expected[i])) << "clip " << i;
    }
    // The clips stand in the rest of the set where they were, empty.
    const pugi::xml_node a = reading.document_element(), b = o.rest.document_element();
    const std::vector<pugi::xml_node> stand_ins = clips_in(b);
    ASSERT_EQ(stand_ins.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FALSE(stand_ins[i].first_child()) << "clip " << i;
      EXPECT_STREQ(stand_ins[i].attribute("Id").value(), expected[i].attribute("Id").value());
    }
    EXPECT_EQ(read_tempo(a), read_tempo(b));
    const auto tracks_a = iter_audio_tracks(a), tracks_b = iter_audio_tracks(b);
    ASSERT_EQ(tracks_a.size(), tracks_b.size());
    for (std::size_t t = 0; t < tracks_a.size(); ++t) {
      EXPECT_EQ(track_name(tracks_a[t].second, "-"), track_name(tracks_b[t].second, "-"));
      EXPECT_EQ(iter_audio_clips(tracks_a[t].second).size(), iter_audio_clips(tracks_b[t].second).size());
    }
  }
}

TEST(SetOutline, BareClipsStandWhereTheClipsStood) {
  for (const fs::path& set : corpus_sets()) {
    SCOPED_TRACE(set.filename().string());
    const Outline with = outline_of(set);
    const Outline bare = outline_of(set, ClipStandIn::bare);
    EXPECT_EQ(bare.clips, with.clips);
    const std::vector<pugi::xml_node> stand_ins = clips_in(bare.rest.document_element());
    ASSERT_EQ(stand_ins.size(), with.clips.size());
    for (const pugi::xml_node clip : stand_ins) {
      EXPECT_FALSE(clip.first_attribute());
      EXPECT_FALSE(clip.first_child());
    }
    const pugi::xml_node a = with.rest.document_element(), b = bare.rest.document_element();
    EXPECT_EQ(read_tempo(a), read_tempo(b));
    const auto tracks_a = iter_audio_tracks(a), tracks_b = iter_audio_tracks(b);
    ASSERT_EQ(tracks_a.size(), tracks_b.size());
    for (std::size_t t = 0; t < tracks_a.size(); ++t) {
      EXPECT_EQ(iter_audio_clips(tracks_a[t].second).size(), iter_audio_clips(tracks_b[t].second).size());
    }
  }
}

// A set of `count` arrangement clips, each with a name of `name_bytes`
// characters, so that clips straddle the pieces the content is unpacked in.
std::string set_of_clips(int count, std::size_t name_bytes) {
  std::string xml = std::string(ALS_DECLARATION) +
                    "<Ableton>\n<LiveSet>\n<Tracks>\n<AudioTrack Id=\"1\"><Name><EffectiveName Value=\"Dialog\" />"
                    "</Name><DeviceChain><MainSequencer><Sample><ArrangerAutomation><Events>\n";
  for (int i = 0; i < count; ++i) {
    xml += "\t<AudioClip Id=\"" + std::to_string(i) + "\" Time=\"" + std::to_string(i) + "\">\n\t\t<CurrentStart Value=\"" +
           std::to_string(i) + "\" />\n\t\t<CurrentEnd Value=\"" + std::to_string(i + 1) + "\" />\n\t\t<Name Value=\"" +
           std::string(name_bytes, static_cast<char>('a' + i % 26)) +
           "\" />\n\t\t<Grid><FixedNumerator Value=\"1\" /></Grid>\n\t</AudioClip>\n";
  }
  return xml + "</Events></ArrangerAutomation></Sample></MainSequencer></DeviceChain></AudioTrack>\n</Tracks>\n"
               "<MainTrack><DeviceChain><Mixer><Tempo><Manual Value=\"97\" /></Tempo></Mixer></DeviceChain></MainTrack>\n"
               "</LiveSet>\n</Ableton>\n";
}

TEST(SetOutline, ClipsAcrossThePiecesOfTheContentAreReadWhole) {
  TempDir dir;
  // About 6 MB: clips of 3 KB cut by every megabyte, and one clip longer
  // than a piece.
  const int count = 2000;
  std::string xml = set_of_clips(count, 3000);
  const std::string long_name(3 << 20, 'z');
  const std::size_t last = xml.rfind("<Name Value=\"");
  xml.insert(last + 13, long_name);
  // And a tag outside the clips longer than a piece.
  const std::string long_track_name(std::size_t{1} << 20, 'y');
  xml.insert(xml.find("Dialog"), long_track_name);
  const fs::path set = write_gzip(dir / "many.als", xml);
  const Outline o = outline_of(set);
  ASSERT_EQ(o.clips.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const ClipFacts& c = o.clips.at(static_cast<std::size_t>(i));
    ASSERT_EQ(c.start, std::to_string(i));
    ASSERT_EQ(c.end, std::to_string(i + 1));
    const std::size_t name_size = i + 1 == count ? 3000 + long_name.size() : 3000;
    ASSERT_EQ(c.name.size(), name_size) << "clip " << i;
  }
  EXPECT_EQ(read_tempo(o.rest.document_element()), 97.0);
  const pugi::xml_node track = iter_audio_tracks(o.rest.document_element()).at(0).second;
  EXPECT_EQ(iter_audio_clips(track).size(), static_cast<std::size_t>(count));
  EXPECT_EQ(track_name(track, "-"), long_track_name + "Dialog");
}

TEST(SetOutline, AnEmptyClipElementIsAClipToo) {
  TempDir dir;
  std::string xml = set_of_clips(2, 4);
  xml.insert(xml.find("\t<AudioClip Id=\"1\""), "<AudioClip Id=\"9\" Time=\"3\"/>");
  const Outline o = outline_of(write_gzip(dir / "empty-clip.als", xml));
  ASSERT_EQ(o.clips.size(), 3u);
  EXPECT_EQ(o.clips.at(0).start, "0");
  EXPECT_EQ(o.clips.at(1).start, "-");
  EXPECT_EQ(o.clips.at(2).start, "1");
}

TEST(SetOutline, SampleReferencesAreThoseOfTheReadingTree) {
  // The clips are parsed whole, with the settings the reading tree leaves
  // out; a sample reference inside one of those counts only where the
  // reading tree keeps it (beside a file reference).
  TempDir dir;
  std::string xml = set_of_clips(3, 4);
  const auto into_clip = [&](int id, const std::string& inside) {
    const std::size_t at = xml.find("<CurrentEnd", xml.find("<AudioClip Id=\"" + std::to_string(id) + "\""));
    xml.insert(at, inside);
  };
  into_clip(0, "<Onsets><UserOnsets><SampleRef><DefaultDuration Value=\"5\" /></SampleRef></UserOnsets></Onsets>");
  into_clip(1, "<Grid><SampleRef><FileRef><Path Value=\"/x/a.wav\" /><OriginalFileSize Value=\"0\" />"
               "<OriginalCrc Value=\"0\" /></FileRef></SampleRef></Grid>");
  into_clip(2, "<SampleRef><SourceContext><SampleRef><DefaultDuration Value=\"5\" /></SampleRef></SourceContext>"
               "<FileRef><Path Value=\"/x/b.wav\" /><OriginalFileSize Value=\"0\" /><OriginalCrc Value=\"0\" />"
               "</FileRef></SampleRef>");
  const fs::path set = write_gzip(dir / "sample-refs.als", xml);
  const Outline o = outline_of(set);
  const pugi::xml_document reading = load_als(set, nullptr, AlsTree::for_reading);
  const std::vector<pugi::xml_node> expected = clips_in(reading.document_element());
  ASSERT_EQ(o.clips.size(), 3u);
  ASSERT_EQ(expected.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(o.clips.at(i), facts_of(expected[i])) << "clip " << i;
  EXPECT_FALSE(o.clips.at(0).sample_ref);
  EXPECT_EQ(o.clips.at(1).media, "/x/a.wav");
  EXPECT_TRUE(o.clips.at(1).unopened);
  EXPECT_EQ(o.clips.at(2).media, "/x/b.wav");
  EXPECT_TRUE(o.clips.at(2).unopened);
}

TEST(SetOutline, RefusesWhatItCannotTakeApartWithASentence) {
  TempDir dir;
  const std::string good = set_of_clips(3, 4);
  std::string in_comment = good;
  in_comment.insert(in_comment.find("<CurrentEnd"), "<!-- </AudioClip> -->");
  std::string nested = good;
  nested.insert(nested.find("<CurrentEnd"), "<Take><AudioClip Id=\"5\" /></Take>");
  std::string nested_open = good;
  nested_open.insert(nested_open.find("<CurrentEnd"), "<Take><AudioClip Id=\"5\"></AudioClip></Take>");
  const std::string gz = gzip_bytes(good);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"plain.als", good, "is a Live Set stored uncompressed (plain XML)"},
      {"cut.als", gz.substr(0, gz.size() / 2), "ended before the end-of-stream"},
      {"empty-content.als", gzip_bytes(""), "is empty"},
      {"ends-in-clip.als", gzip_bytes(good.substr(0, good.find("<CurrentEnd"))), "ends inside audio clip 1"},
      {"end-tag-in-comment.als", gzip_bytes(in_comment), "in audio clip 1"},
      {"clip-in-clip.als", gzip_bytes(nested_open), "in audio clip 1"},
      {"unclosed-outside.als", gzip_bytes("<Ableton><LiveSet>"), "not well-formed"},
      // Read as UTF-8 these would give other names than the whole tree does.
      {"latin1.als",
       gzip_bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + good.substr(good.find("<Ableton"))),
       "not in UTF-8"},
      {"utf16.als", gzip_bytes(std::string("\xff\xfe<\0a\0/\0>\0", 10)), "not in UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    write_file(path, c.bytes);
    try {
      outline_of(path);
      ADD_FAILURE() << "no error";
    } catch (const LiveSetReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
  // An empty clip element inside a clip is only part of that clip.
  const Outline o = outline_of(write_gzip(dir / "empty-clip-inside.als", nested));
  EXPECT_EQ(o.clips.size(), 3u);
}

TEST(SetOutline, WhatTheReaderThrowsComesThrough) {
  TempDir dir;
  const fs::path set = write_gzip(dir / "many.als", set_of_clips(3000, 500));
  EXPECT_THROW(load_als_outline(set,
                                [](std::size_t index, pugi::xml_node) {
                                  if (index == 1234) throw std::runtime_error("stop");
                                }),
               std::runtime_error);
}

}  // namespace
}  // namespace velmora::testing
