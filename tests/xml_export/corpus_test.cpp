// Every corpus Live Set, and sets the builder imported from corpus
// timelines, exported to Premiere XML, FCPXML and an FCPXML bundle: the
// FCPXML documents pass xmllint against their DTD, and every document reads
// back through our readers clip for clip, at frame accuracy; Premiere XML
// and FCPXML also go round through the Live project builder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/xml_export/support.hpp"
#include "velmora/finalcut_xml/finalcut_xml.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/premiere_xml/premiere_xml.hpp"
#include "velmora/xml_export/internal.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace xml_export_internal;

// A clip as a frame grid sees it: start, length, the file's name.
struct Spot {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::string file;
  friend auto operator<=>(const Spot&, const Spot&) = default;
};

std::string file_name(const std::optional<std::string>& path) {
  return path ? fs::path(*path).filename().string() : std::string();
}

std::int64_t frames_of(const Rational& seconds, const Rational& fps) {
  return to_int64((seconds * fps).round_half_even()).value_or(-1);
}

// What the plans should read back as: every clip where the set has it, a
// Live crossfade's edit included (FCPXML moves the later clip of one earlier
// by the zone, over the earlier clip's fade-out; the reader folds it back).
// FCPXML carries no clip without a file. Entries that round to no frame are
// left out.
std::vector<Spot> planned_spots(const XmlPlanning& p, const Rational& fps) {
  std::vector<Spot> spots;
  for (const PlannedTrack& t : p.plans) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;  // start, end in samples
    for (const PlanEntry& e : t.plan) spans.emplace_back(e.dur_before_move ? e.off + e.dur - *e.dur_before_move : e.off, e.off + e.dur);
    for (std::size_t i = 0; i < t.plan.size(); ++i) {
      const PlanEntry& e = t.plan[i];
      if (!p.premiere && (!e.clip->path || e.clip->path->empty())) continue;
      const std::int64_t start = to_frames(spans[i].first, fps);
      const std::int64_t end = to_frames(spans[i].second, fps);
      if (end == start) continue;
      spots.push_back({start, end - start, file_name(e.clip->path)});
    }
  }
  std::sort(spots.begin(), spots.end());
  return spots;
}

std::vector<Spot> read_spots(const std::vector<TimelineTrack>& tracks, const Rational& fps) {
  std::vector<Spot> spots;
  for (const TimelineTrack& t : tracks) {
    for (const TimelineClip& c : t.clips) {
      const std::int64_t start = frames_of(c.start_sec, fps);
      const std::int64_t end = frames_of(c.start_sec + c.dur_sec, fps);
      // A clip shorter than half a frame is not on the frame grid (nor in
      // planned_spots).
      if (end == start) continue;
      spots.push_back({start, end - start, file_name(c.path)});
    }
  }
  std::sort(spots.begin(), spots.end());
  return spots;
}

// Clip for clip: the same files at the same frames, a frame of slack for a
// start or end that lies on a half frame.
void expect_same_spots(const std::vector<Spot>& want, const std::vector<Spot>& got, const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  if (std::getenv("XML_EXPORT_DUMP")) {
    for (std::size_t i = 0; i < want.size(); ++i) {
      std::fprintf(stderr, "%s %lld+%lld %s | %lld+%lld %s\n", where.c_str(), static_cast<long long>(want[i].start),
                   static_cast<long long>(want[i].length), want[i].file.c_str(), static_cast<long long>(got[i].start), static_cast<long long>(got[i].length),
                   got[i].file.c_str());
    }
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(want[i].file, got[i].file) << where << " clip " << i;
    EXPECT_LE(std::llabs(want[i].start - got[i].start), 1) << where << " clip " << i;
    EXPECT_LE(std::llabs(want[i].length - got[i].length), 2) << where << " clip " << i;
  }
}

struct Target {
  std::string fmt;
  std::string ext;
};
const Target TARGETS_ALL[] = {{"premiere-xml", ".xml"}, {"fcpxml", ".fcpxml"}, {"fcpxml", ".fcpxmld"}};

// Exports one set to the three targets and checks each.
void export_and_check(const fs::path& als, const fs::path& out_dir, const std::string& label) {
  XmlPlanning plan;
  for (const Target& target : TARGETS_ALL) {
    const std::string where = label + " -> " + target.ext;
    const fs::path out = out_dir / ("Out" + target.ext);
    Exported e;
    ASSERT_NO_THROW(e = export_xml(als, out, target.fmt)) << where;
    SCOPED_TRACE(where);
    XmlPlanning p;
    p.premiere = target.fmt == "premiere-xml";
    p.rate = test_support::rate_of("24");
    Report report;
    captured([&] { plan_set_for_xml(p, als, std::nullopt, Features{}, report); });
    const Rational fps(24);
    const std::vector<Spot> want = planned_spots(p, fps);
    if (target.ext == ".xml") {
      if (want.empty()) {
        EXPECT_THROW(read_fcp7_timeline(out), FatalInputError) << where;
        continue;
      }
      expect_same_spots(want, read_spots(read_fcp7_timeline(out).tracks, fps), where);
      continue;
    }
    const fs::path doc = target.ext == ".fcpxmld" ? out / "Info.fcpxml" : out;
    EXPECT_EQ(dtd_problems(doc, target.ext == ".fcpxmld" ? "1.10" : "1.9"), "") << where;
    if (want.empty()) continue;
    try {
      expect_same_spots(want, read_spots(read_fcpxml_timeline(out), fps), where);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << where << ": " << ex.what();
    }
  }
}

TEST(XmlExportCorpus, EveryLiveSetToEveryFormat) {
  const std::vector<fs::path> sets = corpus_sets();
  ASSERT_GE(sets.size(), 10u);
  for (const fs::path& als : sets) {
    TempDir dir;
    export_and_check(als, dir.path(), als.filename().string());
  }
}

// A timeline imported by the builder, exported again, read back.
TEST(XmlExportCorpus, ImportedSetsToEveryFormat) {
  const std::vector<std::string> inputs = {
      "xmeml/nrk_fade_in_and_out.xml",     "xmeml/nrk_gain-12dB.xml",   "xmeml/otio_premiere_example.xml",
      "xmeml/nrk_fcp7_music_only_timeline.xml", "fcpxml/pn_AudioOnly.fcpxml", "fcpxml/pn_Complex.fcpxml",
      "fcpxml/otio_fcpx_example.fcpxml",   "aaf/real/MC_Fades.aaf",     "aaf/real/DR_Audio_Levels.aaf",
  };
  for (const std::string& input : inputs) {
    TempDir dir;
    const fs::path als = dir / "project" / "Imported.als";
    try {
      captured([&] { create_new_session(corpus(input), als, {.bpm = 120.0}); });
    } catch (const std::exception& ex) {
      ADD_FAILURE() << input << ": " << ex.what();
      continue;
    }
    ASSERT_TRUE(fs::exists(als)) << input;
    export_and_check(als, dir.path(), input);
  }
}

// Broom Bap holds 14 disabled clips and two tracks switched off: "1-Pink
// Noise" (13 clips) and "19 PRODUCER TAGS" (3 clips, one of them disabled),
// as counted in the set. Delivered with the muted switch, each stays silent
// in the editor; without it, none is delivered.
TEST(XmlExportCorpus, MutedTracksAndDisabledClipsStaySilent) {
  const fs::path als = corpus("als/L12.2_owenbush_Broom_Bap.als");
  TempDir dir;
  for (const bool muted : {true, false}) {
    SCOPED_TRACE(muted ? "muted switch on" : "off");
    const Features features{.video = false, .muted = muted};
    const fs::path xml = dir / (muted ? "m.xml" : "p.xml"), fcp = dir / (muted ? "m.fcpxml" : "p.fcpxml");
    export_xml(als, xml, "premiere-xml", features);
    export_xml(als, fcp, "fcpxml", features);
    pugi::xml_document prem, fin;
    ASSERT_TRUE(prem.load_file(xml.c_str()));
    ASSERT_TRUE(fin.load_file(fcp.c_str()));
    std::size_t off_tracks = 0, off_items = 0, off_clips = 0;
    for (const auto& x : prem.select_nodes("//sequence/media/audio/track/enabled")) {
      off_tracks += std::string_view(x.node().child_value()) == "FALSE";
    }
    for (const auto& x : prem.select_nodes("//clipitem/enabled")) {
      off_items += std::string_view(x.node().child_value()) == "FALSE";
    }
    for (const auto& x : fin.select_nodes("//asset-clip[@enabled='0']")) off_clips += x.node() ? 1 : 0;
    // Each planned track is a pair of tracks in Premiere XML, each clip a
    // pair of clip items; in FCPXML the clips of a muted track are switched
    // off one by one: 14 disabled clips and the 15 others of those tracks.
    EXPECT_EQ(off_tracks, muted ? 4u : 0u);
    EXPECT_EQ(off_items, muted ? 28u : 0u);
    EXPECT_EQ(off_clips, muted ? 29u : 0u);
    EXPECT_EQ(dtd_problems(fcp, "1.9"), "");
  }
}

// Set -> XML -> set through the builder: the clips land where they were.
TEST(XmlExportCorpus, RoundTripThroughTheBuilder) {
  TempDir dir;
  SetFixture set;
  set.tracks.push_back({.name = "Dialog",
                        .clips = {{.start = 0, .end = 4, .path = "/m/a.wav", .fade_in = 0.25, .fade_out = 0.5},
                                  {.start = 6, .end = 9.5, .path = "/m/b.wav", .loop_start = 1.5, .gain = 0.5}}});
  set.tracks.push_back(
      {.name = "Music", .clips = {{.start = 2, .end = 30, .path = "/m/music.wav", .default_duration = "720000"}}});
  write_set(dir / "set.als", set);
  for (const Target& target : TARGETS_ALL) {
    const fs::path out = dir / ("rt" + target.ext);
    export_xml(dir / "set.als", out, target.fmt);
    const fs::path back = dir / ("back" + target.ext) / "Back.als";
    captured([&] { create_new_session(out, back, {.bpm = 120.0}); });
    const pugi::xml_document doc = load_als(back);
    const std::vector<SessionTrack> tracks = collect_session_clips(doc, 120.0, SR);
    std::vector<Spot> got;
    for (const SessionTrack& t : tracks) {
      for (const AlsClip& c : t.clips) {
        got.push_back({to_frames(c.off, Rational(24)), to_frames(c.off + c.dur, Rational(24)) - to_frames(c.off, Rational(24)),
                       file_name(c.path)});
        if (file_name(c.path) == "b.wav") {
          EXPECT_NEAR(c.src_off_sec, 1.5, 1.0 / 24) << target.ext;
          EXPECT_NEAR(c.gain, 0.5, 1e-3) << target.ext;
        }
        if (file_name(c.path) == "a.wav") {
          EXPECT_NEAR(c.fade_in_sec, 0.25, 1.0 / 24) << target.ext;
          EXPECT_NEAR(c.fade_out_sec, 0.5, 1.0 / 24) << target.ext;
        }
      }
    }
    std::sort(got.begin(), got.end());
    // a.wav 0..2 s, b.wav 3..4.75 s, music 1..15 s, at 24 fps.
    EXPECT_THAT(got, ::testing::ElementsAre(Spot{0, 48, "a.wav"}, Spot{24, 336, "music.wav"}, Spot{72, 42, "b.wav"}))
        << target.ext;
  }
}

}  // namespace
}  // namespace velmora
