// Round trip: a set exported to AAF and imported again gives the same clips
// at the same samples, with their fades, gain, pan, markers and colours.
#include <gtest/gtest.h>

#include <iostream>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "tests/support/support.hpp"
#include "velmora/colors/colors.hpp"
#include "velmora/live_session/live_session.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/mixer/mixer.hpp"
#include "platform/aaf/aaf.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;

// A clip as both sides must agree on it: samples at 48 kHz, fades in
// samples, gain to six places, and whether a crossfade leads into it (Live
// plays it over the earlier clip's fade-out).
struct Seen {
  std::string track;
  std::int64_t off, dur, src, fade_in, fade_out;
  double gain;
  bool crossfade_in = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.track << " off " << s.off << " dur " << s.dur << " src " << s.src << " fades " << s.fade_in << "/"
      << s.fade_out << " gain " << s.gain << (s.crossfade_in ? " crossfade in" : "");
}

std::int64_t samples(double seconds) { return std::llround(seconds * 48000); }

std::vector<Seen> clips_of(const fs::path& als) {
  const pugi::xml_document doc = load_als(als);
  const pugi::xml_node root = doc.document_element();
  std::vector<Seen> seen;
  for (const SessionTrack& t : collect_session_clips(root, read_tempo(root).value_or(120), 48000)) {
    for (const AlsClip& c : t.clips) {
      // A crossfade's lead belongs to the later clip in both directions: the
      // media heard at its start is what counts.
      seen.push_back({t.name, c.off, c.dur, samples(c.src_off_sec), samples(c.fade_in_sec), samples(c.fade_out_sec),
                      std::round(c.gain * 1e6) / 1e6, c.xfade_pre_sec > 0});
    }
  }
  return seen;
}

struct Trip {
  const char* name;
  SetFixture set;
  // Where the import does not give the set back clip for clip: the clips it
  // gives instead, written down from the two directions' rules.
  std::optional<std::vector<Seen>> imported{};
};

void PrintTo(const Trip& t, std::ostream* os) { *os << t.name; }

class RoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(RoundTrip, ImportOfTheExportGivesTheSet) {
  TempDir dir;
  SetFixture fixture = GetParam().set;
  write_wav(dir / "a.wav", 20);
  write_wav(dir / "b.wav", 20);
  for (TrackFixture& t : fixture.tracks) {
    for (ClipFixture& c : t.clips) c.path = (dir / c.path).string();
  }
  const fs::path als = write_set(dir / "Song.als", fixture);
  const fs::path aaf = dir / "Song.aaf";
  fs::create_directories(dir / "back");
  const fs::path back = dir / "back" / "Song.als";
  captured([&] {
    set_export(als, aaf);
    create_new_session(aaf, back, {.bpm = fixture.tempo});
  });
  EXPECT_EQ(clips_of(back), GetParam().imported.value_or(clips_of(als)));
  // The imported set exports again to a sound file.
  captured([&] { set_export(back, dir / "again.aaf"); });
  EXPECT_EQ(check_sequences(dir / "again.aaf"), std::vector<std::string>{});

  const pugi::xml_document original = load_als(als), imported = load_als(back);
  const auto names = [](const std::vector<AlsLocator>& ls) {
    std::vector<std::pair<double, std::string>> out;
    for (const AlsLocator& l : ls) out.emplace_back(l.beats, l.name);
    return out;
  };
  EXPECT_EQ(names(read_als_locators(imported.document_element())), names(read_als_locators(original.document_element())));
  const auto colours = [](const pugi::xml_document& doc) {
    std::vector<std::string> out;
    for (const SessionTrack& t : collect_session_clips(doc.document_element(), 120, 48000)) {
      out.push_back(t.track.child("Color").attribute("Value").value());
      for (const AlsClip& c : t.clips) out.push_back(c.el.child("Color").attribute("Value").value());
    }
    return out;
  };
  bool any_colour = false;
  for (const TrackFixture& t : fixture.tracks) any_colour = any_colour || !t.color.empty();
  if (any_colour) {
    EXPECT_EQ(colours(imported), colours(original));
  }
  const auto pans = [](const pugi::xml_document& doc) {
    std::vector<double> out;
    for (const SessionTrack& t : collect_session_clips(doc.document_element(), 120, 48000)) out.push_back(read_track_pan(t.track));
    return out;
  };
  EXPECT_EQ(pans(imported), pans(original));
}

ClipFixture at(double start, double end, std::string file = "a.wav") {
  return ClipFixture{.start = start, .end = end, .path = std::move(file)};
}
ClipFixture with(ClipFixture c, auto&& change) {
  change(c);
  return c;
}

// Two clips meeting at beat 4 (2 s) on one track: a.wav fading out over
// `fade_out` seconds, then b.wav from media 1 s, changed by `change_b`.
SetFixture meeting(double fade_out, auto&& change_b) {
  return SetFixture{.tracks = {TrackFixture{
                        .name = "A",
                        .clips = {with(at(0, 4), [&](ClipFixture& c) { c.fade_out = fade_out; }),
                                  with(at(4, 8, "b.wav"), [&](ClipFixture& c) {
                                    c.loop_start = 1.0;
                                    change_b(c);
                                  })}}}};
}
ClipFixture& crossfade_in(ClipFixture& c, double start_relative) {
  c.start_relative = start_relative;
  c.crossfade_in = true;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Features, RoundTrip,
    ::testing::Values(
        Trip{"clips_and_gaps", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {at(1, 2), with(at(3, 5.5, "b.wav"), [](ClipFixture& c) { c.loop_start = 1.25; })}},
                                                  TrackFixture{.name = "B", .clips = {at(0, 8, "b.wav")}}}}},
        Trip{"fades", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {with(at(0, 4), [](ClipFixture& c) {
                                                                     c.fade_in = 0.25;
                                                                     c.fade_out = 0.5;
                                                                   })}}}}},
        Trip{"clip_gain", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {with(at(0, 2), [](ClipFixture& c) { c.gain = 0.5; }), at(2, 3)}}}}},
        Trip{"track_pan", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {at(0, 2)}, .pan = -0.5}}}},
        // A Live crossfade of 0.1 s (the earlier clip's fade-out) plays
        // before the edit at 2 s (beat 4); the export lays the zone there and the
        // import folds it back to the same edit.
        Trip{"live_crossfade", meeting(0.1, [](ClipFixture& c) { crossfade_in(c, 0.1); })},
        // More media before the later clip than the crossfade plays: the
        // import keeps the media heard at its start (1.25 s), its pre-roll
        // becomes the crossfade's length.
        Trip{"live_crossfade_shorter_than_the_pre_roll", meeting(0.1, [](ClipFixture& c) { crossfade_in(c, 0.25); })},
        // A fade-out of 0.1 s meeting a fade-in of 0.05 s at 2 s leaves as
        // one dissolve from 1.9 s to 2.05 s; Live plays it before the later
        // clip's start, so the edit comes back at 2.05 s (98400) with the
        // whole dissolve (7200) as the earlier clip's fade-out, and b starts
        // there at its media 1.05 s, ending at 4 s as before.
        Trip{"fade_pair", meeting(0.1, [](ClipFixture& c) { c.fade_in = 0.05; }),
             std::vector<Seen>{{"A", 0, 98400, 0, 0, 7200, 1.0}, {"A", 98400, 93600, 50400, 0, 0, 1.0, true}}},
        Trip{"markers", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {at(0, 2)}}}, .locators = {{0, "Start"}, {6, "Bridge"}}}},
        Trip{"colours", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {with(at(0, 2), [](ClipFixture& c) { c.color = "12"; }), with(at(2, 3), [](ClipFixture& c) { c.color = "7"; })}, .color = "3"},
                                           TrackFixture{.name = "B", .clips = {with(at(0, 1), [](ClipFixture& c) { c.color = "69"; })}, .color = "25"}}}}),
    [](const ::testing::TestParamInfo<Trip>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using namespace testing;

// Sets the importer builds from real AAF files export to sound AAF files.
TEST(ImportedSets, EveryImportedCorpusTimelineExports) {
  // olefile runs as a host program, which some systems cannot use.
  const std::optional<std::string> no_olefile = test_support::host_tools_missing();
  if (no_olefile) std::cout << "Not compared with olefile: " << *no_olefile << "\n";
  TempDir dir;
  int exported = 0;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::recursive_directory_iterator(velmora::test_support::corpus_dir() / "aaf")) {
    if (entry.path().extension() == ".aaf") inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const fs::path folder = dir / std::to_string(exported + 1000);
    fs::create_directories(folder);
    const fs::path set = folder / "Imported.als";
    try {
      captured([&] { create_new_session(input, set); });
    } catch (const Error&) {
      continue;  // a file the importer refuses has its own tests
    }
    const fs::path out = folder / "Imported.aaf";
    ASSERT_NO_THROW(captured([&] { set_export(set, out); }));
    EXPECT_EQ(check_sequences(out), std::vector<std::string>{});
    if (!no_olefile) {
      const RunResult ole = olefile_check(out);
      EXPECT_EQ(ole.status, 0) << ole.output;
    }
    ++exported;
  }
  EXPECT_GE(exported, 20);
}

}  // namespace
}  // namespace velmora
