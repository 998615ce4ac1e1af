// Every interchange XML file of the corpus, read through the three readers.
// The expected values are taken from each file's own elements: track and
// clip item counts, start/end/in frames, transition bounds and alignments,
// Audio Levels values and keyframes, markers (see the comments per case).

#include <gtest/gtest.h>

#include <set>

#include "support.hpp"
#include "tests/support/support.hpp"

namespace velmora::testing {
namespace {

struct TrackCount {
  std::string name;
  std::size_t clips;
  bool muted = false;  // the track's own <enabled> is FALSE
};

struct CorpusCase {
  std::string file;
  std::string fatal;  // the timeline reader's sentence, or "" when it reads
  std::vector<TrackCount> tracks;
  // Enabled clip items on audio tracks that are no nests, counted in the file:
  // every one is either kept or merged as the other channel of a stereo pair.
  std::size_t enabled_items;
  std::vector<std::string> notes;
  std::size_t video_clips;
  std::size_t markers;
  // Level keyframes that gave their clips a curve, a fade or a level of
  // their own, those of stereo channels merged into a clip included.
  std::size_t keyframes = 0;
};

std::string stereo(int n) {
  return "Stereo: " + std::to_string(n) +
         " linked channel-pair clip(s) merged (Premiere exports stereo as two linked clips).";
}

const std::vector<CorpusCase>& corpus_cases() {
  static const std::vector<CorpusCase> cases = {
      // A7 is a mono track: its five items (trackindex 4) play that channel,
      // four of them beside the linked items of A5 (trackindex 3, a track
      // exploded from a stereo track) that play the whole file.
      {"nrk_60_sek_Jokulhlup.xml", "", {{"A1", 8}, {"A3", 6}, {"A5", 5}, {"A7", 5}, {"A8", 3}, {"A14", 5}}, 53,
       {stereo(21)}, 13, 0},
      {"nrk_Langoya6.xml", "", {{"A7", 8}, {"A9", 1}}, 18, {stereo(9)}, 0, 0, 8},
      {"nrk_clipmixer_-12dB.xml", "", {{"A1", 1}}, 2, {stereo(1)}, 0, 0},
      {"nrk_disabled.xml",
       "No audio clips found in the XML sequence. 2 disabled (muted) clip(s) in the Premiere sequence were skipped "
       "\xE2\x80\x94 they are silent in the timeline and are not imported into Live.",
       {},
       0,
       {},
       0,
       0},
      {"nrk_empty_project_clip_only.xml", "No <sequence> found in the XML.", {}, 0, {}, 0, 0},
      {"nrk_fade_in_and_out.xml", "", {{"A1", 1}}, 2, {stereo(1)}, 0, 0, 6},
      {"nrk_fcp7_music_only_timeline.xml", "", {{"A1", 17}}, 34, {stereo(17)}, 0, 0, 74},
      {"nrk_gain-12dB.xml", "", {{"A1", 1}}, 2, {stereo(1)}, 0, 0},
      // Mono items of a file's channels 1 and 2 (A1 and A3, A4 and A6) stay,
      // and so do the stereo clips laid on the mono tracks A1 and A2 (14
      // linked pairs, trackindex 1 and 2) and A4 and A5 (3 pairs): a mono
      // track plays its item's channel. Of the 35 level keyframes, the one of
      // clipitem-1437 (a single one at the item's own level 0.99763) gives its
      // clip nothing.
      {"nrk_large_Fri_vilje_master_11.xml",
       "",
       {{"A1", 283}, {"A2", 14}, {"A3", 263}, {"A4", 118}, {"A5", 3}, {"A6", 112}, {"A7", 10}, {"A9", 28},
        {"A11", 14}, {"A13", 2}, {"A15", 62}},
       961,
       {stereo(52)},
       463,
       1,
       34},
      {"nrk_premiere_cs6_soundtest.xml", "", {{"A1", 1}, {"A3", 1}}, 4, {stereo(2)}, 0, 0, 24},
      {"nrk_v1_taco1.xml", "", {{"A1", 2}, {"A2", 1}, {"A4", 1}, {"A5", 1}}, 6, {stereo(1)}, 7, 0, 14},
      {"otio_hiero_xml_export.xml", "No audio clips found in the XML sequence.", {}, 0, {}, 1, 0},
      {"otio_premiere_enable_property.xml",
       "",
       {{"A1", 3}, {"A3", 1}},
       8,
       {stereo(4),
        "NOTE: 2 disabled (muted) clip(s) in the Premiere sequence were skipped \xE2\x80\x94 they are silent in the "
        "timeline and are not imported into Live."},
       2,
       0},
      {"otio_premiere_example.xml",
       "",
       {{"A1", 2}, {"A3", 1}, {"A5", 1}, {"A7", 2}, {"A8", 2}},
       12,
       {stereo(4),
        "NOTE: 2 audio clip(s) in the Premiere sequence hold a nested sequence and were not imported "
        "\xE2\x80\x94 nests are not expanded; export the nested sequence on its own to bring in its audio."},
       1,
       3},
      {"otio_sample_just_track.xml", "No audio clips found in the XML sequence.", {}, 0, {}, 0, 0},
      // A3 and A4 are switched off (<enabled>FALSE</enabled> on the track).
      // Of the 10 level keyframes, the two of "MCU- Girl81" (flat at 1, its
      // own level) give it nothing.
      {"xmeml_Conecta_Test.xml",
       "",
       {{"A1", 33}, {"A2", 33}, {"A3", 29, true}, {"A4", 27, true}},
       124,
       {stereo(2)},
       85,
       2,
       8},
      {"xmeml_Mark_P.xml", "", {{"A1", 1}}, 2, {stereo(1)}, 1, 0},
  };
  return cases;
}

TEST(PremiereCorpus, EveryFileIsInTheTable) {
  std::set<std::string> listed;
  for (const auto& c : corpus_cases()) listed.insert(c.file);
  for (const auto& entry : fs::directory_iterator(velmora::test_support::corpus_dir() / "xmeml")) {
    if (entry.path().extension() == ".xml") {
      EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path();
    }
  }
}

TEST(PremiereCorpus, TracksNotesPictureAndMarkers) {
  for (const auto& c : corpus_cases()) {
    SCOPED_TRACE(c.file);
    const fs::path path = xmeml_corpus(c.file);
    const bool has_sequence = c.fatal != "No <sequence> found in the XML.";
    if (!c.fatal.empty()) {
      try {
        read_fcp7_timeline(path);
        ADD_FAILURE() << "no error";
      } catch (const FatalInputError& e) {
        EXPECT_EQ(e.what(), path.string() + ": " + c.fatal);
      }
    } else {
      const Fcp7Timeline t = read_fcp7_timeline(path);
      std::vector<std::string> names;
      std::size_t kept = 0, keyframes = 0;
      for (const auto& track : t.tracks) {
        names.push_back(track.name);
        kept += track.clips.size();
        for (const auto& clip : track.clips) {
          EXPECT_GT(clip.dur_sec, Rational(0)) << track.name;
          EXPECT_GE(clip.src_off_sec, Rational(0)) << track.name;
          keyframes += clip.level_keyframes.count;
        }
      }
      EXPECT_EQ(keyframes, c.keyframes);
      std::vector<std::string> want_names;
      for (const auto& tc : c.tracks) want_names.push_back(tc.name);
      EXPECT_EQ(names, want_names);
      for (std::size_t i = 0; i < std::min(t.tracks.size(), c.tracks.size()); ++i) {
        EXPECT_EQ(t.tracks[i].clips.size(), c.tracks[i].clips) << c.tracks[i].name;
        EXPECT_EQ(t.tracks[i].muted, c.tracks[i].muted) << c.tracks[i].name;
      }
      EXPECT_EQ(t.notes, c.notes);
      // Nothing lost: what the merge dropped are the other channels.
      std::size_t dropped = 0;
      if (!t.notes.empty() && t.notes[0].rfind("Stereo: ", 0) == 0) dropped = std::stoul(t.notes[0].substr(8));
      EXPECT_EQ(kept + dropped, c.enabled_items);
    }
    if (has_sequence) {
      EXPECT_EQ(read_fcp7_video(path).size(), c.video_clips);
      EXPECT_EQ(read_fcp7_markers(path).size(), c.markers);
    } else {
      EXPECT_THROW(read_fcp7_video(path), FatalInputError);
      EXPECT_THROW(read_fcp7_markers(path), FatalInputError);
    }
  }
}

struct ClipCase {
  const char* file;
  const char* track;
  std::size_t index;
  Rational start, dur, src_off;
  std::optional<double> gain;
  Rational fade_in, fade_out;
  Rational xfade_pre, xfade_post;
  std::vector<ClipKeyframe> curve;
  const char* path_tail;
  bool crossfade_out = false;  // fades out into the next clip's crossfade
};

TEST(PremiereCorpus, ClipsFromTheFilesOwnValues) {
  const double f1335 = 1335.0;
  const ClipCase cases[] = {
      // start 0, end 3000, in 0 at 25 fps; levels (0, 0), (1498, 0.99763), (2989, 0).
      {"nrk_fade_in_and_out.xml", "A1", 0, R(0), R(120), R(0), 0.99763, R(1498, 25), R(2989 - 1498, 25), R(0), R(0),
       {}, "Musikk/AUXMP_RSM014012_SIGNS_OF_LIFE.wav"},
      // Audio Levels value 0.250593, no keyframes; end 3606.
      {"nrk_clipmixer_-12dB.xml", "A1", 0, R(0), R(3606, 25), R(0), 0.250593, R(0), R(0), R(0), R(0), {},
       "Musikk/AUXMP_RSM014012_SIGNS_OF_LIFE.wav"},
      // The Gain filter is not Audio Levels: no clip gain.
      {"nrk_gain-12dB.xml", "A1", 0, R(0), R(120), R(0), std::nullopt, R(0), R(0), R(0), R(0), {},
       "Musikk/AUXMP_RSM014012_SIGNS_OF_LIFE.wav"},
      // start 1, end -1 before an end-black transition 168-312; in 0, out 311.
      {"nrk_Langoya6.xml", "A7", 0, R(1, 25), R(311, 25), R(0), std::nullopt, R(0), R(144, 25), R(0), R(0), {},
       "AUXMP_SCDV043801_THE_SECOND_COMING_A.wav"},
      // start and end -1 between start-black 702-752 and end-black 1685-1866; in 177 (out 1341: 1164 frames).
      {"nrk_Langoya6.xml", "A7", 1, R(702, 25), R(1164, 25), R(177, 25), std::nullopt, R(2), R(181, 25), R(0), R(0),
       {}, "AUXMP_SCDV043801_THE_SECOND_COMING_A.wav"},
      // 29.97: start -1 after a "start" transition 6-36 at the track's start,
      // end -1 before end-black 44251-44281; in 0, out 44275; level 1.
      {"xmeml_Mark_P.xml", "A1", 0, R(6 * 1001, 30000), R(44275LL * 1001, 30000), R(0), 1.0, R(30 * 1001, 30000),
       R(30 * 1001, 30000), R(0), R(0), {}, "marc_phillipson_032310.mov"},
      // Centred transition 1290-1335 between the first two items: zone 45
      // frames (1.8 s), which Live plays before the later clip's start, so
      // the items meet at 1335. First item: start 0, end -1, in 0, levels
      // (65.2857, 0.251189) (155, 0.112202) (1689, 0.0891251): the level
      // moves, so a curve over its 1335 frames; the zone is its fade-out.
      {"nrk_fcp7_music_only_timeline.xml", "A1", 0, R(0), R(1335, 25), R(0), 1.0, R(0), R(9, 5), R(0), R(0),
       {{65 / f1335, 0.251189}, {155 / f1335, 0.112202}, {1.0, 0.0891251}}, "INSEKT/SCD072839.wav", true},
      // Second item: start -1, end 1603, in 2540 (the media at 1290), the same
      // three keyframes: counted from 1290 they fit its 313 frames best, and
      // the first two lie before it. It starts at 1335 with the zone's 45
      // frames of media before it; its curve starts there with the level
      // 45 frames along the line from 0.112202 (1290) to 0.0891251 (1603).
      {"nrk_fcp7_music_only_timeline.xml", "A1", 1, R(1335, 25), R(1603 - 1335, 25), R(2540, 25), 1.0, R(0),
       R(0), R(9, 5), R(0), {{0.0, 0.112202 + (0.0891251 - 0.112202) * 45 / 313}, {1.0, 0.0891251}},
       "INSEKT/SCD072839.wav"},
      // v1 dialect: centred 110-116 before the first item (start -1) with no
      // item before it: a fade-in from 110; centred 329-335 after it (end -1)
      // into the next item: a crossfade, its fade-out. In 331 (the media at
      // 110), out 556; level 1.
      {"nrk_v1_taco1.xml", "A1", 0, R(110, 25), R(225, 25), R(331, 25), 1.0, R(6, 25), R(6, 25), R(0), R(0), {},
       "MXF/1080i/msub200012-2211035.MXF", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.track + " #" + std::to_string(c.index));
    const Fcp7Timeline t = read_fcp7_timeline(xmeml_corpus(c.file));
    const TimelineTrack* track = nullptr;
    for (const auto& tr : t.tracks) {
      if (tr.name == c.track) track = &tr;
    }
    ASSERT_NE(track, nullptr);
    ASSERT_LT(c.index, track->clips.size());
    const TimelineClip& clip = track->clips[c.index];
    EXPECT_EQ(clip.start_sec, c.start) << clip.start_sec.str();
    EXPECT_EQ(clip.dur_sec, c.dur) << clip.dur_sec.str();
    EXPECT_EQ(clip.src_off_sec, c.src_off) << clip.src_off_sec.str();
    EXPECT_EQ(clip.gain, c.gain);
    EXPECT_EQ(clip.fade_in_sec, c.fade_in) << clip.fade_in_sec.str();
    EXPECT_EQ(clip.fade_out_sec, c.fade_out) << clip.fade_out_sec.str();
    EXPECT_EQ(clip.xfade_pre_sec, c.xfade_pre) << clip.xfade_pre_sec.str();
    EXPECT_EQ(clip.xfade_post_sec, c.xfade_post) << clip.xfade_post_sec.str();
    EXPECT_EQ(clip.from_crossfade, c.xfade_pre.sign() != 0 || c.crossfade_out);
    ASSERT_EQ(clip.gain_points.size(), c.curve.size());
    for (std::size_t i = 0; i < c.curve.size(); ++i) {
      EXPECT_NEAR(clip.gain_points[i].position, c.curve[i].position, 1e-12);
      EXPECT_DOUBLE_EQ(clip.gain_points[i].value, c.curve[i].value);
    }
    ASSERT_TRUE(clip.path);
    EXPECT_TRUE(clip.path->ends_with(c.path_tail)) << *clip.path;
  }
}

TEST(PremiereCorpus, EveryItemPlaysItsOwnMediaRangeAcrossAlignedTransitions) {
  // nrk_fcp7_music_only_timeline.xml, A1: 17 clip items at 25 fps around
  // centred, start- and end-aligned transitions. Each item's own `out` - `in`
  // (which the reader never reads) is the media it plays, and it lies on the
  // timeline from `start`, or for an item whose start is -1 from `end` less
  // that length: each clip, with the crossfade pre-roll Live plays before
  // it, must cover exactly that media at exactly that place.
  const fs::path path = xmeml_corpus("nrk_fcp7_music_only_timeline.xml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str()));
  const pugi::xml_node track = doc.select_node("//sequence/media/audio/track").node();
  const auto frames = [](pugi::xml_node ci, const char* name) { return std::stoll(ci.child_value(name)); };
  struct Item {
    Rational media_at, length, in;
  };
  std::vector<Item> items;
  std::set<std::string> alignments;
  for (pugi::xml_node child : track.children()) {
    if (std::string_view(child.name()) == "transitionitem") alignments.insert(child.child_value("alignment"));
    if (std::string_view(child.name()) != "clipitem") continue;
    const long long start = frames(child, "start"), end = frames(child, "end");
    const long long length = frames(child, "out") - frames(child, "in");
    items.push_back({R(start != -1 ? start : end - length, 25), R(length, 25), R(frames(child, "in"), 25)});
  }
  ASSERT_EQ(items.size(), 17u);
  EXPECT_EQ(alignments, (std::set<std::string>{"center", "start", "end"}));
  const auto tracks = read_fcp7_timeline(path).tracks;
  ASSERT_EQ(tracks[0].clips.size(), 17u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const TimelineClip& clip = tracks[0].clips[i];
    EXPECT_EQ(clip.start_sec - clip.xfade_pre_sec, items[i].media_at);
    EXPECT_EQ(clip.dur_sec + clip.xfade_pre_sec, items[i].length);
    EXPECT_EQ(clip.src_off_sec, items[i].in);
  }
}

TEST(PremiereCorpus, SequenceMarkers) {
  // otio_premiere_example.xml: sequence markers "My MArker 1" at in 113,
  // "dsf" at 492 and an unnamed one at 298, at 30 fps; the markers inside
  // clip items (in 73) are not read.
  const auto markers = read_fcp7_markers(xmeml_corpus("otio_premiere_example.xml"));
  EXPECT_EQ(markers, (std::vector<TimelineMarker>{{R(113, 30), "My MArker 1"}, {R(298, 30), ""}, {R(492, 30), "dsf"}}));
}

}  // namespace
}  // namespace velmora::testing
