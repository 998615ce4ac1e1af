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
      // Three of its clips sit in compound clips (ref-clip).
      {"otio_fcpx_example.fcpxml", nullptr, 11, 11, 8, {{"dialogue", 3}, {"A2", 8}}},
      {"pn_1920x1080.fcpxml", NO_AUDIO, 0, 0, 0, {}},
      {"pn_24.fcpxml", nullptr, 22, 22, 30, {{"dialogue", 14}, {"dialogue (2)", 8}}},
      {"pn_25i.fcpxml", nullptr, 12, 12, 18, {{"dialogue", 7}, {"dialogue (2)", 5}}},
      {"pn_29.97d.fcpxml", nullptr, 12, 12, 20, {{"dialogue", 7}, {"dialogue (2)", 5}}},
      // Its channel sources give the clips the roles music and effects.
      {"pn_AudioOnly.fcpxml", nullptr, 5, 0, 10, {{"music", 3}, {"effects", 2}}},
      // Three markers and a chapter marker.
      {"pn_BasicMarkers.fcpxml", NO_AUDIO, 0, 0, 4, {}},
      // 23 markers and 7 chapter markers.
      {"pn_Complex.fcpxml", nullptr, 4, 2, 30, {{"dialogue", 2}, {"music", 1}, {"effects", 1}}},
      // Titles and a generator: no sound anywhere, also inside its compounds.
      {"pn_CompoundClips.fcpxml", NO_AUDIO, 0, 0, 2, {}},
      {"pn_DisabledClips.fcpxml", nullptr, 1, 1, 4, {{"dialogue", 1}}},
      // The first project holds only a compound clip, which holds the edit.
      {"pn_KeywordsWithinFolders.fcpxml",
       nullptr,
       12,
       43,
       0,
       {{"dialogue", 1}, {"dialogue (2)", 8}, {"dialogue (3)", 3}}},
      {"pn_MulticamMarkers.fcpxml", nullptr, 2, 2, 2, {{"dialogue", 2}}},
      {"pn_StandaloneAssetClip.fcpxml", "No <sequence> found in the FCPXML.", 0, 0, 0, {}},
      {"pn_Structure.fcpxml", NO_AUDIO, 0, 0, 0, {}},
      // 19 of its clips are retimed containers whose video counts in their
      // original time: each shows its video (reckoned by hand from their
      // timept points; one of them reversed).
      {"pn_TimelineSample.fcpxml",
       nullptr,
       28,
       66,
       25,
       {{"music", 1}, {"dialogue", 22}, {"dialogue (2)", 4}, {"effects", 1}}},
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
        EXPECT_EQ(err.what(), path.string() + ": " + e.sentence);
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

const TimelineClip* find_clip(const std::vector<TimelineTrack>& tracks, const Rational& start,
                              const std::string& name) {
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
  const TimelineClip* nature = find_clip(tracks, R(0), "Nature Makes You Happy");
  ASSERT_NE(nature, nullptr);
  EXPECT_EQ(nature->dur_sec, R(355100, 2500));
  EXPECT_NEAR(*nature->gain, 1.58489e-5, 1e-9);
  const TimelineClip* land = find_clip(tracks, R(355100, 2500), "Is This The Land of Fire or Ice");
  ASSERT_NE(land, nullptr);
  const TimelineClip* music = find_clip(tracks, R(355100, 2500) + R(67929201, 720000),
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
  const TimelineClip* music = find_clip(tracks, R(480480, 120000), "Eternal_Structures");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->dur_sec, R(90810720, 720000));
  EXPECT_EQ(music->fade_in_sec, R(2317580, 720000));
  // Its eight keyframes lie inside it; the level holds from its start to
  // the first (+4 dB) and from the last to its end.
  ASSERT_EQ(music->gain_points.size(), 10u);
  EXPECT_EQ(music->gain_points[0].position, 0.0);
  EXPECT_NEAR(music->gain_points[0].value, 1.584893, 1e-6);  // +4 dB
  EXPECT_NEAR(music->gain_points[1].position, 7849868.0 / 90810720.0, 1e-12);
  EXPECT_NEAR(music->gain_points[1].value, 1.584893, 1e-6);
  EXPECT_NEAR(music->gain_points[2].value, 0.0177828, 1e-7);  // -35 dB
  EXPECT_NEAR(music->gain_points[8].position, 90749915.0 / 90810720.0, 1e-12);
  EXPECT_EQ(music->gain_points[9].position, 1.0);
  EXPECT_EQ(music->gain_points[9].value, music->gain_points[8].value);
}

TEST(FcpxmlCorpus, OtioDetachedSoundInsideClips) {
  const auto tracks = read_fcpxml_timeline(corpus("otio_fcpx_example.fcpxml"));
  // clip IMG_0687 at 120 s (start 37600/3000 s) holds a lane -1 clip whose
  // gap holds the sound: trimmed to the clip, it starts with the clip.
  const TimelineClip* c = find_clip(tracks, R(120), "");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->dur_sec, R(10));
  EXPECT_EQ(c->src_off_sec, R(37600, 3000));
  EXPECT_EQ(c->path, "/Volumes/Media/otio/IMG_0687.MOV");
  // IMG_0687 under the gap at 40 s starts 2571768/720000 s into its sound.
  const TimelineClip* d = find_clip(tracks, R(40), "");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->src_off_sec, R(2571768, 720000));
}

TEST(FcpxmlCorpus, NrkVersionOneTwoProjectResourcesAndContainers) {
  const auto tracks = read_fcpxml_timeline(corpus("nrk_v1.2_BRENNER_DAGDROMMER.fcpxml"));
  // The first clip of the connected storyline in "02 -NONRO162447CD0002 I
  // gamlelandet" (at 259600/5000 s): a container of 66000/5000 s whose left
  // and right sound, 36.96 s each, is heard only within the sound's own
  // range (audioStart = start, audioDuration 3777600/240000 s: a split edit
  // that runs on after the picture), at its -11 dB. The storyline opens
  // with a 10400/5000 s transition from nothing, longer than the clip's own
  // 470175/262144 s fade-in: both channels fade in over it.
  std::size_t found = 0;
  for (const auto& t : tracks) {
    for (const auto& c : t.clips) {
      if (c.start_sec != R(259600, 5000) || c.dur_sec != R(3777600, 240000)) continue;
      ++found;
      EXPECT_EQ(c.src_off_sec, R(256643000, 5000) - R(128311200, 2500));
      EXPECT_NEAR(*c.gain, 0.281838, 1e-6);
      EXPECT_EQ(c.fade_in_sec, R(10400, 5000));
    }
  }
  EXPECT_EQ(found, 2u);
  // A voice-over clip connected below the same container: its sound starts
  // 11/15 s into the file and is trimmed to the clip's length.
  const TimelineClip* voice = find_clip(tracks, R(259600, 5000) + R(213849, 48000), "");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->src_off_sec, R(11, 15));
  EXPECT_EQ(voice->dur_sec, R(1164711, 48000));
  EXPECT_EQ(voice->path, "/Volumes/Brenner_2A/Brenner_DAGDR\xC3\x98MMER/Lydffekter/HO VOICE DAGDR\xC3\x98MMER/"
                         "HO VOICE INTRO DAGDR\xC3\x98MMER.aiff");
  // Sound placed directly on the primary storyline.
  const TimelineClip* music = find_clip(tracks, R(21980400, 15000), "02 -NONRO162447CD0002 I gamlelandet - audio");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->dur_sec, R(171400, 5000));
  EXPECT_EQ(music->src_off_sec, R(7200, 15000));
}

struct Placed {
  Rational start, dur, src_off;
  const char* name;
};

std::vector<Placed> audio_of(const std::filesystem::path& path) {
  std::vector<Placed> out;
  for (const AudioEntry& e : _read(path).audio) {
    out.push_back({e.clip.start_sec, e.clip.dur_sec, e.clip.src_off_sec, nullptr});
  }
  return out;
}

void expect_placed(const std::vector<Placed>& got, const std::vector<Placed>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].start, want[i].start) << got[i].start.str();
    EXPECT_EQ(got[i].dur, want[i].dur) << got[i].dur.str();
    EXPECT_EQ(got[i].src_off, want[i].src_off) << got[i].src_off.str();
  }
}

TEST(FcpxmlCorpus, MulticamClipsPlayTheirActiveAngle) {
  // Both mc-clips take angle D, then B, with srcEnable "all"; the sequence's
  // tcStart equals the first one's offset. First: start 19299280/1920000 s,
  // 76876800/1920000 s long, at 0; angle D's "Cam 4" sits at 101101/24000 s
  // of the multicam from its media 0, so it plays its media from
  // 19299280/1920000 - 101101/24000 = 7007/1200 s. Second: at 40.04 s from
  // 313313/24000 s for 240240/24000 s; "Cam 2" sits at 125125/24000 s:
  // media from 188188/24000 s. The "Music Angle" is not active.
  const auto path = corpus("pn_MulticamMarkers.fcpxml");
  expect_placed(audio_of(path), {{R(0), R(1001, 25), R(7007, 1200), "Cam 4"},
                                 {R(1001, 25), R(1001, 100), R(188188, 24000), "Cam 2"}});
  const auto tracks = read_fcpxml_timeline(path);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].clips[0].path, "/Users/user/Movies/Cam 4.mp4");
  EXPECT_EQ(tracks[0].clips[1].path, "/Users/user/Movies/Cam 2.mp4");
  // The markers of the clips in the timeline, not those inside the angles.
  EXPECT_EQ(read_fcpxml_markers(path),
            (std::vector<TimelineMarker>{{R(137137, 12000) - R(19299280, 1920000), "Marker on Multicam Clip 1"},
                                         {R(1001, 25) + R(139139, 8000) - R(313313, 24000),
                                          "Marker on Multicam Clip 2"}}));
}

TEST(FcpxmlCorpus, CompoundClipHoldingTheWholeEdit) {
  // pn_KeywordsWithinFolders: the first project is one compound clip
  // ("Broadcast Safe", offset 0, start 0, 6593587/24000 s) whose sequence
  // (tcStart 0) holds the edit, so each clip sits at its own offset there.
  // Six clips carry split edits: their sound starts at offset + audioStart
  // - start, for audioDuration, from audioStart less the asset's start in
  // the media. The clips of assets without sound are not heard. Values
  // written down from the document (times in 1/24000 s), checked against
  // an independent reading of it.
  const Rational d = R(1, 24000);
  const Rational mvi_3559_003 = R(6794788, 30000), mvi_3559 = R(3210207, 30000), mvi_9699 = R(5520515) * d;
  expect_placed(
      audio_of(corpus("pn_KeywordsWithinFolders.fcpxml")),
      {
          // connected below the first clip on lane -2, the whole edit long
          {R(0), R(6593587) * d, R(0), "El_Huaynazo"},
          // offset 278278, start 2526524, audioStart 2477475, audioDuration 565565
          {R(278278 + 2477475 - 2526524) * d, R(565565) * d, R(2477475) * d, "00000 (split)"},
          // offset 794794, start 5462057, audioStart 5447042, audioDuration 91091
          {R(794794 + 5447042 - 5462057) * d, R(91091) * d, R(5447042) * d - mvi_3559_003, "MVI_3559.MOV_003"},
          {R(1011010) * d, R(257257) * d, R(3572569) * d, "00000"},
          {R(1268267) * d, R(448448) * d, R(4305301) * d, "00000"},
          {R(1716715) * d, R(154154) * d, R(3850847) * d, "00000"},
          {R(1870869) * d, R(818818) * d, R(5331326) * d, "00000"},
          // offset 2689687, start 2590188, audioStart 2591189, audioDuration 358358
          {R(2689687 + 2591189 - 2590188) * d, R(358358) * d, R(2591189) * d - mvi_3559, "MVI_3559.MOV"},
          // offset 3049046, start 6443437, audioStart 6410404, audioDuration 316316
          {R(3049046 + 6410404 - 6443437) * d, R(316316) * d, R(6410404) * d, "00000 (split)"},
          // offset 3530527, start 13108095, audioStart 13049036, audioDuration 406406
          {R(3530527 + 13049036 - 13108095) * d, R(406406) * d, R(13049036) * d, "00000 (split)"},
          // offset 3877874, start 697697/3000 s
          {R(3877874) * d, R(271271) * d, R(697697, 3000) - mvi_9699, "MVI_9699.MOV"},
          // offset 4149145, start 8668660, audioStart 8629621, audioDuration 650650
          {R(4149145 + 8629621 - 8668660) * d, R(650650) * d, R(8629621) * d, "00000 (split)"},
      });
}

TEST(FcpxmlCorpus, FirstCrossfadeOfPn24) {
  // Transition at 55600/2400 s, 40700/2400 s long (ending at 96300/2400 s),
  // around the edit at 76000/2400 s between the first two clips; the second
  // clip has start 79079/1600 s and lasts 901/24 s. Live plays the zone
  // before the later clip's start: the first clip runs on to the zone's end
  // and fades out over it, the second starts there with its media from the
  // zone's start (8.5 s before its own start) as pre-roll.
  // The storyline opens with a transition from nothing (offset 0, 28600/2400
  // s): the first clip fades in over it.
  // Both clips conform their 23.98 fps media to the 24 fps timeline: they
  // play 1001/1000 s of media per second, so the pre-roll's 8.5 s of
  // timeline are 8.5085 s of media.
  const auto tracks = read_fcpxml_timeline(corpus("pn_24.fcpxml"));
  TimelineClip a{.start_sec = R(0), .dur_sec = R(96300, 2400), .name = "TestVideo",
                 .path = "/Users/user/Movies/TestVideo.mp4", .src_off_sec = R(0)};
  a.fade_in_sec = R(28600, 2400);
  a.fade_out_sec = R(40700, 2400);
  a.from_crossfade = true;
  a.speed = ClipSpeed{R(1001, 1000), true};
  TimelineClip b{.start_sec = R(96300, 2400),
                 .dur_sec = R(76000, 2400) + R(901, 24) - R(96300, 2400),
                 .name = "TestVideo",
                 .path = "/Users/user/Movies/TestVideo.mp4",
                 .src_off_sec = R(79079, 1600) - R(17017, 2000)};
  b.xfade_pre_sec = R(40700, 2400);
  b.from_crossfade = true;
  b.speed = ClipSpeed{R(1001, 1000), true};
  ASSERT_GE(tracks[0].clips.size(), 2u);
  EXPECT_EQ(tracks[0].clips[0], a);
  EXPECT_EQ(tracks[0].clips[1], b);
}

}  // namespace
}  // namespace velmora
