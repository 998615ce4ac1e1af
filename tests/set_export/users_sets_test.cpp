// Live Sets as users carry them between studios, exported to AAF: every Live
// version's file references, sets saved on Windows or moved with their
// media, warped clips that start inside their samples, tempo automation,
// Live 8, and the lines that say what is left out. Expected values are read
// from each set's own XML (file references, warp markers, loop values, the
// tempo map as dawtool follows it) and from the media's headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/aaf/aaf.hpp"
#include "platform/utf8/utf8.hpp"
#include "support.hpp"
#include "tests/support/described_media.hpp"
#include "tests/support/users_sets.hpp"
#include "velmora/aaf_reader/aaf_reader.hpp"
#include "velmora/markers/markers.hpp"
#include "velmora/set_export/set_export.hpp"

#include <fmt/format.h>

namespace velmora {
namespace {

using namespace testing;
using namespace test_support;

struct Exported {
  std::vector<std::string> lines;
  ExportResult result;
};

Exported export_aaf(const fs::path& als, const fs::path& aaf, std::optional<double> bpm = std::nullopt,
                    Features features = {}, std::string fps = "24", bool collect = false) {
  Exported x;
  x.lines = captured([&] {
    x.result = set_export(
        als, aaf, {.bpm = bpm, .features = features, .frame_rate = frame_rate_of(fps), .collect_media = collect});
  });
  EXPECT_EQ(check_sequences(aaf), std::vector<std::string>{});
  return x;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<TimelineClip> all_clips(const fs::path& aaf) {
  std::vector<TimelineClip> clips;
  for (const TimelineTrack& t : read_aaf_timeline(aaf)) clips.insert(clips.end(), t.clips.begin(), t.clips.end());
  return clips;
}

// Every clip of every set reads back with its file; the first track's first
// clip names the file its reference records (the independent reading of
// the set's FileRef, see the Live Set tests).
TEST(UsersSets, EveryClipOfEveryLiveVersionNamesItsFile) {
  const std::map<std::string, std::string> first_url = {
      {"L08.1.4_dawtool_live8-patch-markers-noauto.als",
       "file:///Users/mark/Music/recording/samples/edsheeran-ateam.mp3"},
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als",
       "file:///Users/mark/Splice/Collaborations/coltrane/trackathon%20offline/"
       "trackathon%20%28offline%29%20coltrane%20edit%20Copy%20Project/Samples/splice/owen%20j%20signature%20impact.wav"},
      {"L10.1.3_abletoolz_skeleton.als",
       "file:///C:/Users/someone/Desktop/p02130/p71748/p66562/Samples/p35208/p05901/p65206.wav"},
      {"L10.1.7_dawtool_example-120.als", "file:///Users/mark/Music/recording/reference/divineboys-v1.mp3"},
      {"L10.1.7_ununu_a.als", "file:///private/tmp/com.ununu.als-parser/a/d/drum.aif"},
      {"L12.2_owenbush_Broom_Bap.als",
       "file:///Users/owen/Music/Ableton/User%20Library/Samples/Pink%20Noise%20-%20EDMtips.com.wav"},
  };
  TempDir dir;
  for (const auto& entry : first_url) {
    const std::string& name = entry.first;
    const std::string& url = entry.second;
    SCOPED_TRACE(name);
    const fs::path out = dir / (fs::path(name).stem().string() + ".aaf");
    // Muted tracks and disabled clips too: every clip of the set.
    const Exported x = export_aaf(corpus_set(name), out, std::nullopt, Features{.muted = true});
    const std::vector<TimelineClip> clips = all_clips(out);
    ASSERT_FALSE(clips.empty());
    EXPECT_TRUE(std::all_of(clips.begin(), clips.end(), [](const TimelineClip& c) { return c.path && !c.path->empty(); }));
    const std::vector<Described> media = described_media(out);
    EXPECT_TRUE(std::all_of(media.begin(), media.end(), [](const Described& d) { return !d.url.empty(); }));
    EXPECT_TRUE(std::any_of(media.begin(), media.end(), [&](const Described& d) { return d.url == url; })) << url;
  }
}

// Samples at 48 kHz of an exact time.
std::int64_t samples(const Rational& seconds) { return *to_int64((seconds * Rational(SR)).round_half_even()); }

// Every arrangement clip of the corpus sets without tempo changes, muted
// and disabled ones too, lands where the set's XML puts it, with its length
// (up to its file's end), the media position its loop values and warp
// markers give, and the file its reference records (the lists beside the
// sets).
TEST(UsersSets, EveryClipIsWhereItsSetPutsIt) {
  TempDir dir;
  for (const std::string& name : written_down_sets()) {
    SCOPED_TRACE(name);
    const std::vector<WrittenClip> want = written_down_clips(name);
    const fs::path out = dir / (fs::path(name).stem().string() + ".aaf");
    const Exported x = export_aaf(corpus_set(name), out, std::nullopt, Features{.muted = true});
    EXPECT_EQ(x.result.n_out_clips, static_cast<std::int64_t>(want.size()));
    struct Got {
      std::string track;
      TimelineClip clip;
      bool matched = false;
    };
    std::vector<Got> got;
    for (const TimelineTrack& t : read_aaf_timeline(out)) {
      for (const TimelineClip& c : t.clips) got.push_back({t.name, c});
    }
    EXPECT_EQ(got.size(), want.size());
    for (const WrittenClip& w : want) {
      SCOPED_TRACE(fmt::format("{} at {}: {}", w.track, w.start, w.file));
      // A drive path reads back from its URL (file:///C:/...) as a path on
      // this machine: "/C:/...".
      const std::string file = w.file_as_read(true);
      const auto it = std::find_if(got.begin(), got.end(), [&](const Got& g) {
        return !g.matched && samples(g.clip.start_sec) == w.start && g.clip.path && *g.clip.path == file &&
               (w.track.empty() || g.track == w.track);
      });
      if (it == got.end()) {
        ADD_FAILURE() << "not exported";
        continue;
      }
      it->matched = true;
      std::int64_t length = w.length;
      const auto end = file_ends().find(fs::path(w.file).filename().string());
      if (end != file_ends().end()) length = std::min(length, end->second - w.in);
      EXPECT_EQ(samples(it->clip.dur_sec), length);
      EXPECT_EQ(samples(it->clip.src_off_sec), w.in);
    }
  }
}

// The Live 9 set moved to this machine inside a project folder with its
// samples at their place in the project ("Samples/splice/..."), as it was
// saved on a Mac (alias records) and as if saved on Windows (drive paths):
// every clip of the set references its file here, and none is called
// missing. Alone, the Windows copy keeps every reference on its drive.
TEST(UsersSets, AMovedProjectFindsEveryClipsMedia) {
  const std::string name = "L09.7.1_dawtool_live9-patch-markers-noauto.als";
  const std::string recorded_project =
      "/Users/mark/Splice/Collaborations/coltrane/trackathon offline/trackathon (offline) coltrane edit Copy Project/";
  TempDir dir;
  const fs::path project = dir / "trackathon Project";
  fs::create_directories(project / "Ableton Project Info");
  fs::copy_file(corpus_set(name), project / "trackathon.als");
  std::map<std::string, std::string> in_project;  // recorded path -> the file here
  // The stand-ins are as long as their clips need: a clip that starts past
  // its file's end has nothing to play and is left out.
  std::map<std::string, std::int64_t> needed;  // recorded path -> samples at 48 kHz
  for (const WrittenClip& w : written_down_clips(name)) needed[w.file] = std::max(needed[w.file], w.in + w.length);
  for (const WrittenClip& w : written_down_clips(name)) {
    ASSERT_TRUE(w.file.starts_with(recorded_project)) << w.file;
    const fs::path here = project / w.file.substr(recorded_project.size());
    if (fs::exists(here)) continue;
    fs::create_directories(here.parent_path());
    if (here.extension() == ".aif") {
      // 43080 frames at 44.1 kHz: more than its clips need.
      fs::copy_file(corpus_set("media/ununu_drum.aif"), here);
    } else {
      write_wav_frames(here, static_cast<std::uint32_t>(needed.at(w.file)), 48000);
    }
    in_project[w.file] = utf8::generic_from_path(fs::canonical(project)) + "/" + w.file.substr(recorded_project.size());
  }
  const fs::path windows = windows_copy(project / "trackathon.als", project / "trackathon win.als",
                                        "C:\\Users\\mark\\trackathon Project\\Samples\\splice");
  const std::vector<WrittenClip> want = written_down_clips(name);
  for (const fs::path& set : {project / "trackathon.als", windows}) {
    SCOPED_TRACE(set.filename().string());
    const fs::path out = dir / (set.stem().string() + ".aaf");
    const Exported x = export_aaf(set, out, std::nullopt, Features{.muted = true});
    for (const std::string& line : x.lines) EXPECT_EQ(line.find("not at their location"), std::string::npos) << line;
    std::multiset<std::string> got, expected;
    for (const TimelineClip& c : all_clips(out)) got.insert(c.path.value_or(""));
    for (const WrittenClip& w : want) expected.insert(in_project.at(w.file));
    EXPECT_EQ(got, expected);
  }

  // The Windows copy alone, from another folder: each file's drive path.
  TempDir elsewhere;
  fs::copy_file(windows, elsewhere / "trackathon win.als");
  const test_support::CurrentFolder cwd(elsewhere.path());
  const Exported x = export_aaf(elsewhere / "trackathon win.als", elsewhere / "alone.aaf", std::nullopt,
                                Features{.muted = true});
  std::set<std::string> urls;
  for (const Described& d : described_media(elsewhere / "alone.aaf")) urls.insert(d.url);
  std::set<std::string> names;
  for (const WrittenClip& w : want) names.insert(fs::path(w.file).filename().string());
  EXPECT_EQ(urls.size(), names.size());
  for (const std::string& url : urls) {
    EXPECT_TRUE(url.starts_with("file:///C:/Users/mark/trackathon%20Project/Samples/splice/")) << url;
  }
  EXPECT_TRUE(has_line_starting(x.lines, fmt::format("WARNING: {} referenced media file(s) are not at their location",
                                                     names.size())));
}

// Broom Bap (88 BPM): the horn loop "BO_FAF_90_Horns..." at beat 16 plays
// from StartRelative 16 beats of its clip, which its markers (0 s, 0) and
// (21.333 s, 32) pin to 10.667 s of the file; at beat 28 from 12 beats, 8 s.
TEST(UsersSets, WarpedLoopsStartInsideTheirSamples) {
  TempDir dir;
  const fs::path out = dir / "bb.aaf";
  const Exported x = export_aaf(corpus_set("L12.2_owenbush_Broom_Bap.als"), out);
  std::vector<std::pair<std::int64_t, std::int64_t>> horns;  // (start, media start) in samples
  const aaf::File f = aaf::File::open(out);
  for (const TimelineTrack& t : read_aaf_timeline(out)) {
    if (t.name != "17-BO_FAF_90_Horns_Trumpet_Loop_First_Disco_Bm") continue;
    for (const TimelineClip& c : t.clips) {
      horns.emplace_back(*to_int64((c.start_sec * Rational(SR)).round_half_even()),
                         *to_int64((c.src_off_sec * Rational(SR)).round_half_even()));
    }
  }
  ASSERT_FALSE(horns.empty());
  const auto at = [&](double beat) {
    const std::int64_t start = beats_to_frames(beat, 88, SR);
    const auto it = std::find_if(horns.begin(), horns.end(), [&](const auto& h) { return h.first == start; });
    return it == horns.end() ? std::int64_t{-1} : it->second;
  };
  EXPECT_EQ(at(16), 512000);  // 10.667 s
  EXPECT_EQ(at(28), 384000);  // 8 s
  // The stretch is not delivered, and the warning says what that does.
  EXPECT_TRUE(has_line_starting(x.lines, "WARNING: 94 clip(s) are time-stretched. AAF cannot represent warping \u2014 "
                                         "they start at the right place in their media but play it at its own speed, "
                                         "so the timing inside them will differ from Live."));
}

// The ununu set as its repository holds it, with recorded lengths that are
// not its files' (moved_ununu_set), and copies as if saved on Windows.
class MovedSet : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path set_ = moved_ununu_set(dir_.path());
};

TEST_F(MovedSet, MediaFoundAtTheRelativePathWithTheirOwnLength) {
  const fs::path out = dir_ / "a.aaf";
  const Exported x = export_aaf(set_, out);
  // A drive path leads with "/" in the URL (file:///C:/...).
  const std::string here = utf8::generic_from_path(fs::canonical(dir_.path()));
  const std::string media = "file://" + std::string(here.starts_with("/") ? "" : "/") + here + "/res/a/d/";
  std::set<std::string> urls;
  for (const Described& d : described_media(out)) {
    urls.insert(d.url);
    // The AIFF header's 43080 frames, not the 3208192 the set records.
    EXPECT_EQ(d.cls, "AIFCDescriptor");
    EXPECT_EQ(d.length, 43080);
  }
  EXPECT_EQ(urls, (std::set<std::string>{media + "drum.aif", media + "audio.aif"}));
  EXPECT_FALSE(has_line_starting(x.lines, "WARNING: 2 referenced media file(s) are not at their location"));
  // Each clip plays its whole file: 1.953741570929068 beats at 120 BPM end
  // 0.2 samples past the file's 43080 / 44100 s (46889.8 samples); the clip
  // ends with its media.
  for (const TimelineClip& c : all_clips(out)) EXPECT_EQ(c.dur_sec * Rational(SR), Rational(46889));
}

TEST_F(MovedSet, CollectingMediaTakesThemFromTheRelativePath) {
  const fs::path out = dir_ / "out/a.aaf";
  fs::create_directories(out.parent_path());
  const Exported x = export_aaf(set_, out, std::nullopt, Features{}, "24", true);
  EXPECT_TRUE(fs::exists(dir_ / "out/a Media/drum.aif"));
  EXPECT_TRUE(fs::exists(dir_ / "out/a Media/audio.aif"));
  EXPECT_TRUE(has_line_starting(x.lines, "Media: 2 referenced media file(s)"));
}

TEST_F(MovedSet, WindowsPathsStayOnTheirDrive) {
  // Saved on Windows, media beside it as on the Windows machine: found.
  const fs::path beside = windows_copy(set_, set_.parent_path() / "win.als", "C:\\Users\\ana\\Music\\a\\d");
  export_aaf(beside, dir_ / "beside.aaf");
  for (const Described& d : described_media(dir_ / "beside.aaf")) {
    // A drive path leads with "/" in the URL (file:///C:/...).
    const std::string here = utf8::generic_from_path(fs::canonical(dir_.path()));
    EXPECT_TRUE(d.url.starts_with("file://" + std::string(here.starts_with("/") ? "" : "/") + here + "/res/a/d/")) << d.url;
  }
  // Alone, from another folder: the recorded drive path, not one below the
  // current folder.
  TempDir elsewhere;
  const fs::path alone = windows_copy(set_, elsewhere / "set/win.als", "C:\\Users\\ana\\Music\\a\\d");
  const test_support::CurrentFolder cwd(elsewhere.path());
  const Exported x = export_aaf(alone, elsewhere / "alone.aaf");
  std::set<std::string> urls;
  for (const Described& d : described_media(elsewhere / "alone.aaf")) urls.insert(d.url);
  EXPECT_EQ(urls, (std::set<std::string>{"file:///C:/Users/ana/Music/a/d/drum.aif",
                                          "file:///C:/Users/ana/Music/a/d/audio.aif"}));
  EXPECT_TRUE(has_line_starting(x.lines, "WARNING: 2 referenced media file(s) are not at their location"));
}

// L12-automation: the tempo envelope starts at 60 BPM (Manual says 120) and
// ramps to 120 between beats 4 and 8. dawtool puts its locators A-E (beats
// 0, 4, 6, 8, 10, 14) at 0, 4.0, 5.664250071431388, 6.836064808830107,
// 7.714925861879147 and 8.993819392378715 s.
TEST(UsersSets, TempoAutomationIsFollowed) {
  TempDir dir;
  const Exported x = export_aaf(corpus_set("L12.0b16_dawtool_L12-automation.als"), dir / "t.aaf");
  std::vector<double> seconds;
  for (const TimelineMarker& m : read_aaf_markers(dir / "t.aaf")) seconds.push_back(m.sec.to_double());
  const std::vector<double> dawtool = {0.0, 4.0, 5.664250071431388, 6.836064808830107, 7.714925861879147,
                                       8.993819392378715};
  ASSERT_EQ(seconds.size(), dawtool.size());
  for (std::size_t i = 0; i < seconds.size(); ++i) EXPECT_NEAR(seconds[i], dawtool[i], 0.5 / SR) << i;
  EXPECT_FALSE(has_line_starting(x.lines, "WARNING: this session uses TEMPO AUTOMATION"));
  // Markers alone: no sound track, not even an empty one.
  const aaf::File f = aaf::File::open(dir / "t.aaf");
  std::vector<std::string> slots;
  for (const aaf::Object& mob : f.mobs()) {
    if (mob.class_name() != "CompositionMob") continue;
    for (const aaf::Object& slot : mob.objects("Slots")) slots.push_back(slot.get<std::string>("SlotName").value_or("-"));
  }
  // The empty audio track "1-Audio" gets no slot: the timecode and the
  // marker slot alone.
  EXPECT_EQ(slots, (std::vector<std::string>{"TC1", ""}));
  EXPECT_TRUE(has_line_starting(x.lines, "Export: 0 clip(s) on 0 track(s), 60 BPM"));

  // A tempo the user gives stands for the whole set, as the warning says.
  const Exported fixed = export_aaf(corpus_set("L12.0b16_dawtool_L12-automation.als"), dir / "f.aaf", 120.0);
  EXPECT_TRUE(has_line_starting(fixed.lines, "WARNING: this session uses TEMPO AUTOMATION"));
  EXPECT_EQ(read_aaf_markers(dir / "f.aaf").at(1).sec, Rational(2));
}

// A clip and a volume envelope under L12-automation's tempo envelope (60 BPM,
// ramping to 120 between beats 4 and 8): the clip over beats 4 to 10 starts
// at dawtool's 4.0 s and ends at its 7.714925861879147 s; the envelope's
// breakpoints at beats 6 and 8 sit at 5.664250071431388 s and
// 6.836064808830107 s, that share of the clip's time.
TEST(UsersSets, ClipsAndEnvelopesFollowTheTempoMap) {
  TempDir dir;
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A",
                                                   .clips = {ClipFixture{.start = 4, .end = 10, .path = "/m/a.wav"}},
                                                   .extra = envelope_xml("1001", {{6, 1.0}, {8, 0.5}}, 1.0)}}};
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(set_xml(fixture).c_str()));
  const pugi::xml_document automation = load_als(corpus_set("L12.0b16_dawtool_L12-automation.als"));
  // The corpus set's tempo envelope targets its Tempo's Id 8, as the
  // fixture's Tempo does.
  const pugi::xml_node tempo_envelope =
      automation.select_node("//MainTrack/AutomationEnvelopes/Envelopes/AutomationEnvelope[EnvelopeTarget/PointeeId/@Value='8']")
          .node();
  ASSERT_TRUE(tempo_envelope);
  pugi::xml_node master = doc.select_node("//MasterTrack").node();
  master.append_child("AutomationEnvelopes").append_child("Envelopes").append_copy(tempo_envelope);
  const fs::path als = dir / "Ramp.als";
  save_als(doc, als);

  const Exported x = export_aaf(als, dir / "Ramp.aaf", std::nullopt, Features{.volume_automation = true});
  EXPECT_FALSE(has_line_starting(x.lines, "WARNING: this session uses TEMPO AUTOMATION"));
  const std::vector<TimelineClip> clips = all_clips(dir / "Ramp.aaf");
  ASSERT_EQ(clips.size(), 1u);
  const TimelineClip& clip = clips[0];
  EXPECT_EQ(samples(clip.start_sec), 192000);                   // 4.0 s
  EXPECT_EQ(samples(clip.start_sec + clip.dur_sec), 370316);    // 7.714925861879147 s
  const double t0 = 4.0, span = 7.714925861879147 - 4.0;
  std::vector<double> positions;
  for (const ClipKeyframe& k : clip.gain_points) positions.push_back(k.position);
  for (const double seconds : {5.664250071431388, 6.836064808830107}) {
    const double share = (seconds - t0) / span;
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(), [&](double p) { return std::abs(p - share) < 1e-5; }))
        << share << " among " << ::testing::PrintToString(positions);
  }
}

// What is left out, as an independent reading of the sets counts it: MIDI
// tracks with arrangement clips, session-view clips (audio and MIDI) and
// return tracks. The time-stretch warning counts delivered clips only: of
// Live 9's 38 delivered clips (audible tracks, not disabled, not covered by
// a later clip) 24 are warped off the set's 135 BPM.
TEST(UsersSets, WhatIsLeftOutIsSaidAndWarningsCountWhatIsDelivered) {
  struct Case {
    std::string set;
    std::vector<std::string> notes;
    std::int64_t clips;
    std::string stretched;
  };
  const std::vector<Case> cases = {
      {"L09.7.1_dawtool_live9-patch-markers-noauto.als",
       {"NOTE: 7 MIDI tracks (34 clips) are not exported: AAF and XML carry audio only. Render them to audio in Live "
        "to include them.",
        "NOTE: 6 session-view clips are not exported: only the arrangement is. Record them into the arrangement to "
        "include them.",
        "NOTE: 2 return tracks are not exported: their effects, and what the tracks send to them, are not in the "
        "export."},
       38,
       "WARNING: 24 clip(s) are time-stretched."},
      {"L12.2_owenbush_Broom_Bap.als",
       {"NOTE: 6 MIDI tracks (93 clips) are not exported: AAF and XML carry audio only. Render them to audio in Live "
        "to include them.",
        "NOTE: 1 session-view clip is not exported: only the arrangement is. Record them into the arrangement to "
        "include them.",
        "NOTE: 4 return tracks are not exported: their effects, and what the tracks send to them, are not in the "
        "export."},
       105,
       "WARNING: 94 clip(s) are time-stretched."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const Exported x = export_aaf(corpus_set(c.set), dir / "x.aaf");
    for (const std::string& note : c.notes) EXPECT_TRUE(has_line(x.lines, note)) << note;
    EXPECT_EQ(x.result.n_out_clips, c.clips);
    EXPECT_TRUE(has_line_starting(x.lines, c.stretched));
  }
}

// Live 8 keeps its tempo, mixer values and track names where no later
// version does; the export finds them without a tempo given.
TEST(UsersSets, LiveEightSetsExportAsLiveEightPlaysThem) {
  TempDir dir;
  const Exported x = export_aaf(corpus_set("L08.1.4_dawtool_live8-patch-markers-noauto.als"), dir / "l8.aaf");
  EXPECT_TRUE(has_line_starting(x.lines, "Export: 3 clip(s) on 4 track(s), 95.3 BPM"));
  // The first audio track is switched off; the others keep their names as
  // Live 8 shows them (their places among all tracks) and their pans.
  EXPECT_TRUE(has_line(x.lines, "NOTE: 1 muted track skipped \u2014 the export delivers what is audible. Turn on "
                                "'Muted tracks & clips' to include them."));
  std::map<std::string, std::optional<double>> pans;
  for (const TimelineTrack& t : read_aaf_timeline(dir / "l8.aaf")) {
    if (!t.clips.empty()) pans[t.name] = t.clips[0].pan;
  }
  ASSERT_TRUE(pans.contains("4 Audio") && pans.contains("5 Audio") && pans.contains("3 Audio"));
  EXPECT_NEAR(pans["4 Audio"].value_or(0.5), (-0.571428597 + 1) / 2, 1e-6);
  EXPECT_NEAR(pans["5 Audio"].value_or(0.5), (0.5873016119 + 1) / 2, 1e-6);
  EXPECT_FALSE(pans["3 Audio"]);
}

TEST(UsersSets, PictureWithoutAFrameRateIsNeverSound) {
  TempDir media;
  write_file(media / "cut.mov", "not a movie");
  const SetFixture fixture{.tracks = {TrackFixture{.name = "Picture", .clips = {ClipFixture{.start = 0, .end = 8, .path = (media / "cut.mov").string()}}, .on = false},
                                      TrackFixture{.name = "Music", .clips = {ClipFixture{.start = 0, .end = 4, .path = "/m/a.wav"}}}}};
  TempDir dir;
  const fs::path als = write_set(dir / "Song.als", fixture);
  const Exported x = export_aaf(als, dir / "Song.aaf", std::nullopt, Features{.muted = true}, "none");
  EXPECT_TRUE(has_line(x.lines, "NOTE: the picture reference track (1 clip(s)) was left out \u2014 without a frame rate "
                                "(fps 'none') the AAF has no picture track. Choose a frame rate to carry it."));
  for (const Described& d : described_media(dir / "Song.aaf")) EXPECT_EQ(d.url.find("cut.mov"), std::string::npos);
  EXPECT_EQ(x.result.n_out_clips, 1);
}

TEST(UsersSets, CompressedSourcesAreNotDeclaredPcm) {
  const SetFixture fixture{.tracks = {TrackFixture{.name = "A", .clips = {ClipFixture{.path = "/m/song.mp3"},
                                                                          ClipFixture{.start = 2, .end = 3, .path = "/m/b.wav"}}}}};
  TempDir dir;
  const Exported x = export_aaf(write_set(dir / "Song.als", fixture), dir / "Song.aaf");
  std::map<std::string, std::string> classes;
  for (const Described& d : described_media(dir / "Song.aaf")) classes[d.url] = d.cls;
  EXPECT_EQ(classes["file:///m/song.mp3"], "SoundDescriptor");
  EXPECT_EQ(classes["file:///m/b.wav"], "WAVEDescriptor");
  EXPECT_TRUE(has_line_starting(x.lines, "NOTE: 1 source file(s) are compressed audio or the sound of a movie file"));
}

TEST(UsersSets, AnOutputFolderThatDoesNotExistIsNamed) {
  TempDir dir;
  const fs::path als = write_set(dir / "Song.als", SetFixture{.tracks = {TrackFixture{.name = "A", .clips = {ClipFixture{}}}}});
  try {
    captured([&] { set_export(als, dir / "no such folder" / "Song.aaf"); });
    ADD_FAILURE() << "no error";
  } catch (const FatalInputError& e) {
    EXPECT_NE(std::string(e.what()).find("the folder '" + (dir / "no such folder").string() + "' does not exist"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

}  // namespace
}  // namespace velmora
