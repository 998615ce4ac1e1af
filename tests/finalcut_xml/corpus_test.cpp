// Every FCPXML document of the corpus, read in place. The expected values
// were read off the documents themselves: positions are the clip's offset
// less its parent's start plus the parent's position, on the timeline of the
// sequence's tcStart.

#include <gtest/gtest.h>

#include <algorithm>

#include "support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/finalcut_xml/shared.hpp"

namespace velmora {
namespace {

using fcpxml_test::corpus;

Rational R(long long n, long long d = 1) { return Rational::of(n, d); }

constexpr const char* NO_AUDIO = "No audio clips found in the FCPXML.";

struct Expected {
  const char* file;
  const char* sentence;  // the fixed sentence the timeline reader ends with, or nullptr
  std::size_t audio, video, markers;
  std::vector<std::pair<std::string, std::size_t>> tracks;  // name, clip count
};

TEST(FcpxmlCorpus, EveryDocumentReadsOrEndsWithItsSentence) {
  const Expected table[] = {
      {"otio_fcpx_clips.fcpxml", nullptr, 4, 4, 0, {{"dialogue", 2}, {"A2", 2}}},
      {"otio_fcpx_example.fcpxml", nullptr, 8, 8, 8, {{"dialogue", 3}, {"A2", 5}}},
      {"pn_1920x1080.fcpxml", NO_AUDIO, 0, 0, 0, {}},
      {"pn_24.fcpxml", nullptr, 20, 20, 29, {{"dialogue", 13}, {"dialogue (2)", 7}}},
      {"pn_25i.fcpxml", nullptr, 10, 10, 18, {{"dialogue", 6}, {"dialogue (2)", 4}}},
      {"pn_29.97d.fcpxml", nullptr, 10, 10, 20, {{"dialogue", 6}, {"dialogue (2)", 4}}},
      {"pn_AudioOnly.fcpxml", nullptr, 5, 0, 10, {{"effects", 3}, {"effects (2)", 2}}},
      {"pn_BasicMarkers.fcpxml", NO_AUDIO, 0, 0, 3, {}},
      {"pn_Complex.fcpxml", nullptr, 4, 2, 23, {{"dialogue", 2}, {"dialogue (2)", 1}, {"dialogue (3)", 1}}},
      {"pn_CompoundClips.fcpxml", NO_AUDIO, 0, 0, 2, {}},
      {"pn_DisabledClips.fcpxml", nullptr, 1, 1, 4, {{"dialogue", 1}}},
      // The first project holds only a compound clip.
      {"pn_KeywordsWithinFolders.fcpxml", NO_AUDIO, 0, 0, 0, {}},
      {"pn_MulticamMarkers.fcpxml", NO_AUDIO, 0, 0, 2, {}},
      {"pn_StandaloneAssetClip.fcpxml", "No <sequence> found in the FCPXML.", 0, 0, 0, {}},
      {"pn_Structure.fcpxml", NO_AUDIO, 0, 0, 0, {}},
      // 19 of its clips are retimed containers whose video counts in their
      // original time: each shows its video (reckoned by hand from their
      // timept points; one of them reversed).
      {"pn_TimelineSample.fcpxml", nullptr, 28, 66, 25, {{"dialogue", 1}, {"A2", 27}}},
      // Its asset declares neither sound nor picture.
      {"sonyfixer_Sample.fcpxmld", NO_AUDIO, 0, 0, 0, {}},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.file);
    const auto path = corpus(e.file);
    std::vector<std::string> notes;
    if (e.sentence) {
      try {
        (void)read_fcpxml_timeline(path, &notes);
        ADD_FAILURE() << "no error";
      } catch (const FatalInputError& err) {
        EXPECT_STREQ(err.what(), e.sentence);
      }
      if (std::string_view(e.sentence) == NO_AUDIO) {
        EXPECT_EQ(read_fcpxml_markers(path).size(), e.markers);
      }
      continue;
    }
    const FcpxmlContent content = _read(path);
    EXPECT_EQ(content.audio.size(), e.audio);
    EXPECT_EQ(content.video.size(), e.video);
    EXPECT_EQ(content.markers.size(), e.markers);
    std::vector<std::pair<std::string, std::size_t>> tracks;
    for (const auto& t : read_fcpxml_timeline(path, &notes)) {
      tracks.emplace_back(t.name, t.clips.size());
      for (std::size_t i = 1; i < t.clips.size(); ++i) {
        EXPECT_LE(t.clips[i - 1].start_sec + t.clips[i - 1].dur_sec, t.clips[i].start_sec) << t.name;
      }
    }
    EXPECT_EQ(tracks, e.tracks);
    EXPECT_EQ(read_fcpxml_video(path).size(), e.video);
    EXPECT_TRUE(std::is_sorted(content.markers.begin(), content.markers.end(),
                               [](const auto& a, const auto& b) { return a.sec < b.sec; }));
  }
}

const AafClip* find_clip(const std::vector<TimelineTrack>& tracks, const Rational& start, const std::string& name) {
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) {
      if (c.start_sec == start && c.name == name) return &c;
    }
  }
  return nullptr;
}

TEST(FcpxmlCorpus, AudioOnlyPositionsAndMarkers) {
  const auto tracks = read_fcpxml_timeline(corpus("pn_AudioOnly.fcpxml"));
  ASSERT_EQ(tracks.size(), 2u);
  const Rational forest = R(1550549, 24000);
  const Rational starts[] = {R(0), forest, forest * R(2)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tracks[0].clips[i].start_sec, starts[i]);
    EXPECT_EQ(tracks[0].clips[i].dur_sec, forest);
    EXPECT_EQ(tracks[0].clips[i].path, "/Users/user/Movies/FCPXMLTest.fcpbundle/Demo 1/Original Media/Forest Day.caf");
  }
  // Connected below the first two: at their parent's position plus offset.
  EXPECT_EQ(tracks[1].clips[0].start_sec, R(0));
  EXPECT_EQ(tracks[1].clips[1].start_sec, forest + R(455817, 20000));
  EXPECT_EQ(tracks[1].clips[1].dur_sec, R(44901810, 720000));
  const auto markers = read_fcpxml_markers(corpus("pn_AudioOnly.fcpxml"));
  ASSERT_EQ(markers.size(), 10u);
  EXPECT_EQ(markers[0], (TimelineMarker{R(998393, 120000), "Marker 1"}));
  EXPECT_EQ(markers.back(), (TimelineMarker{forest * R(2) + R(9607913, 360000), "Marker 2"}));
}

TEST(FcpxmlCorpus, ComplexSoundOfPictureClipsAndLevels) {
  const auto tracks = read_fcpxml_timeline(corpus("pn_Complex.fcpxml"));
  // The two picture-and-sound clips of the primary storyline are heard, at
  // their -96 dB level.
  const AafClip* nature = find_clip(tracks, R(0), "Nature Makes You Happy");
  ASSERT_NE(nature, nullptr);
  EXPECT_EQ(nature->dur_sec, R(355100, 2500));
  EXPECT_NEAR(*nature->gain, 1.58489e-5, 1e-9);
  const AafClip* land = find_clip(tracks, R(355100, 2500), "Is This The Land of Fire or Ice");
  ASSERT_NE(land, nullptr);
  const AafClip* music = find_clip(tracks, R(355100, 2500) + R(67929201, 720000),
                                   "Interstellar Soundtrack - No Time for Caution");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->src_off_sec, R(24982556, 720000));
  EXPECT_EQ(music->fade_in_sec, R(21334926, 720000));
  EXPECT_EQ(music->dur_sec, R(152333199, 720000));
}

TEST(FcpxmlCorpus, DisabledClipIsNotHeard) {
  std::vector<std::string> notes;
  const auto tracks = read_fcpxml_timeline(corpus("pn_DisabledClips.fcpxml"), &notes);
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(tracks[0].clips.size(), 1u);
  EXPECT_EQ(tracks[0].clips[0].start_sec, R(48200, 2400));
  EXPECT_EQ(tracks[0].clips[0].dur_sec, R(1663, 4));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("NOTE: 1 disabled clip(s)", 0), 0u);
  // Markers of titles and of the disabled clip are still the editor's markers.
  const auto markers = read_fcpxml_markers(corpus("pn_DisabledClips.fcpxml"));
  ASSERT_EQ(markers.size(), 4u);
  EXPECT_EQ(markers[0], (TimelineMarker{R(4), "Marker 1"}));
}

TEST(FcpxmlCorpus, TimelineSampleKeyframes) {
  const auto tracks = read_fcpxml_timeline(corpus("pn_TimelineSample.fcpxml"));
  const AafClip* music = find_clip(tracks, R(480480, 120000), "Eternal_Structures");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->dur_sec, R(90810720, 720000));
  EXPECT_EQ(music->fade_in_sec, R(2317580, 720000));
  ASSERT_EQ(music->gain_points.size(), 8u);
  EXPECT_NEAR(music->gain_points[0].position, 7849868.0 / 90810720.0, 1e-12);
  EXPECT_NEAR(music->gain_points[0].value, 1.584893, 1e-6);  // +4 dB
  EXPECT_NEAR(music->gain_points[1].value, 0.0177828, 1e-7);  // -35 dB
  EXPECT_NEAR(music->gain_points[7].position, 90749915.0 / 90810720.0, 1e-12);
}

TEST(FcpxmlCorpus, OtioDetachedSoundInsideClips) {
  const auto tracks = read_fcpxml_timeline(corpus("otio_fcpx_example.fcpxml"));
  // clip IMG_0687 at 120 s (start 37600/3000 s) holds a lane -1 clip whose
  // gap holds the sound: trimmed to the clip, it starts with the clip.
  const AafClip* c = find_clip(tracks, R(120), "");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dur_sec, R(10));
  EXPECT_EQ(c->src_off_sec, R(37600, 3000));
  EXPECT_EQ(c->path, "/Volumes/Media/otio/IMG_0687.MOV");
  // IMG_0687 under the gap at 40 s starts 2571768/720000 s into its sound.
  const AafClip* d = find_clip(tracks, R(40), "");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->src_off_sec, R(2571768, 720000));
}

TEST(FcpxmlCorpus, NrkVersionOneTwoProjectResourcesAndContainers) {
  const auto tracks = read_fcpxml_timeline(corpus("nrk_v1.2_BRENNER_DAGDROMMER.fcpxml"));
  // The first clip of the connected storyline in "02 -NONRO162447CD0002 I
  // gamlelandet" (at 259600/5000 s): a container of 66000/5000 s whose left
  // and right sound, 36.96 s each, is heard only within it, at its -11 dB
  // and with its fade-in.
  std::size_t found = 0;
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) {
      if (c.start_sec != R(259600, 5000) || c.dur_sec != R(66000, 5000)) continue;
      ++found;
      EXPECT_EQ(c.src_off_sec, R(256643000, 5000) - R(128311200, 2500));
      EXPECT_NEAR(*c.gain, 0.281838, 1e-6);
      EXPECT_EQ(c.fade_in_sec, R(470175, 262144));
    }
  }
  EXPECT_EQ(found, 2u);
  // A voice-over clip connected below the same container: its sound starts
  // 11/15 s into the file and is trimmed to the clip's length.
  const AafClip* voice = find_clip(tracks, R(259600, 5000) + R(213849, 48000), "");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->src_off_sec, R(11, 15));
  EXPECT_EQ(voice->dur_sec, R(1164711, 48000));
  EXPECT_EQ(voice->path, "/Volumes/Brenner_2A/Brenner_DAGDR\xC3\x98MMER/Lydffekter/HO VOICE DAGDR\xC3\x98MMER/"
                         "HO VOICE INTRO DAGDR\xC3\x98MMER.aiff");
  // Sound placed directly on the primary storyline.
  const AafClip* music = find_clip(tracks, R(21980400, 15000), "02 -NONRO162447CD0002 I gamlelandet - audio");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->dur_sec, R(171400, 5000));
  EXPECT_EQ(music->src_off_sec, R(7200, 15000));
}

TEST(FcpxmlCorpus, FirstCrossfadeOfPn24) {
  // Transition at 55600/2400 s, 40700/2400 s long (ending at 96300/2400 s),
  // around the edit at 76000/2400 s between the first two clips; the second
  // clip has start 79079/1600 s and lasts 901/24 s. Live plays the zone
  // before the later clip's start: the first clip runs on to the zone's end
  // and fades out over it, the second starts there with its media from the
  // zone's start (8.5 s before its own start) as pre-roll.
  const auto tracks = read_fcpxml_timeline(corpus("pn_24.fcpxml"));
  AafClip a{.start_sec = R(0), .dur_sec = R(96300, 2400), .name = "TestVideo",
            .path = "/Users/user/Movies/TestVideo.mp4", .src_off_sec = R(0)};
  a.fade_out_sec = R(40700, 2400);
  a.from_crossfade = true;
  AafClip b{.start_sec = R(96300, 2400), .dur_sec = R(76000, 2400) + R(901, 24) - R(96300, 2400), .name = "TestVideo",
            .path = "/Users/user/Movies/TestVideo.mp4", .src_off_sec = R(79079, 1600) - R(17, 2)};
  b.xfade_pre_sec = R(40700, 2400);
  b.from_crossfade = true;
  ASSERT_GE(tracks[0].clips.size(), 2u);
  EXPECT_EQ(tracks[0].clips[0], a);
  EXPECT_EQ(tracks[0].clips[1], b);
}

}  // namespace
}  // namespace velmora
