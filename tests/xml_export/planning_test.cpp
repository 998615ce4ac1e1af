// The planning half of the XML export: format and frame-rate checks, the
// picture track, delivered tracks and their gains, fade pairs and crossfades
// in each format's form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/xml_export/support.hpp"
#include "velmora/xml_export/internal.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace xml_export_internal;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plans the set for one format and keeps the lines.
struct Planned {
  XmlPlanning p;
  Report report;
};

void plan(Planned& out, const fs::path& als, bool premiere, const Features& features = {}) {
  out.p.premiere = premiere;
  out.p.rate = test_support::rate_of("24");
  captured([&] { plan_set_for_xml(out.p, als, std::nullopt, features, out.report); });
}

const PlannedTrack& track_named(const XmlPlanning& p, const std::string& name) {
  for (const PlannedTrack& t : p.plans) {
    if (t.name == name) return t;
  }
  throw std::runtime_error("no planned track " + name);
}

TEST(XmlExportSettings, UnknownFormatEndsBeforeAnythingIsReadOrPrinted) {
  TempDir dir;
  std::vector<std::string> lines;
  try {
    lines = captured([&] { set_export_to_xml(dir / "missing.als", dir / "out.aaf", "aaf"); });
    FAIL() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_STREQ(e.what(), "Unknown XML export format: aaf");
  }
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "out.aaf"));
}

// Every name of the set itself as the output, in both formats: refused with
// the sentence naming the output, and the set left as it was. Where the
// system makes no symbolic link, the other names are tried and the test
// says so.
TEST(XmlExportSettings, AnOutputThatIsTheLiveSetIsRefused) {
  TempDir dir;
  SetFixture set;
  set.tracks.push_back({.name = "Mix", .clips = {{.start = 0, .end = 8, .path = "/m/a.wav"}}});
  const fs::path als = write_set(dir / "s.als", set);
  const std::string before = read_file(als);
  fs::create_hard_link(als, dir / "hard.xml");
  std::vector<fs::path> outputs = {als, dir / "." / "s.als", dir / "hard.xml"};
  const std::optional<std::string> no_symlink = test_support::make_symlink(als, dir / "soft.fcpxml");
  if (!no_symlink) outputs.push_back(dir / "soft.fcpxml");
  for (const fs::path& out : outputs) {
    for (const std::string_view fmt : XML_TARGETS) {
      SCOPED_TRACE(out.string() + " " + std::string(fmt));
      std::vector<std::string> lines;
      try {
        lines = captured([&] { set_export_to_xml(als, out, fmt); });
        ADD_FAILURE() << "no error";
      } catch (const FatalInputError& e) {
        EXPECT_EQ(std::string(e.what()), "The XML file would replace the Live Set it is exported from: '" +
                                             out.string() + "'. Choose another name for the XML file.");
      }
      EXPECT_THAT(lines, IsEmpty());
    }
  }
  EXPECT_EQ(read_file(als), before);
  EXPECT_NO_THROW(load_als(als));
  if (no_symlink) GTEST_SKIP() << "a symbolic link as the output is not tried: " << *no_symlink;
}

TEST(XmlExportSettings, FrameRateFallBacks) {
  struct Case {
    bool premiere;
    std::string asked;  // a key of the table, "none", or "": nothing asked, and no timeline to take one from
    TimecodeRate rate;
    std::string note;  // empty: none
  };
  const std::string dash = "\u2014";
  const Case cases[] = {
      {true, "", {24, false, false}, ""},
      {false, "", {24, false, false}, ""},
      {true, "none", {24, false, false},
       "NOTE: frame rate 'none' is not supported for Premiere XML " + dash +
           " using 24 fps (audio stays sample-accurate)."},
      {false, "none", {24, false, false},
       "NOTE: frame rate 'none' is not supported for FCPXML " + dash + " using 24 fps (audio stays sample-accurate)."},
      {true, "120", {120, false, false}, ""},
      {false, "120", {60, false, false},
       "NOTE: 120 fps is not a Final Cut sequence preset " + dash +
           " sequence set to 60 fps (audio stays sample-accurate)."},
      {true, "50", {50, false, false}, ""},
      {false, "50", {50, false, false}, ""},
      {true, "59.94", {60, true, false}, ""},
      {false, "59.94", {60, true, false}, ""},
      {false, "29.97df", {30, true, true}, ""},
      {true, "23.976", {24, true, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    XmlPlanning p;
    p.premiere = c.premiere;
    Report report;
    captured([&] {
      settle_chosen_rate(p, test_support::frame_rate_of(c.asked), report);
      settle_timecode(p, SetOrigin{}, report);
    });
    EXPECT_EQ(p.timecode.rate, c.rate);
    if (c.note.empty()) {
      EXPECT_THAT(report.lines, IsEmpty());
    } else {
      EXPECT_THAT(report.lines, ElementsAre(c.note));
    }
  }
}

// Two entries meeting at 96000 with a Live crossfade of `a` samples.
std::vector<PlannedTrack> crossfade_pair(std::vector<DeliveredClip>& clips, std::int64_t a) {
  PlanEntry earlier{.clip = &clips[0], .off = 48000, .dur = 48000, .src = 0};
  earlier.x_after = CrossfadeSplit{a, 0};
  PlanEntry later{.clip = &clips[1], .off = 96000, .dur = 48000, .src = 48000};
  later.x_before = a;
  later.x_wide = true;
  return {PlannedTrack{"T", {earlier, later}}};
}

TEST(XmlExportCrossfades, EachFormatsFormAndThePremiereFrameTest) {
  struct Case {
    bool premiere;
    Rational rate;
    std::int64_t a;
    bool delivered;
  };
  const Case cases[] = {
      {true, Rational(24), 1000, false},  // exactly half a frame: rounds to 0
      {true, Rational(24), 1001, true},
      {true, Rational::of(24000, 1001), 1001, false},
      {true, Rational::of(24000, 1001), 1002, true},
      {false, Rational(1), 1, true},  // FCPXML has no frame test
  };
  for (const Case& c : cases) {
    std::vector<DeliveredClip> clips(2);
    std::vector<PlannedTrack> plans = crossfade_pair(clips, c.a);
    Counters n;
    pair_crossfades(plans, c.premiere, c.rate, n);
    const PlanEntry& later = plans[0].plan[1];
    EXPECT_EQ(n.n_xf, c.delivered ? 1 : 0) << c.a;
    EXPECT_EQ(n.n_xf_dropped, c.delivered ? 0 : 1) << c.a;
    if (c.premiere) {
      EXPECT_EQ(later.xfade.has_value(), c.delivered) << c.a;
      EXPECT_EQ(later.off, 96000);
      EXPECT_FALSE(later.src_before_move);
    }
  }

  // FCPXML: the later clip moves a zone of a earlier, over the earlier
  // clip's fade-out.
  std::vector<DeliveredClip> clips(2);
  std::vector<PlannedTrack> plans = crossfade_pair(clips, 480);
  Counters n;
  pair_crossfades(plans, false, Rational(1), n);
  const PlanEntry& earlier = plans[0].plan[0];
  const PlanEntry& later = plans[0].plan[1];
  EXPECT_EQ(earlier.fade_out, 480);
  EXPECT_EQ(later.off, 95520);
  EXPECT_EQ(later.src, 47520);
  EXPECT_EQ(later.dur, 48480);
  EXPECT_EQ(later.fade_in, 480);
  EXPECT_EQ(later.src_before_move, 48000);
  EXPECT_EQ(later.dur_before_move, 48000);
  EXPECT_FALSE(later.xfade);
}

// At 120 BPM one beat is 24000 samples.
TEST(XmlExportPlanning, FadePairKeepsTheWholeFadeOut) {
  TempDir dir;
  SetFixture set;
  set.tracks.push_back({.name = "Dialog",
                        .clips = {{.start = 0, .end = 4, .path = "/m/a.wav", .fade_out = 0.5},
                                  {.start = 4, .end = 8, .path = "/m/b.wav", .fade_in = 0.25, .loop_start = 0.1}}});
  write_set(dir / "s.als", set);
  for (const bool premiere : {true, false}) {
    Planned out;
    plan(out, dir / "s.als", premiere);
    const TrackPlan& p = track_named(out.p, "Dialog").plan;
    ASSERT_EQ(p.size(), 2u);
    // The later clip has 4800 samples of media before its start; the
    // earlier clip's fade-out is still its own half second.
    EXPECT_EQ(p[0].fade_out, 24000);
    EXPECT_EQ(p[1].fade_in, 12000);
    EXPECT_EQ(p[1].off, 96000);
    EXPECT_EQ(out.p.n.n_xf, 0);
  }
}

TEST(XmlExportPlanning, LiveCrossfadeOnBothFormats) {
  TempDir dir;
  SetFixture set;
  // A crossfade of 0.05 s (2400 samples, 1.25 frames at 24 fps): the
  // earlier clip's fade-out over as much of the later clip's media before
  // its start.
  set.tracks.push_back(
      {.name = "Music",
       .clips = {{.start = 0, .end = 4, .path = "/m/a.wav", .fade_out = 0.05},
                 {.start = 4, .end = 8, .path = "/m/b.wav", .loop_start = 1, .start_relative = 0.05,
                  .crossfade_in = true}}});
  write_set(dir / "s.als", set);
  Planned fcp;
  plan(fcp, dir / "s.als", false);
  const TrackPlan& f = track_named(fcp.p, "Music").plan;
  EXPECT_EQ(f[0].fade_out, 2400);
  EXPECT_EQ(f[1].off, 96000 - 2400);
  EXPECT_EQ(f[1].src, 50400 - 2400);
  EXPECT_EQ(f[1].fade_in, 2400);
  EXPECT_EQ(f[1].src_before_move, 50400);
  EXPECT_THAT(fcp.report.lines,
              ElementsAre("Crossfades: 1 edit point(s) exported as true overlapping crossfades (paired lane, no "
                          "level dip)."));
  Planned pr;
  plan(pr, dir / "s.als", true);
  const TrackPlan& q = track_named(pr.p, "Music").plan;
  EXPECT_EQ(q[1].xfade, (CrossfadeSplit{2400, 0}));
  EXPECT_EQ(q[1].off, 96000);
  EXPECT_THAT(pr.report.lines, ElementsAre("Crossfades: 1 edit point(s) exported as real transitions."));
  Planned off;
  plan(off, dir / "s.als", true, Features{.crossfades = false});
  EXPECT_FALSE(track_named(off.p, "Music").plan[0].x_after);
  EXPECT_THAT(off.report.lines, IsEmpty());
}

// A group at half volume around a track whose volume is automated.
SetFixture grouped_automation_set() {
  SetFixture set;
  set.tracks.push_back({.name = "Bus", .volume = 0.5, .id = "10", .group = true});
  TrackFixture t{.name = "Voice", .clips = {{.start = 0, .end = 4, .gain = 2.0}}, .volume = 0.25, .group_id = "10"};
  t.extra = envelope_xml("1011", {{2.0, 0.6}}, 0.8);  // the Voice track's volume target (second track)
  set.tracks.push_back(t);
  set.tracks.push_back({.name = "Plain", .clips = {{.start = 0, .end = 4, .gain = 2.0}}, .volume = 0.25});
  return set;
}

TEST(XmlExportPlanning, GainsFadersGroupsAndVolumeKeyframes) {
  TempDir dir;
  write_set(dir / "s.als", grouped_automation_set());
  {
    // FCPXML with volume automation: the envelope stands in for the track's
    // fader, the group's half volume stays in the keyframes.
    Planned out;
    plan(out, dir / "s.als", false);
    const DeliveredClip& voice = *track_named(out.p, "Voice").plan[0].clip;
    EXPECT_DOUBLE_EQ(voice.gain, 2.0);
    ASSERT_EQ(voice.gain_points.size(), 3u);
    EXPECT_DOUBLE_EQ(voice.gain_points[0].value, 0.8 * 2.0 * 0.5);
    EXPECT_DOUBLE_EQ(voice.gain_points[1].position, 0.5);
    EXPECT_DOUBLE_EQ(voice.gain_points[2].value, 0.6 * 2.0 * 0.5);
    const DeliveredClip& plain = *track_named(out.p, "Plain").plan[0].clip;
    EXPECT_DOUBLE_EQ(plain.gain, 0.5);
    EXPECT_THAT(plain.gain_points, IsEmpty());
  }
  {
    // Premiere XML reads no automation: clip gain times the track and group
    // faders.
    Planned out;
    plan(out, dir / "s.als", true);
    const DeliveredClip& voice = *track_named(out.p, "Voice").plan[0].clip;
    EXPECT_DOUBLE_EQ(voice.gain, 2.0 * 0.25 * 0.5);
    EXPECT_THAT(voice.gain_points, IsEmpty());
  }
  {
    // Clip gain off: the fader alone; keyframes without the clip's gain.
    Planned out;
    plan(out, dir / "s.als", false, Features{.clip_gain = false});
    const DeliveredClip& voice = *track_named(out.p, "Voice").plan[0].clip;
    EXPECT_DOUBLE_EQ(voice.gain, 1.0);
    EXPECT_DOUBLE_EQ(voice.gain_points[0].value, 0.8 * 0.5);
    EXPECT_DOUBLE_EQ(track_named(out.p, "Plain").plan[0].clip->gain, 0.25);
  }
}

TEST(XmlExportPlanning, PictureTrackChoiceAndMovieSound) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<TrackFixture> tracks;
    Features features;
    std::size_t video_items;
    std::vector<std::string> sound_tracks;
    std::int64_t n_video_tracks;
  };
  const ClipFixture movie{.start = 0, .end = 8, .path = "/m/Picture.MOV"};
  const ClipFixture wav{.start = 0, .end = 8, .path = "/m/a.wav"};
  const Case cases[] = {
      // The audible movie track is the picture and still sounds.
      {"one audible", {{.name = "Movie", .clips = {movie}}, {.name = "Mix", .clips = {wav}}}, {}, 1,
       {"Movie", "Mix"}, 1},
      // The switched-off one is the picture; the audible one is sound only.
      {"muted first",
       {{.name = "Cam A", .clips = {movie, {.start = 8, .end = 9, .path = "/m/b.mp4"}}},
        {.name = "Cam B", .clips = {movie, {.start = 8, .end = 9, .path = "/m/b.mp4"}}, .on = false}},
       {}, 2, {"Cam A"}, 2},
      // Fewest clips wins among audible ones.
      {"fewest clips",
       {{.name = "Long", .clips = {movie, {.start = 8, .end = 9, .path = "/m/b.mp4"}}},
        {.name = "Short", .clips = {movie}}},
       {}, 1, {"Long", "Short"}, 2},
      {"video off", {{.name = "Movie", .clips = {movie}}}, Features{.video = false}, 0, {"Movie"}, 1},
      // All its clips disabled: skipped, and no other track takes its place.
      {"disabled picture",
       {{.name = "Off", .clips = {{.start = 0, .end = 8, .path = "/m/p.mov", .disabled = true}}, .on = false},
        {.name = "Mix", .clips = {wav}}},
       {}, 0, {"Mix"}, 0},
      // The movie tracks are told by the clips they deliver: a switched-off
      // track whose movie clips are all disabled is no picture track, and the
      // audible movie track is the picture (and sounds). With the muted
      // switch on it delivers its clip again and is the picture.
      {"disabled picture beside a movie",
       {{.name = "Off", .clips = {{.start = 0, .end = 8, .path = "/m/p.mov", .disabled = true}}, .on = false},
        {.name = "Cam", .clips = {movie}}},
       {}, 1, {"Cam"}, 1},
      {"disabled picture beside a movie, muted on",
       {{.name = "Off", .clips = {{.start = 0, .end = 8, .path = "/m/p.mov", .disabled = true}}, .on = false},
        {.name = "Cam", .clips = {movie}}},
       Features{.muted = true}, 1, {"Cam"}, 2},
      {"no movie", {{.name = "Mix", .clips = {wav}}}, {}, 0, {"Mix"}, 0},
  };
  for (const Case& c : cases) {
    SetFixture set;
    set.tracks = c.tracks;
    write_set(dir / (c.name + ".als"), set);
    Planned out;
    plan(out, dir / (c.name + ".als"), false, c.features);
    EXPECT_EQ(out.p.video_items.size(), c.video_items) << c.name;
    std::vector<std::string> names;
    for (const PlannedTrack& t : out.p.plans) names.push_back(t.name);
    EXPECT_EQ(names, c.sound_tracks) << c.name;
    EXPECT_EQ(out.p.n.n_video_tracks, c.n_video_tracks) << c.name;
  }
}

TEST(XmlExportPlanning, AudiblePictureTrackSoundHasItsOwnGainRecords) {
  TempDir dir;
  SetFixture set;
  set.tracks.push_back({.name = "Movie", .clips = {{.start = 0, .end = 8, .path = "/m/p.mov", .gain = 0.5}},
                        .volume = 0.5});
  write_set(dir / "s.als", set);
  Planned out;
  plan(out, dir / "s.als", true);
  ASSERT_EQ(out.p.video_items.size(), 1u);
  ASSERT_EQ(out.p.plans.size(), 1u);
  EXPECT_DOUBLE_EQ(out.p.video_items[0].clip->gain, 0.5);
  EXPECT_DOUBLE_EQ(out.p.plans[0].plan[0].clip->gain, 0.25);
  EXPECT_NE(out.p.video_items[0].clip, out.p.plans[0].plan[0].clip);
}

TEST(XmlExportPlanning, MutedTracksDisabledClipsAndCounters) {
  TempDir dir;
  SetFixture set;
  set.tracks.push_back({.name = "All off", .clips = {{.start = 0, .end = 1, .disabled = true}}});
  set.tracks.push_back({.name = "Muted", .clips = {{.start = 0, .end = 1}}, .on = false});
  set.tracks.push_back({.name = "Bus", .pan = 0.5, .id = "77", .group = true});
  set.tracks.push_back({.name = "In bus",
                        .clips = {{.start = 0, .end = 2}, {.start = 1, .end = 3}, {.start = 1.5, .end = 2}},
                        .group_id = "77"});
  write_set(dir / "s.als", set);
  {
    Planned out;
    plan(out, dir / "s.als", true);
    EXPECT_EQ(out.p.n.n_disabled, 1);
    EXPECT_EQ(out.p.n.n_muted, 1);
    EXPECT_EQ(out.p.n.n_muted_included, 0);
    EXPECT_EQ(out.p.n.n_group_pan, 1);
    // The first clip is trimmed at the second's start; the second is trimmed
    // at the third's start.
    EXPECT_EQ(out.p.n.n_overlap, 2);
    ASSERT_EQ(out.p.plans.size(), 1u);
    EXPECT_EQ(out.p.plans[0].name, "In bus");
  }
  {
    Planned out;
    plan(out, dir / "s.als", true, Features{.muted = true});
    EXPECT_EQ(out.p.n.n_disabled, 1);
    EXPECT_EQ(out.p.n.n_muted, 0);
    EXPECT_EQ(out.p.n.n_muted_included, 1);
    std::vector<std::string> names;
    for (const PlannedTrack& t : out.p.plans) names.push_back(t.name);
    EXPECT_THAT(names, ElementsAre("All off", "Muted", "In bus"));
  }
}

TEST(XmlExportPlanning, TempoWarningsAndUnopenedSets) {
  TempDir dir;
  SetFixture set;
  set.tempo = 120;
  set.tracks.push_back({.name = "T", .clips = {{.start = 0, .end = 1, .unopened = true}}});
  write_set(dir / "s.als", set);
  Planned plain;
  plan(plain, dir / "s.als", true);
  EXPECT_EQ(plain.p.bpm, 120.0);
  ASSERT_EQ(plain.report.lines.size(), 1u);
  EXPECT_THAT(plain.report.lines[0], ::testing::StartsWith("NOTE: this Live set has not been opened"));
  EXPECT_EQ(tempo_text(120.0), "120.0");
  EXPECT_EQ(tempo_text(128.5), "128.5");
  EXPECT_EQ(tempo_text(400.0 / 3.0), "133.333");
}

}  // namespace
}  // namespace velmora
