// The export's entry: its checks, the frame-rate table, the warnings before
// any track, and the planning pass with its counters and picture choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.hpp"
#include "platform/aaf/aaf.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/set_export/internal.hpp"
#include "velmora/set_export/set_export.hpp"

namespace velmora {
namespace {

using namespace testing;
using namespace set_export_internal;

// This is the smallest set that exports: one track, "A", with one clip from beat 0 to beat 4. The
// tests change it where they need something else.
SetFixture one_clip_set() {
  return SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {ClipFixture{.start = 0, .end = 4}}}}};
}

// Runs set_export with its output captured and returns the FatalInputError message, or "" when the
// export goes through. Other exceptions propagate to the test. A missing frame rate goes to
// frame_rate_of as "", and a missing target is passed as "".
std::string fatal_message(const fs::path& als, const fs::path& aaf, std::optional<std::string> fps,
                          std::optional<std::string> target, std::optional<double> bpm = std::nullopt) {
  try {
    captured([&] {
      set_export(als, aaf,
                 {.bpm = bpm, .frame_rate = test_support::frame_rate_of(fps.value_or("")), .target = target.value_or("")});
    });
  } catch (const FatalInputError& e) {
    return e.what();
  }
  return "";
}

TEST(Entry, FrameRateAndTargetChecks) {
  TempDir dir;
  const fs::path als = write_set(dir / "s.als", one_clip_set());
  const fs::path aaf = dir / "s.aaf";
  const std::string rates = "Choose one of: 23.976, 24, 25, 29.97df, 30, 60, 120, none";
  struct C {
    std::optional<std::string> fps, target;
    std::string message;
  };
  // The messages show the target lower-cased ("Avid" is reported as 'avid'). The last row gives an
  // unknown rate and an unknown target together and gets the target message, so the target is
  // checked before the frame rate.
  const std::vector<C> cases = {
      // Rows of the table the AAF export does not offer.
      {"59.94", std::nullopt, "Unknown frame rate '59.94'. " + rates},
      {"50", "resolve", "Unknown frame rate '50'. " + rates},
      {"24", "Avid", "Unknown target 'avid'. Choose one of: resolve, premiere"},
      {"50", "avid", "Unknown target 'avid'. Choose one of: resolve, premiere"},  // the target first
  };
  for (const C& c : cases) {
    EXPECT_EQ(fatal_message(als, aaf, c.fps, c.target), c.message);
    // A refused export leaves no output file behind.
    EXPECT_FALSE(fs::exists(aaf));
  }
  // Accepted: absent frame rate, a capitalised target, an empty target.
  for (const auto& [fps, target] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, std::nullopt}, {"25", "Premiere"}, {"none", ""}, {"", "PREMIERE"}}) {
    EXPECT_EQ(fatal_message(als, aaf, fps, target), "");
    EXPECT_TRUE(fs::exists(aaf));
  }
}

TEST(Entry, FrameRateTable) {
  // Seven modes: the rates listed in the checks' message without "none", which is the last of the
  // choices.
  ASSERT_EQ(FPS_MODES.size(), 7u);
  EXPECT_EQ(fps_mode_of(test_support::rate_of("23.976")).key, "23.976");
  // 23.976 is kept as the exact rational 24000/1001, not as a decimal.
  EXPECT_EQ(fps_mode_of(test_support::rate_of("23.976")).edit_rate(), Rational::of(24000, 1001));
  // 29.97df counts its timecode in 30 frames per second with drop set, while 30 has the same count
  // without drop.
  EXPECT_EQ(fps_mode_of(test_support::rate_of("29.97df")).tc_fps, 30);
  EXPECT_TRUE(fps_mode_of(test_support::rate_of("29.97df")).drop);
  EXPECT_FALSE(fps_mode_of(test_support::rate_of("30")).drop);
  // A rate the AAF export does not offer is a mode of its own, without a key.
  EXPECT_EQ(fps_mode_of(test_support::rate_of("50")).key, "");
  // A rate outside the table still gets a mode, with an empty key and the plain rate as its edit
  // rate: 50 becomes 50/1.
  EXPECT_EQ(fps_mode_of(test_support::rate_of("50")).edit_rate(), Rational(50));
  EXPECT_EQ(DEFAULT_FPS, "24");
  EXPECT_EQ(FPS_CHOICES.back(), FPS_NONE);
}

TEST(Entry, TempoComesFromTheSetOrTheCaller) {
  TempDir dir;
  SetFixture fixture = one_clip_set();
  std::string xml = set_xml(fixture);
  const std::string tempo = "<Manual Value=\"120\" />";
  // The fixture writes its tempo as exactly this element, and emptying its value leaves the set
  // with no tempo to read.
  xml.replace(xml.find(tempo), tempo.size(), "<Manual Value=\"\" />");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  save_als(doc, dir / "no tempo.als");
  EXPECT_EQ(fatal_message(dir / "no tempo.als", dir / "x.aaf", std::nullopt, std::nullopt),
            "No tempo found. Please specify --bpm.");
  EXPECT_FALSE(fs::exists(dir / "x.aaf"));
  // With no tempo in the set, a tempo given by the caller is enough for the export to write its
  // file.
  EXPECT_EQ(fatal_message(dir / "no tempo.als", dir / "x.aaf", std::nullopt, std::nullopt, 100.0), "");
  EXPECT_TRUE(fs::exists(dir / "x.aaf"));
}

TEST(Entry, RefusesToWriteOverTheLiveSet) {
  TempDir dir;
  const fs::path als = write_set(dir / "s.als", one_clip_set());
  const std::string before = read_file(als);
  // The same file is refused when reached by its own path, by a path through ".", by a hard link
  // or by a symbolic link. After each refusal the set's bytes are unchanged.
  EXPECT_NE(fatal_message(als, als, std::nullopt, std::nullopt).find("would replace the Live Set"), std::string::npos);
  EXPECT_NE(fatal_message(als, dir / "." / "s.als", std::nullopt, std::nullopt).find("would replace"), std::string::npos);
  fs::create_hard_link(als, dir / "hard.aaf");
  EXPECT_NE(fatal_message(als, dir / "hard.aaf", std::nullopt, std::nullopt).find("would replace"), std::string::npos);
  EXPECT_EQ(read_file(als), before);
  // Some systems cannot create symbolic links, and the helper then returns the reason to skip.
  if (const auto why = test_support::make_symlink(als, dir / "soft.aaf")) GTEST_SKIP() << *why;
  EXPECT_NE(fatal_message(als, dir / "soft.aaf", std::nullopt, std::nullopt).find("would replace"), std::string::npos);
  EXPECT_EQ(read_file(als), before);
  // The set still parses after all the refused attempts.
  EXPECT_NO_THROW(load_als(als));
}

// A first export writes s.aaf and its report. The second export fails part way, and the file from
// the first must stay byte for byte the same, with no second report and no other file left in the
// folder.
TEST(Entry, AFailedExportLeavesAnEarlierFileUntouched) {
  TempDir dir;
  SetFixture fixture = one_clip_set();
  const fs::path als = write_set(dir / "s.als", fixture);
  const fs::path aaf = dir / "s.aaf";
  captured([&] { set_export(als, aaf); });
  const std::string before = read_file(aaf);
  // A locator too far away for 64-bit samples ends the export inside the
  // open AAF file.
  fixture.locators = {{1e30, "far"}};
  // The locator sits at 1e30 beats, and converting that to 64-bit sample positions makes the
  // export throw after the AAF file has been opened.
  write_set(als, fixture);
  EXPECT_THROW(captured([&] { set_export(als, aaf); }), Error);
  EXPECT_EQ(read_file(aaf), before);
  EXPECT_FALSE(fs::exists(dir / "s Report 2.txt"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // the set, the AAF and its first report: no temporary file left
}

// The exported file names the product that wrote it, with the version the
// program gives for itself (`velmora --version`).
TEST(Entry, TheFileNamesItsWriter) {
  TempDir dir;
  const fs::path als = write_set(dir / "s.als", one_clip_set());
  captured([&] { set_export(als, dir / "s.aaf"); });
  const aaf::File f = aaf::File::open(dir / "s.aaf");
  const auto idents = f.header().objects("IdentificationList");
  // The header holds exactly one identification, so the export adds no other writer.
  ASSERT_EQ(idents.size(), 1u);
  EXPECT_EQ(idents[0].get<std::string>("CompanyName"), "Korvanti");
  EXPECT_EQ(idents[0].get<std::string>("ProductName"), "Velmora");
  EXPECT_EQ(idents[0].get<std::string>("ProductVersionString"), VELMORA_VERSION);
}

// An automation envelope and a clip from a set never opened in Live make the export print its
// tempo-automation warning and its placeholder note before any track. The development switch
// changes which of them appear.
TEST(Entry, WarningsBeforeAnyTrack) {
  TempDir dir;
  SetFixture fixture = one_clip_set();
  fixture.tracks[0].extra = envelope_xml("8", {{0, 120}, {16, 140}}, 120);
  fixture.tracks[0].clips[0].unopened = true;
  const fs::path als = write_set(dir / "s.als", fixture);
  const auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  const std::string automation = "WARNING: this session uses TEMPO AUTOMATION. Positions are computed at a fixed ";
  const std::string rest =
      " BPM, so clips after the first tempo change will be misplaced. Flatten the tempo (fix it to one value) before "
      "exporting.";
  // The clip's file (/media/take.wav) is not here: its length is the
  // template's placeholder, and the note names it.
  const std::string note =
      "NOTE: this Live set has not been opened and saved in Ableton Live yet, so the lengths of its media that are "
      "not here are placeholders (1 file(s): take.wav). Open and save it in Live first for accurate media info.";
  // The switch is unset, then empty, then "1". Only "1" counts as on, so the first two exports
  // must print the same warnings.
  test_support::set_environment("VELMORA_DEV_PASSTHROUGH", std::nullopt);
  // A tempo given for the export stands for the whole set, and the warning
  // says what that costs.
  std::vector<std::string> lines = captured([&] { set_export(als, dir / "a.aaf", {.bpm = 98.12345}); });
  // The tempo in the warning is shown through tempo_text, so 98.12345 reads as 98.123.
  EXPECT_TRUE(has(lines, automation + "98.123" + rest));
  EXPECT_TRUE(has(lines, note));
  test_support::set_environment("VELMORA_DEV_PASSTHROUGH", "");
  lines = captured([&] { set_export(als, dir / "b.aaf", {.bpm = 120.0}); });
  EXPECT_TRUE(has(lines, automation + "120.0" + rest));
  EXPECT_TRUE(has(lines, note));
  // With the switch on and no tempo given, neither the automation warning nor the placeholder note
  // is printed.
  test_support::set_environment("VELMORA_DEV_PASSTHROUGH", "1");
  // Without one the export follows the set's tempo map: no warning.
  lines = captured([&] { set_export(als, dir / "c.aaf"); });
  EXPECT_FALSE(has(lines, note));
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(automation); }));
  // The switch is unset again so that later exports in this test run without it.
  test_support::set_environment("VELMORA_DEV_PASSTHROUGH", std::nullopt);
  // With its media here the lengths are the files' own: no note.
  fixture.tracks[0].clips[0].path = (dir / "take.wav").string();
  // take.wav now exists where the clip points, so its length can come from the file and not from a
  // placeholder.
  write_wav(dir / "take.wav", 1);
  write_set(als, fixture);
  lines = captured([&] { set_export(als, dir / "d.aaf", {.bpm = 120.0}); });
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("placeholder") != std::string::npos; }));
  EXPECT_EQ(tempo_text(120), "120.0");
  EXPECT_EQ(tempo_text(98.12345), "98.123");
  // 119.999992 rounds to 120 at three decimals and so reads like 120 itself, "120.0". 98.12345
  // keeps three decimals.
  EXPECT_EQ(tempo_text(119.999992), "120.0");
}

// ---------------------------------------------------------------------------
// Planning pass.

struct Planned {
  // Planned bundles the parsed document with everything derived from it and is handed out by
  // unique_ptr, so a test keeps them together for its whole length.
  pugi::xml_document doc;
  std::vector<SessionTrack> tracks;
  TrackIndex gidx;
  ExportCounters n;
  PlanningPass pass;
};

// Parses the fixture, collects its clips at the fixture's tempo and SR, builds the track index,
// and runs plan_set, which fills the counters in n. write_tc = false stands for an export without
// a frame rate.
std::unique_ptr<Planned> plan(const SetFixture& fixture, const Features& features, bool write_tc = true) {
  auto p = std::make_unique<Planned>();
  const std::string xml = set_xml(fixture);
  // EXPECT and not ASSERT: a parse failure is reported while the plan still runs on the empty
  // root.
  EXPECT_TRUE(p->doc.load_string(xml.c_str()));
  const pugi::xml_node root = p->doc.document_element();
  p->tracks = collect_session_clips(root, fixture.tempo, SR, true);
  p->gidx = build_track_index(root);
  p->pass = plan_set(p->tracks, features, write_tc, p->gidx, p->n);
  return p;
}

// The fixture holds three disabled clips: two on "all off" and one on "one off". They are counted
// whether or not muted material is delivered, but only Features::muted keeps them, and the fully
// disabled track with them.
TEST(PlanningPass, DisabledClipsAndTracks) {
  const SetFixture fixture{.tracks = {
                         TrackFixture{.name = "all off", .clips = {ClipFixture{.disabled = true}, ClipFixture{.start = 2, .end = 3, .disabled = true}}},
                         TrackFixture{.name = "empty"},
                         TrackFixture{.name = "one off", .clips = {ClipFixture{}, ClipFixture{.start = 2, .end = 3, .disabled = true}}},
                     }};
  for (const bool muted : {false, true}) {
    SCOPED_TRACE(muted);
    const auto p = plan(fixture, Features{.muted = muted});
    EXPECT_EQ(p->n.n_disabled, 3);
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    for (const SetTrackPlan& t : p->pass.plans) {
      names.push_back(t.name);
      sizes.push_back(t.plan.size());
    }
    if (muted) {
      EXPECT_EQ(names, (std::vector<std::string>{"all off", "empty", "one off"}));
      EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 0, 2}));
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"empty", "one off"}));
      // Without the muted clips, the end comes from the one default clip, 24000 samples. With
      // them, it comes from beat 3: 1.5 s at 120 BPM and 48000 per second gives 72000.
      EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1}));
    }
    // A disabled clip reaches the timeline end only when it is delivered (beat 3 is 1.5 s).
    EXPECT_EQ(p->pass.timeline_end, muted ? 72000 : 24000);
  }
}

TEST(PlanningPass, CountsOverlapsAndClickProtection) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "t",
                                          .clips = {ClipFixture{.start = 0, .end = 4, .fade_in = 0.01, .fade_out = 0.005},
                                                    ClipFixture{.start = 2, .end = 4, .fade_in = 0.0101},
                                                    ClipFixture{.start = 2, .end = 3}}}}};
  const auto p = plan(fixture, Features{});
  // The three clips overlap from beat 2. The first is trimmed there and the second is swallowed,
  // leaving the clip from beat 2 to beat 3 last.
  EXPECT_EQ(p->n.n_overlap, 2);  // the first trimmed, the second swallowed
  EXPECT_EQ(p->n.n_autofade, 2);
  // The timeline ends at beat 3, 1.5 s or 72000 samples, so the swallowed clip ending at beat 4 no
  // longer counts.
  EXPECT_EQ(p->pass.timeline_end, 48000 * 3 / 2);
  // With fades switched off, no automatic fades are added, so the count stays at 0.
  EXPECT_EQ(plan(fixture, Features{.fades = false})->n.n_autofade, 0);
}

// Each row gives tracks and the picture track expected, if any, together with the number of tracks
// counted as video. A track counts as video only when every clip on it is a movie.
TEST(PlanningPass, PictureTrackChoice) {
  auto movie_track = [](std::string name, bool on, int clips, std::string ext = ".mov") {
    TrackFixture t{.name = name, .on = on};
    for (int i = 0; i < clips; ++i) {
      t.clips.push_back(ClipFixture{.start = 4.0 * i, .end = 4.0 * i + 2, .path = "/m/shot" + ext});
    }
    return t;
  };
  struct C {
    const char* name;
    std::vector<TrackFixture> tracks;
    std::optional<std::size_t> picture;
    std::size_t video_tracks;
    Features features{};
    bool write_tc = true;
  };
  const std::vector<C> cases = {
      {"a switched-off track wins", {movie_track("on", true, 1), movie_track("off", false, 3)}, 1, 2},
      {"fewer clips win", {movie_track("two", true, 2), movie_track("one", true, 1)}, 1, 2},
      {"then the first", {movie_track("a", true, 1), movie_track("b", true, 1)}, 0, 2},
      {"upper-case .MOV and .mxf are movies", {movie_track("a", true, 2, ".MOV"), movie_track("b", true, 1, ".mxf")}, 1, 2},
      {"a movie and a WAV make an audio track",
       {TrackFixture{.name = "mixed", .clips = {ClipFixture{.path = "/m/a.mov"}, ClipFixture{.start = 2, .end = 3}}}},
       std::nullopt, 0},
      {"a clip without a path makes an audio track",
       {TrackFixture{.name = "mixed", .clips = {ClipFixture{.path = "/m/a.mov"}, ClipFixture{.start = 2, .end = 3, .path = ""}}}},
       std::nullopt, 0},
      {"no frame rate: no picture track", {movie_track("a", true, 1)}, std::nullopt, 1, Features{}, false},
      {"video switch off: no picture track", {movie_track("a", true, 1)}, std::nullopt, 1, Features{.video = false}},
      {"an empty track is never video", {TrackFixture{.name = "empty"}}, std::nullopt, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = plan(SetFixture{.tracks = c.tracks}, c.features, c.write_tc);
    // picture_idx is an index into the planning pass's tracks, and the track it names must not
    // also deliver audio.
    EXPECT_EQ(p->pass.picture_idx, c.picture);
    EXPECT_EQ(p->n.n_video_tracks, static_cast<std::int64_t>(c.video_tracks));
    if (c.picture) {
      EXPECT_FALSE(delivers_audio(p->pass, *c.picture, c.features, p->gidx));
    }
  }
}

// A switched-off group with one track inside, a switched-off track and a switched-on one. Entries
// 0 and 1 deliver audio only when muted material is asked for, while entry 2 delivers either way.
TEST(PlanningPass, DeliveryFollowsTheSwitchAndGroups) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "group", .on = false, .id = "7", .group = true},
                                TrackFixture{.name = "inside", .clips = {ClipFixture{}}, .group_id = "7"},
                                TrackFixture{.name = "off", .on = false},
                                TrackFixture{.name = "on", .clips = {ClipFixture{}}}}};
  for (const bool muted : {false, true}) {
    const auto p = plan(fixture, Features{.muted = muted});
    ASSERT_EQ(p->pass.plans.size(), 3u);  // audio tracks only
    EXPECT_EQ(delivers_audio(p->pass, 0, Features{.muted = muted}, p->gidx), muted);
    EXPECT_EQ(delivers_audio(p->pass, 1, Features{.muted = muted}, p->gidx), muted);
    EXPECT_TRUE(delivers_audio(p->pass, 2, Features{.muted = muted}, p->gidx));
  }
}

// count_text adds "s" to the noun for every count but 1, including 0.
TEST(Entry, Plurals) {
  EXPECT_EQ(count_text(0, "muted track"), "0 muted tracks");
  EXPECT_EQ(count_text(1, "disabled clip"), "1 disabled clip");
  EXPECT_EQ(count_text(2, "muted track"), "2 muted tracks");
}

}  // namespace
}  // namespace velmora
